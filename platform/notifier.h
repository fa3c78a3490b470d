// Announcements that other processes of this user can follow: the program
// posts a name ("com.ferrolune.status") when something they show has
// changed, and they read again.
//
// `FileNotifier` keeps one file per name in a folder of the state folder
// (`names::kAnnouncements`) and writes a rising sequence number into it at
// each post; a follower watches the folder with inotify (IN_CLOSE_WRITE)
// and learns nothing more than that the name was posted. Posting is best effort: a post that cannot
// be written is dropped, never reported. The sequence is per process run
// and only ever compared for change. `RecordingNotifier` keeps the names
// posted, for tests.
//
// Thread-safety: both are safe to post from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_safety.h"

namespace ferrolune::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void post(std::string_view name) = 0;
};

class FileNotifier final : public Notifier {
 public:
  // `folder` is made (mode 0700) at the first post when it is missing.
  explicit FileNotifier(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void post(std::string_view name) override FL_EXCLUDES(mutex_);

 private:
  std::filesystem::path folder_;
  // Also keeps two posts of one name from writing its file at once.
  Mutex mutex_;
  uint64_t sequence_ FL_GUARDED_BY(mutex_) = 0;
};

class RecordingNotifier final : public Notifier {
 public:
  void post(std::string_view name) override FL_EXCLUDES(mutex_);
  std::vector<std::string> posted() const FL_EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::vector<std::string> posted_ FL_GUARDED_BY(mutex_);
};

}  // namespace ferrolune::platform
