/*
 * Keeps the state folder's notes: text goes in sealed under the note's name and comes back out as
 * text. Both readers take the file through read_file and then open_note; the anchored one compares
 * digests in between. Writers seal first and hand the bytes to write_atomic. The rest turns a
 * note's text into values and back, and the former-computers pair joins the two halves.
 */
#include "core/repo/notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/ranges.h>

#include "base/hex.h"
#include "base/lines.h"
#include "base/state_names.h"
#include "base/utf8.h"
#include "core/crypto/blake3.h"
#include "core/index/seen_segments.h"
#include "core/repo/state_folder.h"
#include "core/store/store.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/read_file.h"

namespace ferrolune::repo {
namespace fs = std::filesystem;

namespace {

// No note comes near this; a larger file is not one of ours and reads as
// absent rather than filling memory.
constexpr uint64_t kLargestNote = store::kMaxObject;

std::optional<Bytes> read_file(const fs::path& file) {
  // Not blocking on open, so that a pipe put in a note's place cannot hang
  // the reader; only a plain file can be a note.
  platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // The checks run on the open descriptor rather than the path, so the file found to be plain is
  // the very one read next, even if the name is replaced meanwhile.
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = platform::read_to_end(fd.get(), kLargestNote, file);
  if (!bytes || bytes->size() > kLargestNote) return std::nullopt;
  return std::move(*bytes);
}

// Opens only under the name the note was sealed with. The empty result stands for a failed
// opening, for text that is not UTF-8 and for a note that really is empty; callers cannot tell
// these apart.
std::string open_note(std::string_view name, const keys::Keys& keys, ByteView sealed) {
  auto opened = keys::open_sealed(keys.metadata_key(), as_bytes(name), sealed);
  if (!opened) return {};
  std::string text(as_text(*opened));
  return utf8::valid(text) ? text : std::string();
}

}  // namespace

// from_chars takes no "+", so one is removed by hand: "+12" gives 12, while "++12", "-12" and a
// lone "+" give none. Comparing `end` refuses trailing text such as "12x", and
// 18446744073709551616, one past the largest value, comes back as an error in `ec`.
std::optional<uint64_t> parse_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string sealed_digest(ByteView bytes) { return hex::encode(blake3::hash(bytes)); }

Result<void> write_note(const fs::path& folder, std::string_view name, const keys::Keys& keys,
                        std::string_view text) {
  return write_atomic(folder, name, keys.seal_local(name, as_bytes(text)));
}

std::string read_note(const fs::path& folder, std::string_view name, const keys::Keys& keys) {
  std::optional<Bytes> sealed = read_file(folder / name);
  return sealed ? open_note(name, keys, *sealed) : std::string();
}

std::optional<uint64_t> note_written_at(const fs::path& folder, std::string_view name) {
  struct stat st {};
  const fs::path file = folder / name;
  // A time before 1970 is negative and would turn into a huge number in the unsigned result, so it
  // counts as unknown.
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

Result<void> write_anchored(const fs::path& folder, std::string_view name, const keys::Keys& keys,
                            std::string_view text, Anchor& anchor) {
  // Sealed once, so that the digest kept and the file written come from the same bytes. If the
  // write then fails with the old file still in place, its digest differs from the one now kept
  // and read_anchored gives the empty text.
  Bytes sealed = keys.seal_local(name, as_bytes(text));
  FL_CHECK(anchor.write(folder / name, sealed_digest(sealed)));
  return write_atomic(folder, name, sealed);
}

std::string read_anchored(const fs::path& folder, std::string_view name, const keys::Keys& keys,
                          Anchor& anchor) {
  std::optional<Bytes> sealed = read_file(folder / name);
  if (!sealed) return {};
  std::optional<std::string> kept = anchor.read(folder / name);
  // A note with no digest kept is turned away like one whose digest differs, even if it would
  // open.
  if (!kept || *kept != sealed_digest(*sealed)) return {};
  return open_note(name, keys, *sealed);
}

Result<void> remove_anchored(const fs::path& folder, std::string_view name, Anchor& anchor) {
  fs::path file = folder / name;
  // Once the digest is forgotten, a file that unlink fails to delete already reads as absent, and
  // the removal can simply be repeated.
  FL_CHECK(anchor.write(file, std::nullopt));
  if (platform::disk().unlink(file.c_str()) != 0 && errno != ENOENT) {
    return fail_errno("unlink", file);
  }
  return {};
}

std::set<std::string> parse_names(std::string_view text) {
  std::set<std::string> out;
  for (std::string& line : index::read_names(text)) {
    if (!line.empty()) out.insert(std::move(line));
  }
  return out;
}

std::string format_former_computers(const FormerComputers& map) {
  std::vector<std::string> lines;
  for (const auto& [id, seconds] : map) lines.push_back(fmt::format("{} {}", id, seconds));
  // The map's order by id is not always the order of whole lines: ids "a" (5) and "a 1" (7) leave
  // the map as "a 5", "a 1 7", and sorting puts "a 1 7" first.
  std::sort(lines.begin(), lines.end());
  return fmt::format("{}", fmt::join(lines, "\n"));
}

FormerComputers parse_former_computers(std::string_view text, uint64_t now) {
  FormerComputers map;
  for (std::string_view line : lines::split(text)) {
    if (line.empty()) continue;
    // Splitting at the last blank lets an id hold blanks: "my pc 120" is "my pc" at 120, while "my
    // pc" has no number at its end and is taken whole, at `now`. When an id comes twice, the later
    // line wins.
    size_t blank = line.rfind(' ');
    std::optional<uint64_t> seconds;
    if (blank != std::string_view::npos) seconds = parse_decimal(line.substr(blank + 1));
    if (seconds) {
      map[std::string(line.substr(0, blank))] = *seconds;
    } else {
      map[std::string(line)] = now;
    }
  }
  return map;
}

FormerComputers read_former_computers(const fs::path& folder, const keys::Keys& keys,
                                      const platform::Clock& clock) {
  // A line without its time counts from when the note was written: counted
  // from each reading, every later snapshot of that computer would be this
  // one's.
  const std::string_view name = names::note::kFormerComputers;
  // A missing note gives no time either, but its text is then empty, so the clock's value ends up
  // in no entry.
  const uint64_t written = note_written_at(folder, name).value_or(clock.unix_seconds());
  return parse_former_computers(read_note(folder, name, keys), written);
}

Result<void> write_former_computers(const fs::path& folder, const keys::Keys& keys,
                                    const FormerComputers& map) {
  return write_note(folder, names::note::kFormerComputers, keys, format_former_computers(map));
}

}  // namespace ferrolune::repo
