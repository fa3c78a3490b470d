/*
 * Builds, extends and prints the chain of links behind an Error. Contexts sit before index root_,
 * the root at it and causes after it, and whatever grows the chain must keep that split. Copies
 * share the links but own their vector, so growing one leaves the others unchanged.
 */
#include "base/error.h"

#include <cstring>

namespace ferrolune {

std::string OsError::text() const {
  std::string plain = fmt::format("{} (os error {})", std::strerror(code), code);
  if (path.empty()) return plain;
  return fmt::format("{} {}: {}", call, path, plain);
}

std::string OsError::debug() const {
  return fmt::format("OsError {{ call: {:?}, path: {:?}, code: {}, text: {:?} }}", call, path, code,
                     std::string(std::strerror(code)));
}

Error Error::os(int code, std::string_view call) {
  return of(OsError{code, std::string(call), {}});
}

Error Error::os(int code, std::string_view call, const std::filesystem::path& path) {
  return of(OsError{code, std::string(call), path.string()});
}

Error& Error::context(std::string message) & {
  links_.insert(links_.begin(), std::make_shared<const detail::LinkOf<Context>>(
                                    Context{std::move(message)}));
  // The new front link pushes the root back one place: with one context already there, root_ goes
  // from 1 to 2. Otherwise is<>() would test a context.
  ++root_;
  return *this;
}

Error& Error::caused_by(const Error& cause) & {
  links_.insert(links_.end(), cause.links_.begin(), cause.links_.end());
  return *this;
}

Error Error::through_root() const {
  Error out = *this;
  // With two contexts root_ is 2, so a five-link chain keeps its first three.
  if (out.links_.size() > root_ + 1) out.links_.resize(root_ + 1);
  return out;
}

std::string Error::message() const { return links_.empty() ? std::string() : links_[0]->text(); }

std::vector<std::string> Error::causes() const {
  std::vector<std::string> out;
  for (size_t i = 1; i < links_.size(); ++i) out.push_back(links_[i]->text());
  return out;
}

std::string Error::full() const {
  std::string out;
  for (size_t i = 0; i < links_.size(); ++i) {
    if (i) out += ": ";
    out += links_[i]->text();
  }
  return out;
}

std::string Error::debug() const {
  std::string out;
  for (size_t i = 0; i < links_.size(); ++i) {
    if (i) out += ": ";
    out += links_[i]->debug();
  }
  return out;
}

}  // namespace ferrolune
