/*
 * Turns the refused note's text into entries and back, and picks those that count at a given time.
 * parse_refused hands one line at a time to parse_refused_line and drops the lines that give no
 * entry. refused_versions works from a folder, keys and anchor alone, without an Update object.
 */
#include "update/refused.h"

#include "base/decimal.h"
#include "base/lines.h"
#include "base/unicode.h"
#include "update/update.h"

namespace ferrolune::update {

std::optional<RefusedEntry> parse_refused_line(std::string_view line) {
  // For "1.4 1700 x" the blank is at 3, so the version is "1.4", rest is "1700 x" and until is
  // 1700. Without a blank, npos makes substr take the whole line.
  size_t blank = line.find(' ');
  std::string_view version = line.substr(0, blank);
  if (version.empty()) return std::nullopt;
  RefusedEntry entry{std::string(version), std::nullopt};
  if (blank != std::string_view::npos) {
    std::string_view rest = line.substr(blank + 1);
    entry.until = decimal::parse_u64(rest.substr(0, rest.find(' ')));
  }
  return entry;
}

std::vector<RefusedEntry> parse_refused(std::string_view text) {
  std::vector<RefusedEntry> out;
  for (std::string_view line : lines::split(text)) {
    if (auto entry = parse_refused_line(line)) out.push_back(std::move(*entry));
  }
  return out;
}

std::string format_refused(const RefusedEntry& entry) {
  if (!entry.until) return entry.version;
  return entry.version + " " + std::to_string(*entry.until);
}

std::vector<std::string> refused_versions(const std::filesystem::path& folder,
                                          const keys::Keys& keys, repo::Anchor& anchor,
                                          uint64_t now) {
  std::string text = repo::read_anchored(folder, kRefusedNote, keys, anchor);
  std::vector<std::string> out;
  for (auto& entry : parse_refused(unicode::trim_white_space(text))) {
    if (entry.in_force(now)) out.push_back(std::move(entry.version));
  }
  return out;
}

}  // namespace ferrolune::update
