#include "core/state/activity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/decimal.h"
#include "base/hex.h"
#include "base/lines.h"
#include "base/saturating.h"
#include "base/state_names.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/pack/zstd_codec.h"
#include "core/repo/state_folder.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/read_file.h"

namespace ferrolune::activity {
namespace fs = std::filesystem;
namespace {

constexpr int kLevel = 3;
// No writer makes a day file much past its limit (two processes adding at
// once may each pass it by one line); a larger one is not ours to read.
constexpr uint64_t kLargestDayFile = 4 * kInstructionDayLimit;
// A day file's lines hold far less than this once opened: lists of a pass
// are bounded, and a line's size by its day file's.
constexpr uint64_t kLargestEntry = 16 * 1024 * 1024;

struct DayFile {
  uint64_t day;
  std::string name;
};

// Every name that reads as a decimal number, in ascending order of days.
std::vector<DayFile> day_files(const fs::path& folder) {
  std::vector<DayFile> days;
  for (std::string& name : platform::names_or_none(folder)) {
    if (std::optional<uint64_t> day = decimal::parse_u64(name)) {
      days.push_back({*day, std::move(name)});
    }
  }
  std::ranges::sort(days, [](const DayFile& a, const DayFile& b) {
    return a.day != b.day ? a.day < b.day : a.name < b.name;
  });
  return days;
}

// Keeps `day` and at most the kDaysKept newest other days, none older than
// kDaysKept days before `day`.
void tidy(const fs::path& folder, uint64_t day) {
  std::vector<DayFile> others = day_files(folder);
  std::erase_if(others, [&](const DayFile& f) { return f.day == day; });
  size_t keep_from = others.size() > kDaysKept ? others.size() - kDaysKept : 0;
  for (size_t i = 0; i < others.size(); ++i) {
    bool too_old = day > kDaysKept && others[i].day < day - kDaysKept;
    if (i < keep_from || too_old) {
      // A file that will not go stays; the next add tries again.
      (void)::unlink((folder / others[i].name).c_str());
    }
  }
}

uint64_t size_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void shorten(Entry& entry) {
  entry.saved_not_listed = add_saturating(entry.saved_not_listed, entry.saved.size());
  entry.saved.clear();
  entry.problems.clear();
}

// "\n" when the file's last byte is not one, so that a line cut short
// before stays a line of its own; nothing for an empty file or one whose
// length cannot be found.
std::string_view repair_for(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return {};
  char last = 0;
  if (::pread(fd, &last, 1, st.st_size - 1) != 1 || last != '\n') return "\n";
  return {};
}

Entry now_entry(std::string_view kind, const platform::Clock& clock) {
  Entry e;
  e.time = clock.unix_seconds();
  e.kind = kind;
  return e;
}

Entry noted(std::string_view kind, std::string note, const platform::Clock& clock) {
  Entry e = now_entry(kind, clock);
  e.note = std::move(note);
  return e;
}

// The entries of one day file, newest first, from `since` on, into `out`
// until it holds `limit` (at least one); false once it does.
bool read_day(const fs::path& file, const keys::Keys& keys, uint64_t since, size_t limit,
              std::vector<Entry>& out) {
  Result<Bytes> bytes = platform::read_file(file, kLargestDayFile);
  if (!bytes || bytes->size() > kLargestDayFile) return true;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!utf8::valid(text)) return true;
  std::vector<std::string_view> lines = lines::split(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::optional<Entry> entry = read_line(keys, unicode::trim_white_space(*it));
    if (!entry || entry->time < since) continue;
    out.push_back(std::move(*entry));
    if (out.size() >= limit) return false;
  }
  return true;
}

}  // namespace

Entry instruction(std::string note, const platform::Clock& clock) {
  return noted("instruction", std::move(note), clock);
}
Entry failed(std::string note, const platform::Clock& clock) {
  return noted("failed", std::move(note), clock);
}
Entry update(std::string note, const platform::Clock& clock) {
  return noted("update", std::move(note), clock);
}
Entry upkeep(std::string note, const platform::Clock& clock) {
  return noted("upkeep", std::move(note), clock);
}

