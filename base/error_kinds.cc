/*
 * Finds typed failures in an error's chain and words those whose text must be built. The
 * classifiers search the whole chain by type, while as_shown tests the root alone.
 * Incomplete::text trims the reasons, counts the failures by kind, then hands the trimmed list and
 * a callback that picks the noun to lines_by_cause.
 */
#include "base/error_kinds.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <span>
#include <string_view>

#include "base/by_cause.h"
#include "base/plural.h"

namespace ferrolune {

std::string detail::debug_text(std::string_view type, const std::string& text) {
  return fmt::format("{}({:?})", type, text);
}

// InWords counts here only as the root: one that arrives as a cause of another failure leaves the
// error whole.
Error as_shown(const Error& e) { return e.is<InWords>() ? e.through_root() : e; }

namespace store {

std::string Refused::debug() const {
  return fmt::format("Refused {{ status: {}, message: {:?} }}", status, message);
}

const Refused* find_refused(const Error& e) { return e.find<Refused>(); }

bool is_shut_out(const Error& e) {
  // A 404 found ahead of a 403 gives false, since the search ends at the first refusal.
  const Refused* r = find_refused(e);
  if (!r) return false;
  switch (r->status) {
    case 401:  // Unauthorized
    case 402:  // Payment Required
    case 403:  // Forbidden
    case 507:  // Insufficient Storage
      return true;
    default:
      return false;
  }
}

bool is_internal(const Error& e) {
  // Links match on their exact type, so the kinds from the json and compact namespaces must be
  // named beside Internal.
  return e.has<Internal>() || e.has<json::JsonError>() || e.has<compact::DecodeError>();
}

bool is_too_much_today(const Error& e) { return e.has<TooMuchToday>(); }

}  // namespace store

namespace restore {

namespace {

// A reason that opens by naming its path ("restoring <path>: ...") shows it
// once: the path already stands at the start of its line.
std::string_view reason_after(std::string_view path, std::string_view reason) {
  const std::string opening = fmt::format("restoring {}: ", path);
  // For path "a/b", "restoring a/b: denied" becomes "denied". The result is a view into reason,
  // which must outlive it.
  return reason.starts_with(opening) ? reason.substr(opening.size()) : reason;
}

}  // namespace

std::string Incomplete::text() const {
  std::vector<std::pair<std::string, std::string>> shown;
  shown.reserve(failed.size());
  for (const auto& [path, reason] : failed) {
    shown.emplace_back(path, reason_after(path, reason));
  }
  // Folders and links are counted apart: "files" counts files alone.
  const uint64_t others = std::min<uint64_t>(folders.size() + links.size(), failed.size());
  // The cap on others keeps this unsigned subtraction from wrapping. Ten failures with two folders
  // and one link leave seven files.
  const uint64_t files = failed.size() - others;
  std::vector<std::string> kinds;
  // An empty failed list still adds a file count here, so kinds.back() below has an element to
  // read.
  if (files != 0 || others == 0) kinds.push_back(plural::count(files, "file", "files"));
  if (!folders.empty()) kinds.push_back(plural::count(folders.size(), "folder", "folders"));
  if (!links.empty()) kinds.push_back(plural::count(links.size(), "link", "links"));
  // A cause's count names the kind of what shares it, or "of them" when
  // things of more than one kind do.
  const std::set<std::string_view> folder_paths(folders.begin(), folders.end());
  const std::set<std::string_view> link_paths(links.begin(), links.end());
  auto kind_of = [&](size_t i) -> std::string_view {
    if (folder_paths.contains(failed[i].first)) return "folders";
    return link_paths.contains(failed[i].first) ? "links" : "files";
  };
  // The members are used as indexes into failed, which line up with shown because both have the
  // same order; front() needs at least one.
  auto noun_of = [&](std::span<const size_t> members) {
    const std::string_view first = kind_of(members.front());
    for (size_t m : members) {
      if (kind_of(m) != first) return std::string("of them");
    }
    return std::string(first);
  };
  std::string what = kinds.back();
  if (kinds.size() > 1) {
    kinds.pop_back();
    what = fmt::format("{} and {}", fmt::join(kinds, ", "), what);
  }
  return fmt::format("{} restored, but {} couldn't be:", plural::count(restored, "file", "files"),
                     what) +
         lines_by_cause(shown, noun_of, kListed);
}

std::string Incomplete::debug() const {
  std::string list;
  for (const auto& [file, reason] : failed) {
    if (!list.empty()) list += ", ";
    list += fmt::format("({:?}, {:?})", file, reason);
  }
  return fmt::format("Incomplete {{ restored: {}, failed: [{}] }}", restored, list);
}

}  // namespace restore

namespace retention {

bool is_rolled_back(const Error& e) { return e.has<RolledBack>(); }
bool is_data_gone(const Error& e) { return e.has<DataGone>(); }
bool is_tripped(const Error& e) { return e.has<Tripped>(); }

}  // namespace retention

namespace repo {

std::string ForGood::text() const {
  switch (reason) {
    case Reason::WrongKey:
      return "this key doesn't open this backup";
    case Reason::NewerVersion:
      return "this backup needs a newer version of Ferrolune";
    case Reason::LockHeld:
      return "another Ferrolune process is using this backup. Try again when it's done";
  }
  // Each enumerator returns above, so only a value cast from outside the enum gets here.
  return "this backup can't be used";
}

}  // namespace repo

}  // namespace ferrolune
