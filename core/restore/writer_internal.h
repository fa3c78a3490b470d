// The restore's writer: it surveys the whole plan, then writes it piece by
// piece. write.cc holds the order of the work (survey, files in place,
// links, folders, the outcome); write_data.cc fills the files from loaded
// blobs (temporaries made, written, finished and renamed into place).
//
// Internal to core/restore. One writer for each restore; its piece's files
// are written on the pool's workers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/thread_safety.h"
#include "core/restore/failure_text_internal.h"
#include "core/restore/file_writes.h"
#include "core/restore/restore.h"
#include "core/restore/room_internal.h"
#include "core/restore/write_files_internal.h"
#include "platform/fd.h"
#include "platform/process.h"

namespace ferrolune::restore {

class Writer {
 public:
  Writer(repo::Repo& repo, const std::filesystem::path& destination, control::Control& control,
         RestoreProgress& progress, size_t piece_files)
      : piece_files_(piece_files),
        repo_(repo),
        destination_(destination),
        control_(control),
        progress_(progress),
        fresh_(fresh_destination(destination)),
        folders_(destination, fresh_),
        block_(block_size_at(destination)),
        umask_(platform::umask_of(::getpid()).value_or(kUnknownUmask)) {}

  Result<Outcome> run(const repo::Snapshot& snapshot, const std::optional<std::string>& path);

 private:
  Result<Outcome> write(const repo::Snapshot& snapshot, const std::optional<std::string>& path,
                        Plan& plan);
  // What the whole plan needs, learnt before anything is written.
  Result<void> survey(const repo::Snapshot& snapshot, const std::optional<std::string>& path);
  Result<void> survey_files(const Plan& plan, bool& missing);
  std::optional<Waiting> thaw_cold();
  Result<void> piece(Plan& plan);
  Result<void> test_in_place();
  std::vector<std::vector<Id16>> group();
  std::vector<Id16> spread(std::vector<std::vector<Id16>> packs) const;
  Result<void> create_temporaries();
  mode_t created_mode(const PlannedFile& file) const;
  platform::Fd open_temporary(int at, const std::filesystem::path& folder, std::filesystem::path& temporary, mode_t mode);
  Result<void> create_temporary(uint32_t number);
  int threads_for_piece() const;
  Result<void> load(std::vector<Id16> wanted);
  Result<void> load_on(std::vector<Id16> wanted);
  void write_blob(const Id16& id, Buffer& content);
  void write_single(uint32_t number, ByteView content);
  bool write_unnamed(uint32_t number, int at, ByteView content);
  int write_whole(int fd, const PlannedFile& file, ByteView content) const;
  void write_place(uint32_t number, uint64_t offset, ByteView content);
  Result<void> finish_file(uint32_t number, int fd, const std::filesystem::path& temporary, mode_t created,
                           int at = AT_FDCWD);
  Result<void> set_time_and_mode(const PlannedFile& file, int fd, mode_t created,
                                 const std::filesystem::path& shown) const;
  void end_piece();
  void note_unfinished(uint32_t number);
  Unfinished unfinished();
  Result<void> make_planned_folders(Plan& plan);
  Result<void> make_links(Plan& plan);
  void finish_folders(Plan& plan);
  Result<Outcome> result(Plan& plan);