std::optional<Entry> of_pass(const repo::Snapshot& snapshot, const PassReport& pass, bool full,
                             bool saved_new, const platform::Clock& clock) {
  if (!saved_new && pass.errors == 0 && pass.problems.empty()) return std::nullopt;
  Entry e;
  e.kind = "backup";
  e.time = saved_new ? snapshot.time_unix : clock.unix_seconds();
  if (saved_new) e.seq = snapshot.seq;
  e.full = full;
  e.files_saved = pass.files_saved;
  e.bytes_new = pass.bytes_new;
  e.bytes_uploaded = pass.bytes_uploaded;
  e.files_skipped = pass.files_skipped;
  e.errors = pass.errors;
  e.seconds = snapshot.stats.seconds;
  e.saved = pass.saved;
  e.saved_not_listed = pass.files_saved > pass.saved.size() ? pass.files_saved - pass.saved.size() : 0;
  e.problems = pass.problems;
  e.left = pass.left;
  e.left_not_listed = pass.left_not_listed;
  return e;
}

Entry skipped(const std::vector<excludes::SkipGroup>& groups, const platform::Clock& clock) {
  Entry e = now_entry("skipped", clock);
  for (const excludes::SkipGroup& g : groups) {
    e.reasons.push_back({g.reason, g.folders, g.files, g.bytes});
  }
  return e;
}

Entry kept_out_of(std::vector<Left> kept_out, const platform::Clock& clock) {
  Entry e = now_entry("kept_out", clock);
  e.kept_out = std::move(kept_out);
  return e;
}

fs::path folder_in(const fs::path& state_folder) { return state_folder / names::kActivity; }

Result<std::string> line_of(const keys::Keys& keys, const Entry& entry) {
  std::string text = FL_TRY(json::serialize_json(entry));
  Bytes frame = FL_TRY(pack::compress_frame(as_bytes(text), kLevel));
  std::string line = hex::encode(keys.seal_local(kKind, frame));
  line += '\n';
  return line;
}

std::optional<Entry> read_line(const keys::Keys& keys, std::string_view line) {
  Result<Bytes> sealed = hex::decode(line);
  if (!sealed) return std::nullopt;
  Result<Bytes> frame = keys::open_sealed(keys.metadata_key(), as_bytes(kKind), *sealed);
  if (!frame) return std::nullopt;
  Result<Bytes> text = pack::decompress(*frame, kLargestEntry);
  if (!text) return std::nullopt;
  Result<Entry> entry = json::deserialize_json<Entry>(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

Result<void> add(const fs::path& state_folder, const keys::Keys& keys, const Entry& entry) {
  fs::path folder = folder_in(state_folder);
  FL_CHECK(repo::make_private_folder(folder));
  uint64_t day = entry.time / kDaySeconds;
  tidy(folder, day);
  fs::path file = folder / std::to_string(day);
  uint64_t size = size_of(file);
  Entry written = entry;
  if (size >= kShortenFrom) shorten(written);
  std::string line = FL_TRY(line_of(keys, written));
  uint64_t limit = entry.kind == "instruction" ? kInstructionDayLimit : kDayLimit;
  if (size + line.size() > limit) return {};  // a full day takes no more
  platform::Fd fd(
      ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, platform::kPrivateFile));
  if (!fd.ok()) {
    Error e = Error::os(errno, "open", file);
    e.context("opening the activity record");
    return fail(e);
  }
  // One write, so that a writer in another process never lands between the
  // repair and the line.
  line.insert(0, repair_for(fd.get()));
  return platform::write_all(fd.get(), as_bytes(line), file);
}

std::vector<Entry> recent(const fs::path& state_folder, const keys::Keys& keys, uint64_t since,
                          size_t limit) {
  std::vector<Entry> out;
  if (limit == 0) return out;
  fs::path folder = folder_in(state_folder);
  std::vector<DayFile> days = day_files(folder);
  for (auto it = days.rbegin(); it != days.rend(); ++it) {
    if (it->day < since / kDaySeconds) break;
    if (!read_day(folder / it->name, keys, since, limit, out)) break;
  }
  return out;
}

uint64_t window_start(uint64_t now, uint64_t days) {
  if (days > now / kDaySeconds) return 0;
  return now - days * kDaySeconds;
}

}  // namespace ferrolune::activity
