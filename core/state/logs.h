// The log: one text file a person can read later, "logs/ferrolune.log" in
// the state folder, with one older generation "ferrolune.1.log" beside it.
//
// Each line is "{time} {kind} {text}\n": the UTC time (utc), a short kind
// word written as given, and the text after the redactor (redactor.h) with
// every carriage return and line feed turned into a blank and anything past
// 2000 characters cut to 2000 and "...". A line never holds a path in clear
// and never breaks in two.
//
// `say` never fails its caller: a folder or file that cannot be made or
// opened loses the line and the next line tries again; a failed write loses
// the rest of its line. The file is opened at the first line and kept open.
// A line that would take the file past 16 MiB (16,777,216 bytes; reaching
// it exactly is allowed) first moves the file to ferrolune.1.log, replacing
// the generation before, and goes into a fresh file. The writer counts its
// own lines on top of the size found at opening; another process writing
// the same file makes that count low, and each rotates by its own count.
//
// `tail` reads at most the last 1 MiB of each generation, so the doctor's
// report costs the same however large the log has grown.
//
// Thread-safety: any thread may call `say`. Redaction and formatting run on
// the caller's thread; one mutex per writer covers opening, rotation and the
// write, so lines of different threads never interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_safety.h"
#include "core/state/redactor.h"
#include "platform/clock.h"
#include "platform/fd.h"

namespace ferrolune::logs {

inline constexpr uint64_t kRotateAbove = 16'777'216;
inline constexpr size_t kLongestText = 2000;
inline constexpr uint64_t kTailBytes = 1'048'576;

// "1970-01-01 00:00:00Z" for 0: year (at least four digits), month, day,
// hours, minutes, seconds, all in UTC.
std::string utc(uint64_t seconds);

// The folder of the log in a state folder.
std::filesystem::path folder_in(const std::filesystem::path& state_folder);

class Logs {
 public:
  // `folder` is the log folder itself (folder_in).
  Logs(std::filesystem::path folder, Redactor redactor,
       const platform::Clock& clock = platform::system_clock());
  Logs(const Logs&) = delete;
  Logs& operator=(const Logs&) = delete;

  void say(std::string_view kind, std::string_view text) FL_EXCLUDES(mutex_);

  const Redactor& redactor() const { return redactor_; }
  // The whole line `say` would write now, "\n" included.
  std::string line(std::string_view kind, std::string_view text) const;

 private:
  bool open_locked() FL_REQUIRES(mutex_);
  void rotate_locked() FL_REQUIRES(mutex_);

  const std::filesystem::path folder_;
  const Redactor redactor_;
  const platform::Clock& clock_;
  Mutex mutex_;
  platform::Fd file_ FL_GUARDED_BY(mutex_);
  uint64_t size_ FL_GUARDED_BY(mutex_) = 0;
};

// The last `n` lines of the log, oldest first: the end of ferrolune.1.log,
// then of ferrolune.log, in the logs folder of `state_folder`. A file that
// is missing or unreadable adds nothing; bytes that are not UTF-8 read as
// U+FFFD; a first line cut by the 1 MiB window is left out.
std::vector<std::string> tail(const std::filesystem::path& state_folder, size_t n);

}  // namespace ferrolune::logs
