#include "platform/notifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/bytes.h"
#include "platform/fd.h"

namespace ferrolune::platform {

void FileNotifier::post(std::string_view name) {
  // A name is one plain file name; anything else would write elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return;
  MutexLock lock(mutex_);
  ::mkdir(folder_.c_str(), 0700);  // already there is the usual case
  const std::filesystem::path file = folder_ / std::string(name);
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return;
  std::string text = std::to_string(++sequence_) + "\n";
  // Dropped on failure: a follower that misses one post reads at the next.
  (void)write_all(fd.get(), ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void RecordingNotifier::post(std::string_view name) {
  MutexLock lock(mutex_);
  posted_.emplace_back(name);
}

std::vector<std::string> RecordingNotifier::posted() const {
  MutexLock lock(mutex_);
  return posted_;
}

}  // namespace ferrolune::platform
