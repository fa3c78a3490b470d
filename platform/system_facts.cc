/*
 * Gathers facts about the machine by reading small text files and picking values out of them.
 * `SystemFacts::read` loads each file through one capped reader that turns failure into empty
 * text, and the parsers give empty text in turn when their key is absent. An empty result
 * therefore both marks a missing fact and triggers the fallbacks.
 */
#include "platform/system_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <map>

#include "base/lines.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/read_file.h"

namespace ferrolune::platform {
namespace fs = std::filesystem;
namespace {

// These files are a few KiB; a larger one is not what we look for.
constexpr uint64_t kLargestFact = 1 << 20;

std::string text_of(const fs::path& file) {
  Result<Bytes> bytes = read_file(file, kLargestFact);
  if (!bytes || bytes->size() > kLargestFact) return {};
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim_white_space(text)); }

// A shell-like value: double quotes with backslash escapes, single quotes
// taken literally, or a bare word.
std::string unquote(std::string_view v) {
  v = unicode::trim_white_space(v);
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash is dropped only before one of the four listed characters: `a\$b\c` becomes
    // `a$b\c`.
    const bool escaped = v[i] == '\\' && i + 1 < v.size() &&
                         std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos;
    if (escaped) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

std::string os_name(std::string_view os_release) {
  std::map<std::string, std::string, std::less<>> values;
  for (std::string_view line : lines::split(os_release)) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with('#')) continue;
    values.emplace(trimmed(line.substr(0, eq)), unquote(line.substr(eq + 1)));
  }
  auto value = [&](std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  if (std::string pretty = value("PRETTY_NAME"); !pretty.empty()) return pretty;
  std::string name = value("NAME"), version = value("VERSION_ID");
  // The space goes in only between two non-empty parts, so a lone name or version stands without
  // one.
  return name.empty() || version.empty() ? name + version : name + " " + version;
}

std::string cpu_model(std::string_view cpuinfo) {
  for (std::string_view line : lines::split(cpuinfo)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // cpuinfo pads the key with a tab, hence the trim; colons later in the line stay in the value.
    if (unicode::trim_white_space(line.substr(0, colon)) == "model name") {
      return trimmed(line.substr(colon + 1));
    }
  }
  return {};
}

SystemFacts SystemFacts::read(const fs::path& root) {
  SystemFacts facts;
  std::string os_release = text_of(root / "etc/os-release");
  // Systems without /etc/os-release keep it only here.
  if (os_release.empty()) os_release = text_of(root / "usr/lib/os-release");
  facts.os = os_name(os_release);
  facts.kernel = trimmed(text_of(root / "proc/sys/kernel/osrelease"));
  // Only for the real root: under another root, uname would report the running kernel instead of
  // that folder's.
  if (facts.kernel.empty() && root == "/") {
    struct utsname u {};
    if (::uname(&u) == 0) facts.kernel = utf8::lossy(u.release);
  }
  facts.model = trimmed(text_of(root / "sys/class/dmi/id/product_name"));
  facts.cpu = cpu_model(text_of(root / "proc/cpuinfo"));
  // Asked of the running system whatever `root` is; sysconf's -1 becomes 0.
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  facts.cores = online > 0 ? online : 0;
  return facts;
}

}  // namespace ferrolune::platform
