/*
 * Finds the installed version by walking up from the running executable to the bundle around it
 * and searching that bundle's Info.plist as text. installed_version chains the lookups:
 * running_executable, then bundle_around, then AppInfo::read. If a step finds nothing, the version
 * built into the program is the answer instead.
 */
#include "update/app_info.h"

#include <algorithm>
#include <system_error>

#include "base/base64.h"
#include "base/unicode.h"
#include "platform/read_file.h"

namespace ferrolune::update {

namespace fs = std::filesystem;

namespace {

// An Info.plist is a few kilobytes; anything far larger is not one.
constexpr size_t kPlistCap = 1 << 20;

std::optional<std::string> read_text(const fs::path& file) {
  auto bytes = platform::read_file(file, kPlistCap);
  // A file over the cap counts as unreadable as a whole; it isn't cut to fit.
  if (!bytes || bytes->size() > kPlistCap) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string_view program_version() { return FERROLUNE_PROGRAM_VERSION; }

std::optional<std::string> plist_string(std::string_view text, std::string_view key) {
  std::string tag = "<key>" + std::string(key) + "</key>";
  size_t at = text.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + tag.size());
  // When only white space is left, find_first_not_of gives npos; the min turns that into dropping
  // all of it, and the <string> test below then fails.
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t\n\r\f\v")));
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  if (!rest.starts_with(kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  size_t end = rest.find(kClose);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = unicode::trim_white_space(rest.substr(0, end));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<AppInfo> AppInfo::read(const fs::path& bundle) {
  auto text = read_text(bundle / kInfoPlist);
  if (!text) return std::nullopt;
  auto version = plist_string(*text, "CFBundleVersion");
  if (!version) return std::nullopt;
  AppInfo info{bundle, std::move(*version), std::nullopt};
  if (auto encoded = plist_string(*text, "SUPublicEDKey")) {
    auto key = base64::from_base64(*encoded);
    // emplace puts a zeroed key in place first, which gives both the size to compare with and the
    // room to copy into.
    if (key && key->size() == info.update_key.emplace().size()) {
      std::copy(key->begin(), key->end(), info.update_key->begin());
    } else {
      // A key of the wrong length must not leave the zeroed one behind, or callers would take it
      // for a real key.
      info.update_key.reset();
    }
  }
  return info;
}

std::optional<fs::path> bundle_around(const fs::path& exe) {
  for (fs::path at = exe;; at = at.parent_path()) {
    if (at.filename() == kBundleName) return at;
    // The root is its own parent, and a relative path shrinks to an empty one; either ends the
    // walk, which would otherwise go on forever.
    if (at == at.parent_path() || at.empty()) return std::nullopt;
  }
}

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::string installed_version() {
  if (auto exe = running_executable()) {
    if (auto bundle = bundle_around(*exe)) {
      if (auto app = AppInfo::read(*bundle)) return app->version;
    }
  }
  return std::string(program_version());
}

}  // namespace ferrolune::update
