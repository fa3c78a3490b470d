// The keeper of the backup's master key and of the digests of anchored
// notes: one item, service "com.ferrolune.key", account "master", kept in a
// file of its own outside the state folder,
//   {home}/.local/share/ferrolune-keychain/com.ferrolune.key/master
// (folders made 0700, the file 0600), so that a state folder brought back
// from an older copy still meets the newest digests.
//
// The item text: the first line is the master key, 64 hex digits (always
// written lower case); each further line is "{digest} {path}", the 64-hex
// BLAKE3 digest of an anchored note's sealed file, one blank, and the
// note's full path. Lines are joined by "\n" with none after the last, and
// anchor lines are written once per path in path order (paths compared as
// paths, path_compare.h). Reading is lenient: a line is an anchor line only
// when its first blank is at byte 64 and something follows; other lines
// are passed over, and of several lines for one path the last counts. The
// next write drops what was passed over.
//
// The file is replaced whole through a sibling temporary, synced, renamed
// and followed by a folder sync. A missing file is "no item"; every other
// failure keeps its OS error beneath "reading the backup key from {file}",
// "saving the backup key to {file}" or "removing the backup key's file
// {file}", the item's file named.
//
// Thread-safety: the functions keep no state. Writes of the whole item are
// not serialised here; the anchor (anchor.h) serialises its own
// read-change-write steps between threads and processes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/state/path_compare.h"
#include "core/state/state_folder.h"

namespace ferrolune::keychain {

inline constexpr std::string_view kService = "com.ferrolune.key";
inline constexpr std::string_view kAccount = "master";

struct KeyItem {
  std::string master;  // trimmed of white space
  std::map<std::filesystem::path, std::string, config::PathLess> anchors;  // path -> digest
};

// The item's file under this home folder.
std::filesystem::path item_file(const std::filesystem::path& home);
// The folder that holds every item, under this home folder: Ferrolune's own
// writes, as the state folder's are.
std::filesystem::path keeper_folder(const std::filesystem::path& home);

KeyItem parse(std::string_view text);
std::string item_text(const KeyItem& item);

// The item's text; none when there is no item. Text that is not UTF-8 fails.
Result<std::optional<std::string>> read_item(const config::Home& home = config::real_home());
Result<std::optional<KeyItem>> read(const config::Home& home = config::real_home());
// `master` must be 64 hex digits ("that's not a key to keep" otherwise, and
// nothing is touched).
Result<void> write_item(const KeyItem& item, const config::Home& home = config::real_home());
// An item already gone is no failure.
Result<void> remove(const config::Home& home = config::real_home());

Result<bool> has_key(const config::Home& home = config::real_home());
// No item: false. A master that makes no key set: true. Otherwise whether
// the kept key is another one, letter case aside.
Result<bool> key_differs(const keys::Key& master, const config::Home& home = config::real_home());
// "there's no backup key on this computer" without an item.
Result<keys::Keys> load_keys(const config::Home& home = config::real_home());
// Keeps the key. The same key already kept (in lower-case hex) keeps its
// anchor lines; any other text is replaced by the key alone, so notes
// anchored under an older key read as absent.
Result<void> save_master_key(const keys::Key& master, const config::Home& home = config::real_home());

}  // namespace ferrolune::keychain
