/*
 * Tells a person what the settings protect and how to change it. The first protected_text builds
 * the text from the mounts, drive folders and file path it is given, and the second supplies this
 * computer's own. The list of roots comes first, then one of two endings, depending on whether
 * disks mounted later are taken in too.
 */
#include "cli/commands/protected_places.h"

#include <fmt/format.h>

#include "core/records/path_text.h"
#include "core/state/state_folder.h"
#include "platform/volumes.h"

namespace ferrolune::main {

namespace fs = std::filesystem;

std::string protected_text(const config::Config& settings, const config::Mounts& mounts,
                           const std::vector<fs::path>& drive_folders, const fs::path& file) {
  std::string out = "It protects:\n";
  // These are the roots worked out from settings and mounts together, so the list can differ from
  // `sources` as written in the file.
  for (const fs::path& root : config::roots(settings, mounts)) {
    out += "  " + records::path_text(root) + "\n";
  }
  const std::string shown = records::path_text(file);
  // With `only_sources` set, or no folder where drives appear, no disk joins by itself, so the
  // text mentions neither disks nor that setting.
  if (settings.only_sources || drive_folders.empty()) {
    return out + fmt::format("To change that, edit `sources` in {}: a folder added there is "
                             "taken in with nothing to accept, and one taken out waits for "
                             "`ferrolune settings accept`.\n",
                             shown);
  }
  // Such a disk is taken as soon as it is mounted, with nothing asked: on S3
  // storage a whole disk may go up, so the person is told before.
  std::string folders;
  for (const fs::path& folder : drive_folders) {
    // Two folders "/a" and "/b" are joined as "/a or /b". The list isn't empty here, so the
    // sentence below always has a folder to name.
    folders += (folders.empty() ? "" : " or ") + records::path_text(folder);
  }
  return out + fmt::format("and whatever disks of this computer's own are mounted in {}.\n"
                           "To change that, edit `sources` in {}: a folder added there is taken "
                           "in with nothing to accept. One taken out, or `only_sources` set to "
                           "true to leave those disks out, waits for `ferrolune settings "
                           "accept`.\n",
                           folders, shown);
}

// Fails only when the path of the settings file can't be had, since the text has to name that
// file.
Result<std::string> protected_text(const config::Config& settings) {
  return protected_text(settings, config::system_mounts(),
                        volumes::sys::real_system().drive_folders,
                        FL_TRY(config::config_path()));
}

}  // namespace ferrolune::main
