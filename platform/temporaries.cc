/*
 * Goes through one folder's entries, unlinking old regular ".tmp" files and handing subfolders to
 * the caller instead of descending.
 */
#include "platform/temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/folders.h"

namespace ferrolune::platform {

void remove_older_temporaries(const std::filesystem::path& folder,
                              std::chrono::system_clock::time_point cutoff,
                              std::vector<std::filesystem::path>* below) {
  for (const std::string& name : names_or_none(folder)) {
    const std::filesystem::path entry = folder / name;
    struct stat st {};
    // Another process may have renamed or removed the entry since the listing; lstat then fails
    // and it is skipped.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (below) below->push_back(entry);
    } else if (S_ISREG(st.st_mode) && name.ends_with(".tmp") &&
               std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) < cutoff) {
      (void)::unlink(entry.c_str());
    }
  }
}

}  // namespace ferrolune::platform
