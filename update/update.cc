/*
 * Holds the update state of one running process and its stored side in the update folder. load
 * fills it from the bundle, the kept instruction and the notes, and later calls change memory and
 * disk together where both hold the same fact. Notes go through the anchored functions with the
 * keys and anchor, while an instruction is kept as its whole envelope and opened again with the
 * bundle's update key at each use. An empty folder_ means no folder could be found: notes then
 * read as none and writing fails.
 */
#include "update/update.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/lines.h"
#include "base/saturating.h"
#include "base/unicode.h"
#include "core/json/json_record.h"
#include "core/repo/state_folder.h"
#include "platform/read_file.h"

namespace ferrolune::update {

namespace fs = std::filesystem;

namespace {

// The stored instruction is one envelope; anything far larger is not ours.
constexpr size_t kInstructionCap = 1 << 20;

// Whatever goes wrong reads as no kept instruction: no folder, no file, more than 1,048,576 bytes,
// or text that doesn't parse.
std::optional<Kept> read_kept(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  auto bytes = platform::read_file(folder / kInstructionFile, kInstructionCap);
  if (!bytes || bytes->size() > kInstructionCap) return std::nullopt;
  auto kept = json::deserialize_json<Kept>(std::string_view(
      reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!kept) return std::nullopt;
  return std::move(*kept);
}

// Run ahead of writes, so that the folder is made when there is first something to store.
Result<void> need_folder(const fs::path& folder) {
  if (folder.empty()) return fail(Error::text(std::string(config::kNoHome)));
  return repo::make_private_folder(folder);
}

}  // namespace

// An empty list stops every version. Otherwise the text must match exactly: a stop for "1.2"
// doesn't touch "1.2.0".
bool stop_applies(const instruction::Stop& stop, std::string_view version) {
  return stop.versions.empty() ||
         std::find(stop.versions.begin(), stop.versions.end(), version) != stop.versions.end();
}

Result<fs::path> update_folder(const config::Home& home) {
  auto state = config::app_support_dir(home);
  if (!state) return fail(std::move(state.error()));
  return *state / kFolder;
}

// Device and inode tell one file from another at the same path: a file renamed into place brings
// its own inode, even if its content is the same.
std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<int64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Update::Update(keys::Keys keys, std::shared_ptr<repo::Anchor> anchor)
    : keys_(std::move(keys)), anchor_(std::move(anchor)) {}

// The order matters: the app gives the key that opens the kept instruction, and the folder must be
// set before anything is read from it. A step that fails leaves its field unset, and the state is
// returned all the same.
std::shared_ptr<Update> Update::load(keys::Keys keys, std::shared_ptr<repo::Anchor> anchor,
                                     const Where& where) {
  std::shared_ptr<Update> u(new Update(std::move(keys), std::move(anchor)));
  if (where.exe) {
    u->exe_ = where.exe;
    if (auto bundle = bundle_around(*where.exe)) u->app_ = AppInfo::read(*bundle);
  }
  if (auto folder = update_folder(where.home)) u->folder_ = std::move(*folder);
  // The last serial has no note of its own. It is taken from the kept envelope, so instructions
  // already taken stay known after a restart.
  if (auto kept = read_kept(u->folder_); kept && u->app_ && u->app_->update_key) {
    if (auto opened = instruction::open(kept->envelope, *u->app_->update_key)) {
      MutexLock lock(u->serial_mutex_);
      u->last_serial_ = opened->serial;
    }
  }
  u->refused_.set(parse_refused(u->read_note(kRefusedNote).value_or("")));
  // Recorded at load as the file this process started from; new_version_present compares against
  // it later.
  if (u->exe_) u->stamp_.set(stamp_of(*u->exe_));
  return u;
}

std::string Update::running_version() const {
  return app_ ? app_->version : std::string(program_version());
}

std::optional<std::string> Update::read_note(std::string_view name) const {
  if (folder_.empty()) return std::nullopt;
  std::string text = repo::read_anchored(folder_, name, keys_, *anchor_);
  std::string_view trimmed = unicode::trim_white_space(text);
  // A note of white space alone counts as none, so callers needn't tell a missing note from an
  // empty one.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<void> Update::write_note(std::string_view name, std::string_view text) const {
  if (auto made = need_folder(folder_); !made) return made;
  return repo::write_anchored(folder_, name, keys_, text, *anchor_);
}

Result<void> Update::remove_note(std::string_view name) const {
  // Without a folder there can't be a note, so removing it counts as done.
  if (folder_.empty()) return {};
  return repo::remove_anchored(folder_, name, *anchor_);
}

bool Update::on_trial() const {
  return trial_.read([](const std::optional<Trial>& t) { return t.has_value(); });
}

// Writes the note only; the trial in memory is changed apart from it, through set_trial or
// update_trial. A failed write is passed over, and the count in memory still holds for this
// process.
void Update::save_trial(const Trial& trial) const {
  auto text = json::serialize_json(trial);
  if (text) (void)write_note(kTrialNote, *text);
}

bool Update::is_refused(std::string_view version, uint64_t now) const {
  return refused_.read([&](const std::vector<RefusedEntry>& list) {
    // A version may stand in the list more than once; one entry in force is enough. An entry until
    // 500 no longer refuses at 500.
    return std::any_of(list.begin(), list.end(), [&](const RefusedEntry& e) {
      return e.version == version && e.in_force(now);
    });
  });
}

Result<void> Update::refuse(std::string_view version, std::optional<uint64_t> until) {
  // The note is read, changed and written under the list's lock, so two
  // refusals at once can't each drop the other's line.
  return refused_.update([&](std::vector<RefusedEntry>& list) -> Result<void> {
    // Starts from the note rather than the list, so that other lines are copied as they stand,
    // along with pieces the parser ignores. Refusing 1.4 for good when the note holds "1.4 500"
    // and "1.5" drops the first line, keeps "1.5" and adds "1.4" at the end. The latest refusal of
    // a version thus replaces the earlier one.
    std::string before = read_note(kRefusedNote).value_or("");
    std::string text;
    for (std::string_view line : lines::split(before)) {
      auto entry = parse_refused_line(line);
      if (entry && entry->version == version) continue;
      text.append(line).push_back('\n');
    }
    text += format_refused(RefusedEntry{std::string(version), until});
    // The list follows only once the note is written; after a failed write it stays as it was and
    // the caller gets the error.
    if (auto written = write_note(kRefusedNote, text); !written) return written;
    list = parse_refused(text);
    return {};
  });
}

uint64_t Update::last_serial() const {
  MutexLock lock(serial_mutex_);
  return last_serial_;
}

Result<std::optional<instruction::Instruction>> Update::take_instruction(
    std::string_view envelope, uint64_t now) {
  if (!app_ || !app_->update_key) return fail("{}", kNoKey);
  auto opened = instruction::open(envelope, *app_->update_key);
  if (!opened) return fail(std::move(opened.error()));
  // Held from the comparison until the new serial is set, so two envelopes arriving at once can't
  // both be measured against the old one. Opening the envelope needs no lock and is done before.
  MutexLock lock(serial_mutex_);
  // With 7 as the last serial, another 7 or a 6 gives none, which is no error, and 8 goes on. This
  // comes before the expiry check, so an instruction already taken that has since run out still
  // gives none.
  if (opened->serial <= last_serial_) return std::optional<instruction::Instruction>();
  if (opened->expires <= now) return fail("it has run out");
  auto text = json::serialize_json(Kept{std::string(envelope), now});
  if (!text) return fail(std::move(text.error()));
  if (auto made = need_folder(folder_); !made) return fail(std::move(made.error()));
  auto bytes = ByteView(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  // The file is written before the serial is raised. If the write fails, the old serial stands and
  // the same envelope can be taken again.
  if (auto written = repo::write_private(folder_ / kInstructionFile, bytes); !written)
    return fail(std::move(written.error()));
  last_serial_ = opened->serial;
  return std::optional<instruction::Instruction>(std::move(*opened));
}

// With a week of 604,800 seconds, a stop accepted at 1,000,000 that expires at 2,000,000 ends at
// 1,604,800. If the clock is then set back to 500,000, the cap from now wins and gives 1,104,800.
// The sums saturate, so a huge time can't wrap round to a small one.
std::optional<StoredStop> Update::stored_instruction(uint64_t now) const {
  auto kept = read_kept(folder_);
  if (!kept || !app_ || !app_->update_key) return std::nullopt;
  auto opened = instruction::open(kept->envelope, *app_->update_key);
  if (!opened) return std::nullopt;
  // A week from now caps it too: with the clock set back since it was
  // taken, a week from `accepted` would hold for longer than a week.
  uint64_t until =
      std::min({add_saturating(kept->accepted, kStopAtMost), opened->expires,
                add_saturating(now, kStopAtMost)});
  // The kept instruction may ask for something other than a stop, or stop other versions; both
  // give none here.
  const auto* stop = std::get_if<instruction::Stop>(&opened->action);
  if (!stop) return std::nullopt;
  if (!stop_applies(*stop, running_version())) return std::nullopt;
  if (until <= now) return std::nullopt;
  return StoredStop{opened->note, until};
}

// Builds the report from the state in memory. What is absent is given as null or an empty list, so
// the same keys are there each time.
json::Value Update::status(uint64_t now) const {
  json::Value out = json::Value::object();
  out["on_trial"] = on_trial();
  auto back = went_back();
  out["went_back"] = back ? json::Value{{"from", back->from},
                                        {"time", back->time},
                                        {"to", back->to},
                                        {"why", back->why}}
                          : json::Value(nullptr);
  auto problem = keep_problem();
  out["no_way_back"] = problem ? json::Value(*problem) : json::Value(nullptr);
  json::Value refused = json::Value::array();
  for (const auto& entry : this->refused()) {
    // Entries whose time has passed stay in the list, so they are filtered out here.
    if (entry.in_force(now)) refused.push_back(entry.version);
  }
  out["refused"] = std::move(refused);
  // There is room for one note. A failed undoing goes first because it asks the user to act, while
  // the notice of a going back says nothing needs doing.
  if (auto undone = undone_note()) {
    out["note"] = *undone;
  } else if (back) {
    out["note"] = fmt::format(
        "Version {} didn't work on this computer, because {}, so Ferrolune went back to {} by "
        "itself. Nothing needs doing.",
        back->from, back->why, back->to);
  } else {
    out["note"] = nullptr;
  }
  return out;
}

}  // namespace ferrolune::update
