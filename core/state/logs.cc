#include "core/state/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "base/lines.h"
#include "base/state_names.h"
#include "base/utf8.h"
#include "core/repo/state_folder.h"
#include "platform/durable.h"
#include "platform/read_file.h"

namespace ferrolune::logs {
namespace fs = std::filesystem;
namespace {

// The date of a day count since 1970-01-01 in the proleptic Gregorian
// calendar (days_from_civil turned round; every step stays non-negative).
struct Date {
  uint64_t year;
  unsigned month;
  unsigned day;
};

Date date_of(uint64_t days) {
  uint64_t z = days + 719'468;  // days since 0000-03-01
  uint64_t era = z / 146'097;
  uint64_t doe = z - era * 146'097;
  uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  uint64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Line breaks become blanks, and past kLongestText characters the text is
// cut and marked. `text` is UTF-8 (the redactor's output).
std::string one_line(std::string text) {
  size_t chars = 0;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\r' || text[at] == '\n') text[at] = ' ';
    if (chars == kLongestText) {
      text.resize(at);
      text += "...";
      break;
    }
    ++chars;
    at += std::max<size_t>(1, utf8::sequence(reinterpret_cast<const unsigned char*>(&text[at]),
                                             text.size() - at));
  }
  return text;
}

// The end of one log file as text (see tail).
std::string end_of(const fs::path& file) {
  platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return {};
  struct stat st {};
  uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size >= kTailBytes &&
      ::lseek(fd.get(), static_cast<off_t>(size - kTailBytes), SEEK_SET) < 0) {
    return {};
  }
  Result<Bytes> bytes = platform::read_to_end(fd.get(), kTailBytes, file);
  if (!bytes) return {};
  std::string text = utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                  bytes->size()));
  if (size > kTailBytes) {
    size_t cut = text.find('\n');
    if (cut != std::string::npos) text.erase(0, cut + 1);
  }
  return text;
}

}  // namespace

std::string utc(uint64_t seconds) {
  Date d = date_of(seconds / 86'400);
  uint64_t s = seconds % 86'400;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}Z", d.year, d.month, d.day, s / 3600,
                     s / 60 % 60, s % 60);
}

fs::path folder_in(const fs::path& state_folder) { return state_folder / names::kLogs; }

Logs::Logs(fs::path folder, Redactor redactor, const platform::Clock& clock)
    : folder_(std::move(folder)), redactor_(std::move(redactor)), clock_(clock) {}

std::string Logs::line(std::string_view kind, std::string_view text) const {
  return fmt::format("{} {} {}\n", utc(clock_.unix_seconds()), kind,
                     one_line(redactor_.text(text)));
}

void Logs::say(std::string_view kind, std::string_view text) {
  std::string whole = line(kind, text);
  MutexLock lock(mutex_);
  if (!file_.ok() && !open_locked()) return;
  if (size_ + whole.size() > kRotateAbove) {
    rotate_locked();
    if (!file_.ok()) return;
  }
  // A write cut short leaves the count as it was: the next line may then
  // rotate a little late, never early.
  if (platform::write_all(file_.get(), as_bytes(whole))) size_ += whole.size();
}

bool Logs::open_locked() {
  if (!repo::make_private_folder(folder_)) return false;
  fs::path file = folder_ / names::kLogFile;
  platform::Fd fd(
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, platform::kPrivateFile));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return false;
  file_ = std::move(fd);
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void Logs::rotate_locked() {
  file_.close();
  size_ = 0;
  // A rename that fails leaves the same file to be opened again, counted
  // from its size: the log goes on, only larger than it should.
  (void)std::rename((folder_ / names::kLogFile).c_str(), (folder_ / names::kOlderLogFile).c_str());
  open_locked();
}

std::vector<std::string> tail(const fs::path& state_folder, size_t n) {
  fs::path folder = folder_in(state_folder);
  std::string text = end_of(folder / names::kOlderLogFile) + end_of(folder / names::kLogFile);
  std::vector<std::string_view> all = lines::split(text);
  size_t from = all.size() > n ? all.size() - n : 0;
  return {all.begin() + static_cast<ptrdiff_t>(from), all.end()};
}

}  // namespace ferrolune::logs
