// The copy of the app kept to go back to, and putting it back.
//
// The update folder holds "previous-version", a copy of the app bundle of
// the last good version, and the note "kept" that says what it is: the
// version, the bundle's tree hash and the app's path, "{} {} {}". A copy is
// made as "previous-version.tmp" and renamed into place; putting it back
// copies it to "previous-version.going-back", proves that copy, exchanges
// it with the installed app in one step and proves the result again, so the
// app's path holds one whole version at every moment, also when the
// process is killed half way.
//
// Before a copy is put back it must still be what was kept: the recorded
// path is the app's, the version is the one asked for (in the record and in
// the copy's Info.plist), the tree hash is unchanged and the bundle and its
// program are signed by the maker.
//
// Keeping a copy and going back may be asked by several threads of the
// agent at once (the worker, the trial watchdog, the version watcher); they
// share these paths, so the one lock given (the update state's) serialises
// them, and the records that go with a going back are written under it too.
//
// The notes and the version in a bundle's Info.plist are the update state's
// to read and write; it hands them in as `Records`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread_safety.h"
#include "update/maker.h"

namespace ferrolune::update {

// The note "kept": version, tree hash and path, split at the first two
// spaces when read (the path may hold spaces).
struct KeptRecord {
  std::string version;
  std::string hash;
  std::string path;

  std::string text() const;
  static std::optional<KeptRecord> parse(std::string_view text);
  bool operator==(const KeptRecord&) const = default;
};

struct Records {
  // The anchored note `name` of the update folder, trimmed; none when it is
  // missing, doesn't open or is empty.
  std::function<std::optional<std::string>(std::string_view name)> read_note;
  std::function<Result<void>(std::string_view name, std::string_view text)> write_note;
  // Failures are of no consequence to the callers here.
  std::function<void(std::string_view name)> remove_note;
  // The "CFBundleVersion" of a bundle's Info.plist.
  std::function<std::optional<std::string>(const std::filesystem::path& bundle)> version_of;
};

// Exchanges the going-back copy and the installed app in one step.
Result<void> swap_in(const std::filesystem::path& from, const std::filesystem::path& to);

class KeptCopy {
 public:
  KeptCopy(std::filesystem::path update_folder, Records records, Mutex& lock,
           const codesign::Maker& maker = codesign::built_in_maker());

  std::filesystem::path copy() const;
  std::filesystem::path copy_in_making() const;
  std::filesystem::path going_back() const;

  // Keeps a copy of the app at `app`, of `version`, in place of the last one.
  Result<void> keep(const std::filesystem::path& app, std::string_view version) const;

  // Whether `copy` may be put back for `app` as `expected`.
  Result<void> check(const std::filesystem::path& copy, const std::optional<std::filesystem::path>& app,
                     std::string_view expected) const;

  // Puts the kept copy of version `to` in place of the app at `app`; then,
  // still under the lock, runs `settle` (refusing the version given up and
  // recording the going back), whose failure is returned although the app
  // is already back.
  Result<void> put_back(const std::filesystem::path& app, std::string_view to,
                        const std::function<Result<void>()>& settle) const;

 private:
  Result<void> keep_locked(const std::filesystem::path& app, std::string_view version) const;
  Result<void> put_back_locked(const std::filesystem::path& app, std::string_view to) const;

  std::filesystem::path folder_;
  Records records_;
  Mutex& lock_;
  const codesign::Maker& maker_;
};

}  // namespace ferrolune::update
