/*
 * Builds the reply about a stopped restore from the counts in its progress and the pattern its
 * temporary files are named by.
 */
#include "agent/shared/restore_stopped.h"

#include <string>

#include "core/select/leftover.h"

namespace ferrolune::daemon {

records::RestoreStopped restore_stopped(const restore::RestoreProgress& progress) {
  records::RestoreStopped stopped;
  stopped.files = progress.files.load();
  stopped.whole = progress.files_whole.load();
  stopped.partial = progress.unfinished.files;
  // With no partial files there is no folder to name, so the field stays unset.
  if (stopped.partial > 0) stopped.partial_in = records::path_text(progress.unfinished.folder);
  stopped.partial_names = std::string(restore::kLeftoverPattern);
  return stopped;
}

}  // namespace ferrolune::daemon
