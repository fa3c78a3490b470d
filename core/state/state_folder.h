// The state folder as the settings side sees it: where it is, what the
// settings side keeps there (config.json, its temporary config.tmp and its
// writers' lock config.lock, the control socket, the anchored note
// words-pending), the writer that replaces config.json, whether a path lies
// inside the folder, and the clean-up of an S3 endpoint that the store
// opener uses.
//
// The folder is the home folder from the password database joined with
// "Library/Application Support/Ferrolune", never found through an
// environment variable. It is worked out again on every call: the functions
// take the home folder as a parameter whose default asks the password
// database at that call, and tests pass a folder of their own. Everything
// that needs a home folder fails without one with kNoHome, except
// words_pending and is_in_app_support, which answer false.
//
// write_atomic replaces config.json durably: the new bytes go to config.tmp
// (mode 0600), which is synced, renamed over config.json and followed by a
// sync of the folder, so a crash leaves the old file or the new one, never
// an empty one. A failure before the rename leaves the old file untouched.
//
// Thread-safety: every writer of config.json, in any process, shares
// config.tmp, and a read, change and write of the settings loses any change
// written between its read and its write; so each of them holds the
// writers' lock config.lock (SettingsWriteLock) across it, and write_atomic
// holds it for its write. Both wait for it up to a minute; past that the
// write fails with kSettingsLockBusy, since writing around a live holder
// could tear the file or drop its change. The only state is which lock
// files the calling thread holds, kept per thread. Anchored-note writes are
// serialised by the keeper.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/records/settings.h"
#include "platform/fd.h"

namespace ferrolune::config {

// The home folder as the password database gives it; none when it has none.
using Home = std::optional<std::filesystem::path>;
Home real_home();

inline constexpr std::string_view kNoHome = "there's no home folder for this user";
inline constexpr std::string_view kStateFolder = "Library/Application Support/Ferrolune";
inline constexpr std::string_view kSettingsLockBusy =
    "another Ferrolune process has held config.lock in the state folder for a minute; try again "
    "when it's done";

Result<std::filesystem::path> home_dir(const Home& home = real_home());
Result<std::filesystem::path> app_support_dir(const Home& home = real_home());
Result<std::filesystem::path> config_path(const Home& home = real_home());
Result<std::filesystem::path> socket_path(const Home& home = real_home());

// The anchored note words-pending: the fingerprint of a key set whose 24
// words the person has not yet confirmed writing down.
Result<void> mark_words_pending(const keys::Keys& keys, const Home& home = real_home());
// True only when the note reads back as exactly this key set's fingerprint.
bool words_pending(const keys::Keys& keys, const Home& home = real_home());
Result<void> clear_words_pending(const Home& home = real_home());

// Holds config.lock while it lives: a read, change and save of the settings
// under it is one step to every other writer, in this process or another.
// It is never held across a wait for a person, so the wait for it stays
// short; another process holding it past a minute fails `take`
// (kSettingsLockBusy). When the lock file can't be made, nothing is held
// and the caller goes on unlocked: no other writer can hold it either. A
// flock belongs to an open file, and a second open by the same thread would
// wait on the first: so a holder inside another one on the same thread
// (write_atomic inside a reload, change and save) only counts itself in.
// Other threads of this process open their own and wait as another process
// would.
class SettingsWriteLock {
 public:
  static Result<SettingsWriteLock> take(const Home& home = real_home());
  SettingsWriteLock(SettingsWriteLock&& other) noexcept;
  ~SettingsWriteLock();
  SettingsWriteLock(const SettingsWriteLock&) = delete;
  SettingsWriteLock& operator=(const SettingsWriteLock&) = delete;
  SettingsWriteLock& operator=(SettingsWriteLock&&) = delete;

 private:
  SettingsWriteLock() = default;
  std::string file_;  // the lock file counted for this thread; empty: none
  platform::Fd fd_;   // open in the outermost holder only
};

// Replaces config.json with `bytes` (see above), making the state folder
// when it is missing.
Result<void> write_atomic(ByteView bytes, const Home& home = real_home());

// The path with its longest existing beginning made canonical and the
// names after it joined back on ("." and ".." among them dropped).
std::filesystem::path resolve_existing(const std::filesystem::path& path);
// Whether the path is the state folder or lies in it, both resolved first.
bool is_in_app_support(const std::filesystem::path& path, const Home& home = real_home());

// A copy without any "/" at the end of the endpoint.
S3Config trim_endpoint(const S3Config& bucket);

}  // namespace ferrolune::config
