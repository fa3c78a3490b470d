// The agent's self-update state: the app bundle the running executable came
// from, the update folder with its notes, the refused versions, the trial
// under way, the last going back, and the serial of the last signed
// instruction taken.
//
// One Update is made at agent start and shared by pointer with every thread
// that tries, watches, keeps or puts back versions; it lives as long as the
// process. What must outlive the process is in the notes of the update
// folder ("update" in the state folder), which the next start reads again,
// whichever version wrote them.
//
// The notes "trial", "good", "kept", "refused" and "went-back" are anchored
// (sealed with the backup's local-notes key, their digests kept outside the
// folder), so a copy put back from an older backup of this computer reads
// as absent. "instruction" is a private plain file. Every reader takes a
// missing, unreadable or tampered note as absent; load never fails. Writers
// make the folder (mode 0700) first and report their failure, except
// save_trial, which keeps the trial in memory even when the note can't be
// written.
//
// Thread-safety: every member may be used from any thread. Each changing
// field has its own lock, held only around memory (the refused list and the
// instruction serial also across the one note write that must agree with
// them); no operation holds two of them. `copy_lock` is the one lock around
// keeping a copy of the app and putting it back, so two goings back never
// work on the same folders at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/locked.h"
#include "base/state_names.h"
#include "base/thread_safety.h"
#include "core/crypto/keys.h"
#include "core/json/json_value.h"
#include "core/records/notes.h"
#include "core/repo/instruction.h"
#include "core/repo/notes.h"
#include "core/state/state_folder.h"
#include "update/app_info.h"
#include "update/refused.h"

namespace ferrolune::update {

using Trial = records::Trial;
using WentBack = records::WentBack;
using Kept = records::Kept;

// Names in the update folder.
inline constexpr std::string_view kFolder = names::kUpdate;
inline constexpr std::string_view kTrialNote = "trial";
inline constexpr std::string_view kGoodNote = "good";
inline constexpr std::string_view kKeptNote = "kept";
inline constexpr std::string_view kRefusedNote = "refused";
inline constexpr std::string_view kWentBackNote = "went-back";
inline constexpr std::string_view kInstructionFile = "instruction";
inline constexpr std::string_view kPreviousVersion = names::kPreviousVersion;
inline constexpr std::string_view kPreviousVersionTmp = "previous-version.tmp";
inline constexpr std::string_view kGoingBack = "previous-version.going-back";

// Why an instruction can't be taken without an app's update key.
inline constexpr std::string_view kNoKey = "this build has no key to check it with";

// A stop instruction holds for at most this long after it was taken.
inline constexpr uint64_t kStopAtMost = 604'800;

// Whether a stop instruction holds for `version`: an empty list names
// every version.
bool stop_applies(const instruction::Stop& stop, std::string_view version);

// The update folder of a home folder: <state folder>/update.
Result<std::filesystem::path> update_folder(const config::Home& home = config::real_home());

// The identity of a file: (device number, inode number).
struct Stamp {
  int64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};
// The stamp of the file at `path` (followed through links); none when its
// metadata can't be read.
std::optional<Stamp> stamp_of(const std::filesystem::path& path);

// The maker's hold a stored stop instruction still gives: its note and the
// unix seconds it holds until.
struct StoredStop {
  std::string note;
  uint64_t until = 0;
  bool operator==(const StoredStop&) const = default;
};

// What load looks at; the defaults are the running process's own.
struct Where {
  config::Home home = config::real_home();
  // The running executable; none when the system can't say.
  std::optional<std::filesystem::path> exe = running_executable();
};

class Update {
 public:
  // Reads the app around the executable, the refused note, the stored
  // instruction's serial and the executable's stamp. Never fails. Without a
  // home folder the update folder is "update" under the working folder's
  // state path and every write there is expected to fail.
  static std::shared_ptr<Update> load(keys::Keys keys, std::shared_ptr<repo::Anchor> anchor,
                                      const Where& where = Where{});

  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // ---- Fixed at load ----
  const std::filesystem::path& folder() const { return folder_; }
  const std::optional<AppInfo>& app() const { return app_; }
  const std::optional<std::filesystem::path>& exe() const { return exe_; }
  const keys::Keys& keys() const { return keys_; }
  repo::Anchor& anchor() const { return *anchor_; }
  // The app's version, or the program's own when there is no app.
  std::string running_version() const;