  static uint64_t block_size_at(const std::filesystem::path& destination) {
    struct stat st {};
    const std::filesystem::path at = nearest_existing(destination);
    if (!at.empty() && ::stat(at.c_str(), &st) == 0 && st.st_blksize > 0) {
      return static_cast<uint64_t>(st.st_blksize);
    }
    return 4096;
  }
  std::filesystem::path parent_of(const PlannedFile& file) const {
    return file.path.has_parent_path() ? file.path.parent_path() : destination_;
  }
  // What a failure tells the person (failure_text_internal.h).
  std::string words(int code, const std::filesystem::path& at) const {
    return failure_text(code, at, destination_);
  }
  std::string words(const Error& e) const { return failure_text(e, destination_); }
  void fail_file(uint32_t number, std::string text) FL_EXCLUDES(failed_mutex_) {
    MutexLock lock(failed_mutex_);
    failed_.emplace(number, std::move(text));
  }
  // A failed file's temporary stays, and is noted so that a stop can tell,
  // unless the file failed for want of room: then it goes at once, as it
  // would hold that room from the files after it, and from whatever is
  // put on that disk next when no restore there sweeps it.
  void fail_leaving(uint32_t number, const std::filesystem::path& temporary, int code, std::string text) {
    if (code == ENOSPC || code == EDQUOT) {
      (void)::unlink(temporary.c_str());
      temporary_[number].clear();
    } else {
      temporary_[number] = temporary.filename().native();
    }
    fail_file(number, std::move(text));
  }
  void fail_leaving(uint32_t number, const std::filesystem::path& temporary, const Error& e) {
    fail_leaving(number, temporary, os_code(e).value_or(0), words(e));
  }
  bool has_failed(uint32_t number) FL_EXCLUDES(failed_mutex_) {
    MutexLock lock(failed_mutex_);
    return failed_.contains(number);
  }
  void fail_files_of(const Id16& blob, const std::string& text) {
    for (const Place& p : plan_->places_of(blob)) fail_file(p.file, text);
  }

  const size_t piece_files_;
  repo::Repo& repo_;
  const std::filesystem::path destination_;
  control::Control& control_;
  RestoreProgress& progress_;
  const bool fresh_;
  Folders folders_;
  const uint64_t block_;
  // Bits that can't be taken for granted in a new file's mode; with the
  // umask unknown, every file has its mode set after it is written.
  static constexpr mode_t kUnknownUmask = 07777;
  // Blobs that may wait for their file's writer: a few of the largest.
  static constexpr uint64_t kMostQueued = 4 << 20;
  const mode_t umask_;
  TemporaryNames names_;
  bool refreshed_ = false;
  std::optional<Room> room_;                     // what the whole plan takes of the disk
  std::set<uint32_t> cold_;                      // cold packs the restore needs
  std::map<uint32_t, std::string> thaw_failed_;  // cold packs that can't be had, with why
  uint64_t planned_files_ = 0;
  uint64_t planned_bytes_ = 0;
  uint64_t planned_files_in_pieces_ = 0;
  std::atomic<uint64_t> replaced_{0};  // files that were at their final names
  uint64_t found_files_ = 0;  // files found already as saved, and their bytes
  uint64_t found_bytes_ = 0;
  uint64_t found_links_ = 0;  // links found already as saved
  std::vector<Failure> file_failures_;  // of the pieces done
  Unfinished unfinished_;               // temporaries the pieces done left

  // The piece being written.
  enum State : uint8_t { kSkip, kOnWrite, kCreated };
  Plan* plan_ = nullptr;
  std::vector<uint8_t> in_place_;  // a Found each: files not kNo are not written
  std::vector<uint8_t> state_;
  std::vector<uint32_t> folder_of_;  // each file's run of files in one folder
  std::unique_ptr<std::atomic<uint32_t>[]> pending_;  // places not yet written
  FileWrites file_writes_{kMostQueued};  // files of several places
  HeldFolders held_;  // the folders files of one place are made in
  // Set once the destination's file system refuses unnamed files, or they
  // can't be named there: its files are then made under temporary names.
  std::atomic<bool> named_only_{false};
  std::vector<std::string> temporary_;  // names of the temporaries made ahead, or left by failures
  Mutex failed_mutex_;
  std::map<uint32_t, std::string> failed_ FL_GUARDED_BY(failed_mutex_);
#ifdef FERROLUNE_PLANT_UNGUARDED_WRITER
  // Compiled only by the lock check, which must refuse it.
  size_t planted_unguarded_read() const { return failed_.size(); }
#endif
};

}  // namespace ferrolune::restore
