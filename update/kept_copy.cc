/*
 * Keeps a proven copy of the installed app and later exchanges it with the app, so that no
 * half-written bundle stands at the app's path. New content is first built under a side name and
 * moved into place by a rename or an exchange; side folders are removed before use and after
 * failure. The kept note ties the copy to a version, hash and path, and `check` holds a bundle
 * against it at three points: the stored copy, its clone, and the app after the exchange. The
 * public methods take the lock, and the `_locked` ones expect it held.
 */
#include "update/kept_copy.h"

#include <sys/stat.h>

#include "base/sync_point.h"
#include "base/utf8.h"
#include "core/repo/state_folder.h"
#include "platform/folders.h"
#include "platform/tree_copy.h"
#include "update/codesign.h"
#include "update/tree_hash.h"
#include "update/update.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link to a folder is refused: the exchange would move the link, not the folder
// behind it.
bool is_own_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string KeptRecord::text() const { return version + " " + hash + " " + path; }

// "2.1 ab /x y" has its first spaces at 3 and 6 and gives "2.1", "ab" and "/x y". So neither
// version nor hash may hold a space; a text with fewer than two spaces gives none.
std::optional<KeptRecord> KeptRecord::parse(std::string_view text) {
  size_t first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return KeptRecord{std::string(text.substr(0, first)),
                    std::string(text.substr(first + 1, second - first - 1)),
                    std::string(text.substr(second + 1))};
}

Result<void> swap_in(const fs::path& from, const fs::path& to) {
  return context(platform::exchange(from, to), "putting the last version back");
}

KeptCopy::KeptCopy(fs::path update_folder, Records records, Mutex& lock, const codesign::Maker& maker)
    : folder_(std::move(update_folder)), records_(std::move(records)), lock_(lock), maker_(maker) {}

fs::path KeptCopy::copy() const { return folder_ / kPreviousVersion; }
fs::path KeptCopy::copy_in_making() const { return folder_ / kPreviousVersionTmp; }
fs::path KeptCopy::going_back() const { return folder_ / kGoingBack; }

Result<void> KeptCopy::keep(const fs::path& app, std::string_view version) const {
  MutexLock lock(lock_);
  return keep_locked(app, version);
}

Result<void> KeptCopy::keep_locked(const fs::path& app, std::string_view version) const {
  FL_CHECK(repo::make_private_folder(folder_));
  // Clears what a run stopped half way may have left.
  platform::remove_whole(copy_in_making());
  // Taken from the app before copying and compared with the finished copy below, so a file that
  // changes during the copying, or is copied wrongly, shows up as a mismatch.
  const std::string hash = FL_TRY(tree_hash(app));
  if (auto copied = platform::copy_tree(app, copy_in_making()); !copied) {
    platform::remove_whole(copy_in_making());
    return copied;
  }
  // The note goes before the old copy does. A stop after this leaves at worst a copy without a
  // note, which `check` refuses, and not a note that describes another copy.
  records_.remove_note(kKeptNote);
  platform::remove_whole(copy());
  if (::rename(copy_in_making().c_str(), copy().c_str()) != 0) {
    Error e = Error::os(errno, "rename", copy());
    platform::remove_whole(copy_in_making());
    return fail(std::move(e));
  }
  auto kept = tree_hash(copy());
  if (!kept || *kept != hash) {
    platform::remove_whole(copy());
    return fail("the copy kept to go back to isn't what's installed, so it was thrown away");
  }
  KeptRecord record{std::string(version), hash, utf8::lossy(app.native())};
  return records_.write_note(kKeptNote, record.text());
}

Result<void> KeptCopy::check(const fs::path& copy, const std::optional<fs::path>& app,
                             std::string_view expected) const {
  auto note = records_.read_note(kKeptNote);
  if (!note) return fail("there's no record of what was kept to go back to");
  auto record = KeptRecord::parse(*note);
  if (!record) return fail("the record of what was kept is damaged");
  // The record holds the path in its lossy form, so the app's path is converted the same way;
  // otherwise one that isn't valid UTF-8 would not match itself.
  if (!app || record->path != utf8::lossy(app->native())) {
    return fail("the copy kept to go back to was kept from somewhere else");
  }
  if (record->version != expected || records_.version_of(copy) != std::optional<std::string>(expected)) {
    return fail("the copy kept to go back to isn't version {}", expected);
  }
  const std::string hash = FL_TRY(tree_hash(copy));
  if (hash != record->hash) return fail("the copy kept to go back to has changed since it was kept");
  return codesign::kept_copy_is_signed(copy, maker_);
}

Result<void> KeptCopy::put_back(const fs::path& app, std::string_view to,
                                const std::function<Result<void>()>& settle) const {
  MutexLock lock(lock_);
  FL_CHECK(put_back_locked(app, to));
  // The lock is still held here, so `settle` must not call `keep` or `put_back`, which take it
  // too. It is skipped when putting back fails.
  return settle();
}

Result<void> KeptCopy::put_back_locked(const fs::path& app, std::string_view to) const {
  std::error_code ec;
  if (!fs::exists(copy() / "Contents/Info.plist", ec)) return fail("no earlier version was kept");
  FL_CHECK(check(copy(), app, to));
  if (!is_own_folder(app)) return fail("{} isn't a folder of its own", app.string());

  platform::remove_whole(going_back());
  if (auto copied = platform::copy_tree(copy(), going_back()); !copied) {
    platform::remove_whole(going_back());
    return fail(std::move(copied.error()).context("cloning the last version to put it back"));
  }
  // The clone is proven in its own right, because the stored copy may have changed after its check
  // or while it was being cloned. Until the exchange succeeds the installed app is untouched, so a
  // failure only has to remove the clone.
  Result<void> swapped = check(going_back(), app, to);
  if (swapped) swapped = swap_in(going_back(), app);
  if (!swapped) {
    platform::remove_whole(going_back());
    return swapped;
  }
  FL_SYNC_POINT("kept_copy.swapped");

  // The going-back path now holds the version given up; the app's, the copy.
  if (auto in_place = check(app, app, to); !in_place) {
    // A second exchange undoes the first. If it fails, the going-back folder is left alone,
    // because it holds the version that was installed.
    if (auto back = platform::exchange(going_back(), app); !back) {
      return fail(std::move(back.error()).context("taking back a copy that changed on the way in"));
    }
    platform::remove_whole(going_back());
    return in_place;
  }
  // Only now, with the app's path proven, is the version given up deleted. The kept copy is used
  // up as well, so another going back needs a new `keep` first.
  platform::remove_whole(going_back());
  platform::remove_whole(copy());
  return {};
}

}  // namespace ferrolune::update
