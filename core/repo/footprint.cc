/*
 * Tells how much disk a state folder takes, as rows with a text for people. Each entry directly in
 * the folder is measured with everything below it, matched to a row of a fixed table, and its
 * bytes are added to that row; an entry no row claims is shown under its own name. Reading trouble
 * is not reported: what can't be read adds nothing.
 */
#include "core/repo/footprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "base/state_names.h"
#include "base/utf8.h"
#include "platform/folders.h"

namespace ferrolune::repo {
namespace fs = std::filesystem;

namespace {

using Names = std::span<const std::string_view>;

// A row only points at its texts and names, so they must live as long as the static table that
// holds it.
struct Row {
  std::string_view name;
  std::string_view what;
  Names entries;  // empty: the side folders
};

// A row of one entry.
Names one(const std::string_view& name) { return Names(&name, 1); }

// The marks, with the folder of announcements the agent posts for other
// processes: small files of its own that nobody needs to look at.
constexpr auto kMarksAndAnnouncements = [] {
  std::array<std::string_view, names::kMarks.size() + 1> all{};
  std::copy(names::kMarks.begin(), names::kMarks.end(), all.begin());
  all.back() = names::kAnnouncements;
  return all;
}();

// The order matters: footprint takes the first two rows by position, and the second is the one it
// marks reclaimable.
const std::array<Row, 11>& rows() {
  static const std::array<Row, 11> kRows = {{
      {"Index",
       "Where each piece of each file is stored. Backups can't run without it, and it can be "
       "rebuilt from storage.",
       names::kIndexFiles},
      {"Folder cache",
       "Encrypted folder listings, so browsing is instant. Safe to clear: it comes back as it's "
       "needed.",
       one(names::kCache)},
      {"Settings", "Your settings, and how to reach your backup.", names::kSettingsFiles},
      {"Records waiting to go up",
       "Index records storage hasn't taken yet. Nothing else has these, so they stay until it "
       "does.",
       one(names::kHeldSegments)},
      {"Logs",
       "What the agent did, for looking into a problem, with every path replaced by a hash.",
       one(names::kLogs)},
      {"Activity",
       "The last 30 days of what went up and what went wrong, sealed with your key.",
       one(names::kActivity)},
      // Kept from the first good pass on, so on a first install it is a copy
      // of this very version.
      {"Kept version",
       "A copy of the last version of Ferrolune that proved itself here (this one, until an "
       "update comes), so that a bad update can go back by itself, and notes on how updates "
       "went. A newer version's copy takes its place once that version has proved itself.",
       one(names::kUpdate)},
      {"Files being read",
       "Copies of files in use, held still while they're read. They go straight after, and cost "
       "next to nothing.",
       one(names::kClones)},
      {"Working copies of the index",
       "A prune or a rebuild is using these. They go when it's done.",
       {}},
      {"Marks", "When things last ran, and where the change journal had got to.",
       kMarksAndAnnouncements},
      {"Notes",
       "Sealed notes on what this computer has seen of storage, its drives, what's skipped and "
       "what you chose.",
       names::kNotes},
  }};
  return kRows;
}

// The row an entry belongs to; a leftover temporary counts with the file it
// replaces.
const Row* row_of(std::string_view name) {
  name = names::replaced_by(name);
  for (const Row& row : rows()) {
    // The first row that matches wins, so an entry is counted once.
    if (row.entries.empty() && names::is_side_folder(name)) return &row;
    for (std::string_view entry : row.entries) {
      if (entry == name) return &row;
    }
  }
  return nullptr;
}

// Bytes on disk of an entry and everything below it that lies on `device`.
uint64_t measure(const fs::path& entry, dev_t device) {
  struct stat st {};
  // lstat doesn't follow links, so a link counts only itself and can't lead out of the folder or
  // round in a loop. A volume mounted inside is left out whole.
  if (::lstat(entry.c_str(), &st) != 0 || st.st_dev != device) return 0;
  // st_blocks is in units of 512 bytes, whatever the file system's block size: 8 blocks are 4096
  // bytes. A sparse file thus counts what it occupies, not its length.
  uint64_t bytes = static_cast<uint64_t>(st.st_blocks) * 512;
  if (!S_ISDIR(st.st_mode)) return bytes;
  // A folder that can't be listed still counts its own blocks.
  for (const std::string& name : platform::list_names(entry).value_or(std::vector<std::string>{})) {
    bytes += measure(entry / name, device);
  }
  return bytes;
}

void add(std::vector<Held>& held, std::string_view name, std::string_view what, uint64_t bytes,
         bool reclaimable) {
  // Entries of one row merge here: 4096 and then 8192 bytes give 12288. The text and the flag stay
  // those of the first call.
  for (Held& row : held) {
    if (row.name == name) {
      row.bytes += bytes;
      return;
    }
  }
  held.push_back({std::string(name), bytes, std::string(what), reclaimable});
}

}  // namespace

std::vector<Held> footprint(const fs::path& folder) {
  std::vector<Held> held;
  // Added with no bytes so that these two come first and are present even when the folder can't be
  // read.
  add(held, rows()[0].name, rows()[0].what, 0, false);
  add(held, rows()[1].name, rows()[1].what, 0, true);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return held;
  auto listed = platform::list_names(folder);
  if (!listed) return held;
  for (const std::string& raw : *listed) {
    if (raw == names::kSnapshot) continue;
    // The path needs the raw bytes; the lossy form is for matching and showing, and might name no
    // file on disk.
    std::string name = utf8::lossy(raw);
    uint64_t bytes = measure(folder / raw, st.st_dev);
    if (const Row* row = row_of(name)) {
      // Comparing addresses works because row_of points into the same static table.
      add(held, row->name, row->what, bytes, row == &rows()[1]);
    } else {
      add(held, name, kUnknownWhat, bytes, false);
    }
  }
  return held;
}

}  // namespace ferrolune::repo