  // ---- Notes of the update folder ----
  // The anchored note, trimmed; none when missing, unopenable or empty.
  std::optional<std::string> read_note(std::string_view name) const;
  // Makes the folder, then writes the anchored note.
  Result<void> write_note(std::string_view name, std::string_view text) const;
  // Forgets the anchored note; a note already gone is no failure.
  Result<void> remove_note(std::string_view name) const;

  // ---- Trial ----
  std::optional<Trial> trial() const { return trial_.copy(); }
  void set_trial(std::optional<Trial> trial) { trial_.set(std::move(trial)); }
  // Runs `f` on the trial under its lock, so a change and the note saved
  // with it are one step.
  template <class F>
  void update_trial(F&& f) {
    trial_.update(std::forward<F>(f));
  }
  bool on_trial() const;
  // Writes the note "trial"; a failure is dropped.
  void save_trial(const Trial& trial) const;

  // ---- Going back ----
  std::optional<WentBack> went_back() const { return went_back_.copy(); }
  void set_went_back(std::optional<WentBack> record) { went_back_.set(std::move(record)); }
  // Why the last copy of the app could not be kept; none after a success.
  std::optional<std::string> keep_problem() const { return keep_problem_.copy(); }
  void set_keep_problem(std::optional<std::string> why) { keep_problem_.set(std::move(why)); }
  // The message shown when a failed version could not be undone.
  std::optional<std::string> undone_note() const { return undone_note_.copy(); }
  void set_undone_note(std::optional<std::string> note) { undone_note_.set(std::move(note)); }
  // The executable file this process started from.
  std::optional<Stamp> stamp() const { return stamp_.copy(); }
  void set_stamp(std::optional<Stamp> stamp) { stamp_.set(std::move(stamp)); }

  // ---- Refused versions ----
  std::vector<RefusedEntry> refused() const { return refused_.copy(); }
  // Whether `version` is refused at `now`.
  bool is_refused(std::string_view version, uint64_t now) const;
  // Adds (or replaces) the version's entry in the note, then in memory; on
  // a failure neither changes.
  Result<void> refuse(std::string_view version, std::optional<uint64_t> until);

  // ---- Signed instructions ----
  // The accepted instruction; none for one not newer than the last taken;
  // a failure for one that doesn't verify, has run out or can't be kept.
  Result<std::optional<instruction::Instruction>> take_instruction(std::string_view envelope,
                                                                   uint64_t now);
  // The stop instruction in force at start for the running version: its
  // note, until the earliest of its expiry and a week after it was taken,
  // and never more than a week from `now`.
  std::optional<StoredStop> stored_instruction(uint64_t now) const;
  uint64_t last_serial() const;

  // The update fields of the status reply: on_trial, went_back,
  // no_way_back, refused (those in force at `now`) and note.
  json::Value status(uint64_t now) const;

  // Held around keeping a copy of the app and around going back.
  Mutex copy_lock;
  // A new version waits for the agent to be idle before it is switched to:
  // set by the agent's version watch for that wait and its try, shown in the
  // status reply.
  std::atomic<bool> restart_waiting{false};

 private:
  Update(keys::Keys keys, std::shared_ptr<repo::Anchor> anchor);

  std::filesystem::path folder_;
  std::optional<AppInfo> app_;
  std::optional<std::filesystem::path> exe_;
  keys::Keys keys_;
  std::shared_ptr<repo::Anchor> anchor_;

  Locked<std::vector<RefusedEntry>> refused_;
  Locked<std::optional<Trial>> trial_;
  Locked<std::optional<WentBack>> went_back_;
  Locked<std::optional<std::string>> keep_problem_;
  // Held from the serial test through the write of the stored instruction,
  // so that of two instructions at once the same serial is taken once.
  mutable Mutex serial_mutex_;
  uint64_t last_serial_ FL_GUARDED_BY(serial_mutex_) = 0;
  Locked<std::optional<Stamp>> stamp_;
  Locked<std::optional<std::string>> undone_note_;
};

}  // namespace ferrolune::update
