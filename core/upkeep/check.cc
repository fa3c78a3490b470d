/*
 * Compares a backup's snapshots, index and stored packs and gathers what is wrong in a
 * CheckReport. check() and check_with() both go through run(), which catches the repository up,
 * takes the work lock, lists the snapshots and hands them to one Run. Run::go() marks what the
 * snapshots reach, sorts the indexed packs by what storage lists, reads the chosen warm packs and
 * then turns to the cold ones. Its steps share `report_`, `damage_` and `read_first_`, and a
 * failure while reading packs is held back until these are settled. ended() then picks between the
 * report and the error.
 */
#include "core/upkeep/check.h"

#include <cmath>
#include <future>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "core/control/serving.h"
#include "core/index/index_files.h"
#include "core/repo/config_object.h"
#include "core/repo/notes.h"
#include "core/store/store.h"
#include "core/upkeep/check_packs.h"

namespace ferrolune::check {
namespace {

// Empty lines are dropped and repeated ones merge. A last line without a newline counts, because a
// failed search is taken as the end of the text.
std::set<std::string> note_lines(std::string_view text) {
  std::set<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) lines.emplace(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// How many of `n` packs a sample reads: ⌈sample × n⌉ within [0, n].
size_t sample_size(double sample, size_t n) {
  // 0.05 of 30 packs is 1.5, so 2 are read; a small positive share of a non-empty list still reads
  // one. NaN, zero and negative products give 0, and the comparison with `n` comes before the
  // cast, which would be undefined for a double too large for size_t.
  const double product = sample * static_cast<double>(n);
  if (std::isnan(product) || product <= 0) return 0;
  const double k = std::ceil(product);
  return k >= static_cast<double>(n) ? n : static_cast<size_t>(k);
}

// The damaged files a report names; the rest are counted.
constexpr size_t kDamagedFilesNamed = 10;

// A blob that the index places in the pack `key`, at an offset or length that the pack's own table
// doesn't confirm.
struct Misplaced {
  std::string key;
  Id16 blob;
};

// One run from its snapshot listing on, under the work lock.
class Run {
 public:
  Run(repo::Repo& repo, const StopTest& stop, double sample, upkeep::JobProgress& progress)
      : repo_(repo), index_(*repo.index()), stop_(stop), sample_(sample), progress_(progress) {}

  // Runs once per object, as choose_reads() empties `warm_`. Failures before the packs are read
  // return at once through ended(); later ones wait in `error` until the findings have been saved.
  Result<CheckReport> go(const repo::Seen& seen, const std::vector<repo::Snapshot>& list) {
    report_.snapshots = list.size();
    report_.rolled_back = seen.allowing_for(repo_).rollback(list);
    report_.unreadable = repo_.unreadable();
    report_.vanished = repo_.vanished();
    if (std::optional<Error> error = name_config_damage())
      return ended(std::move(report_), std::move(*error));

    Result<reach::Marks> marks = mark_live(index_, list, stop_, repo_, report_);
    if (!marks) return ended(std::move(report_), std::move(marks).error());
    report_.blobs_referenced = marks->trees.size() + marks->live.size();
    // Added rather than assigned, because mark_live() was given the same report.
    report_.missing_blobs += marks->missing.size();

    // Many blobs share a pack, so a set is used to count each pack once.
    std::set<uint32_t> packs;
    index_.each([&](const Id16&, const index::Loc& loc) { packs.insert(loc.pack); });
    report_.packs_total = packs.size();
    Result<std::vector<store::ObjectInfo>> listed = repo_.list_packs();
    if (!listed) return ended(std::move(report_), std::move(listed).error());
    sort_packs(packs, *listed);

    std::vector<PackRef> reads = choose_reads();
    count_reads(reads);
    // Records are gathered just for the packs that may be opened: the chosen reads and the rotten
    // cold ones. read_all() looks its packs up with at(), so each pack in `reads` must have its
    // number in here.
    std::set<uint32_t> numbers;
    for (const PackRef& p : reads) numbers.insert(p.number);
    for (const PackRef& p : cold_)
      if (repo_.is_rotten(p.id)) numbers.insert(p.number);
    const RecordMap records = records_in(index_, *marks, numbers);

    // Not returned on failure: what was found up to here still has to be settled, named and saved
    // below.
    std::optional<Error> error = read_all(reads, records);
    if (!error) {
      if (Result<void> go_on = stop_(); !go_on) error = std::move(go_on).error();
    }
    if (!error) {
      if (auto cold = sample_cold(repo_, cold_, records, report_, damage_); !cold)
        error = std::move(cold).error();
    }
    // Must come before save_read_first(), since it can add packs to `read_first_`.
    settle_misplaced(list, error);
    name_damaged_files(list, error);
    if (!damage_.rotten.empty()) repo_.add_rotten(damage_.rotten);
    save_read_first();
    if (error) return ended(std::move(report_), std::move(*error));
    return std::move(report_);
  }

 private:
  // Nothing the data needs is in `config`, and opening went on without it,
  // but a damaged one is still damage a person should hear of.
  std::optional<Error> name_config_damage() {
    // Two layers: the outer result fails when the question could not be answered, and the inner
    // optional holds a description when the object is damaged. Damage becomes a line in the report
    // and the run goes on.
    Result<std::optional<std::string>> damage = repo::config_damage(*repo_.store(), repo_.keys());
    if (!damage) return std::move(damage).error();
    if (*damage) report_.corrupt.push_back(fmt::format("{}: {}", repo::kConfigKey, **damage));
    return std::nullopt;
  }

  void sort_packs(const std::set<uint32_t>& packs, const std::vector<store::ObjectInfo>& listed) {
    for (const store::ObjectInfo& info : listed) stored_.emplace(info.key, info.size);
    const std::unordered_map<std::string, uint64_t>& stored = stored_;
    for (uint32_t n : packs) {
      std::optional<index::PackInfo> info = index_.pack(n);
      if (!info) continue;
      PackRef ref{info->id, n, store::pack_key(info->tier, info->id)};
      // A pack that the index knows but storage doesn't list is counted and goes into neither
      // list, so it is never fetched.
      if (!stored.contains(ref.key)) {
        report_.packs_missing += 1;
      } else {
        (info->tier == pack::Tier::Cold ? cold_ : warm_).push_back(std::move(ref));
      }
    }
  }

  // Rotten packs and those left to read first, then a shuffled sample of
  // the rest.
  std::vector<PackRef> choose_reads() {
    // Noted keys that match no warm pack have no effect here and drop out of the note when it is
    // next saved.
    const std::set<std::string> noted = note_lines(
        repo::read_note(repo_.state_folder(), kReadFirstNote, repo_.keys()));
    std::vector<PackRef> first, rest;
    // Moves the entries out of `warm_`, which is not to be used afterwards.
    for (PackRef& p : warm_) {
      const bool named = noted.contains(p.key);
      // Entered before the pack is read, so a run that stops early writes the key back into the
      // note. read_all() removes it once the bytes have arrived.
      if (named) read_first_.insert(p.key);
      (named || repo_.is_rotten(p.id) ? first : rest).push_back(std::move(p));
    }
    // A Fisher-Yates shuffle from the back. It needs draw(i) to be below `i`, and it makes the cut
    // that follows a random choice instead of the first packs in index order.
    for (size_t i = rest.size(); i > 1; --i) std::swap(rest[i - 1], rest[draw(i)]);
    // The share is taken of the remaining packs alone: with 2 packs to read first, 40 others and a
    // sample of 0.25, 2 + 10 = 12 are read.
    rest.resize(sample_size(sample_, rest.size()));
    first.insert(first.end(), std::make_move_iterator(rest.begin()),
                 std::make_move_iterator(rest.end()));
    return first;
  }

  // What the reads come to, as storage listed the packs.
  void count_reads(const std::vector<PackRef>& reads) {
    uint64_t bytes = 0;
    // at() finds each key, because sort_packs() kept only packs that storage listed.
    for (const PackRef& p : reads) bytes += stored_.at(p.key);
    progress_.set_totals(reads.size(), bytes);
  }

  // The next pack is fetched while this one is opened, so that reading
  // storage and opening records overlap; each pack's stop test still comes
  // before its fetch.
  std::optional<Error> read_all(const std::vector<PackRef>& reads, const RecordMap& records) {
    // The key is copied into the task, and Carried is made on the calling thread so that its
    // serve() can be held around the fetch on the new one.
    auto fetch_at = [&](size_t i) {
      return std::async(std::launch::async, [this, key = reads[i].key, work = control::Carried()] {
        const control::Serving serving = work.serve();
        return repo_.store()->get(key);
      });
    };
    // A future from std::async waits for its task when destroyed, so an early return does not
    // leave a fetch running that still uses `this`.
    std::future<Result<Bytes>> next;
    if (!reads.empty()) {
      if (Result<void> go_on = stop_(); !go_on) return std::move(go_on).error();
      next = fetch_at(0);
    }
    for (size_t i = 0; i < reads.size(); ++i) {
      const PackRef& p = reads[i];
      Result<Bytes> got = next.get();
      std::optional<Error> stopped;
      // The next fetch starts before this pack is opened, so about two packs can be in memory at
      // once. A stop found here prevents that fetch but is held in `stopped`, so that the pack
      // already fetched is still examined.
      if (i + 1 < reads.size()) {
        if (Result<void> go_on = stop_(); !go_on) {
          stopped = std::move(go_on).error();
        } else {
          next = fetch_at(i + 1);
        }
      }
      Result<std::optional<Bytes>> bytes = fetched(std::move(got), report_);
      if (!bytes) {
        // Puts the pack that could not be fetched at the front of the next check.
        read_first_.insert(p.key);
        return std::move(bytes).error();
      }
      if (*bytes) {
        read_first_.erase(p.key);
        const std::vector<Record>& needed = records.at(p.number);
        auto table = open_pack(repo_, p, **bytes, needed, report_, damage_);
        if (table) test_placement(p, *table, needed);
      }
      // Counted even when no bytes came back, so that the progress can reach the totals set by
      // count_reads().
      progress_.done(1, stored_.at(p.key));
      if (stopped) return stopped;
    }
    return std::nullopt;
  }

  // Every record the index places in this pack must be where its table
  // says, or readers following the index would fail.
  void test_placement(const PackRef& p, const std::vector<pack::PackEntry>& table,
                      const std::vector<Record>& needed) {
    // Identifier, offset and length must all agree: a record indexed at offset 100 with length 50
    // is misplaced if the table gives it length 48.
    std::set<std::tuple<Id16, uint32_t, uint32_t>> placed;
    for (const pack::PackEntry& e : table) placed.emplace(e.id, e.offset, e.len);
    for (const Record& r : needed)
      if (!placed.contains({r.id, r.loc.offset, r.loc.len})) misplaced_.push_back({p.key, r.id});
  }

  // Only misplaced blobs that some snapshot refers to are worth a line.
  void settle_misplaced(const std::vector<repo::Snapshot>& list, std::optional<Error>& error) {
    // Saves the walk through the snapshots when there is nothing to settle.
    if (misplaced_.empty()) return;
    std::unordered_set<Id16, IdHash> wanted;
    for (const Misplaced& m : misplaced_) wanted.insert(m.blob);
    auto used = referenced_among(list, wanted, stop_, repo_);
    if (!used) {
      // An earlier error is kept, as it is the one that ended the reading.
      if (!error) error = std::move(used).error();
      return;
    }
    for (const Misplaced& m : misplaced_) {
      if (!used->contains(m.blob)) continue;
      // Puts back a key that read_all() erased after its fetch, so the next check reads this pack
      // again whatever the sample picks.
      read_first_.insert(m.key);
      report_.corrupt.push_back(fmt::format("{}: the index puts {} somewhere this pack doesn't",
                                            m.key, hex::encode(m.blob)));
    }
  }

  // Which of this computer's saved files the damage reaches: the person
  // learns what can't be restored until a pass stores it again.
  void name_damaged_files(const std::vector<repo::Snapshot>& list, std::optional<Error>& error) {
    if (damage_.blobs.empty()) return;
    auto files = files_holding(list, repo_.computer_id(), damage_.blobs, stop_, repo_);
    if (!files) {
      if (!error) error = std::move(files).error();
      return;
    }
    if (files->empty()) return;
    // The total covers all the files while the names stop at ten: 13 damaged files give a total of
    // 13 and 10 names.
    report_.damaged_files_total = files->size();
    for (const std::string& file : *files) {
      if (report_.damaged_files.size() == kDamagedFilesNamed) break;
      report_.damaged_files.push_back(file);
    }
  }

  // Replaces the note as a whole and removes it when nothing is left to read first. The results of
  // both calls are dropped, so a note that can't be saved does not fail the check.
  void save_read_first() {
    if (read_first_.empty()) {
      (void)index::remove_if_any(repo_.state_folder() / kReadFirstNote);
      return;
    }
    std::string text;
    // The newline goes between keys and not after the last, the form note_lines() takes apart
    // again.
    for (const std::string& key : read_first_) text += (text.empty() ? "" : "\n") + key;
    (void)repo::write_note(repo_.state_folder(), kReadFirstNote, repo_.keys(), text);
  }

  repo::Repo& repo_;
  const index::Index& index_;
  const StopTest& stop_;
  const double sample_;
  upkeep::JobProgress& progress_;
  std::unordered_map<std::string, uint64_t> stored_;  // listed pack keys, with their sizes
  CheckReport report_;
  std::vector<PackRef> warm_, cold_;
  std::set<std::string> read_first_;
  // Candidates only, until settle_misplaced() drops those that no snapshot refers to.
  std::vector<Misplaced> misplaced_;
  Damage damage_;
};

Result<CheckReport> run(repo::Repo& repo, const StopTest& stop, double sample,
                        upkeep::JobProgress* progress) {
  const control::Serving serving(&stop.control());
  // Takes the counts when the caller gave no progress, so that Run can hold a plain reference.
  upkeep::JobProgress unwatched;
  FL_CHECK(stop());
  const repo::Check stop_check = [&] { return stop(); };
  FL_CHECK(repo.catch_up_with(stop_check));
  // The lambda bounds the lock: it is released on return, before storage is asked again below.
  Result<CheckReport> result = [&]() -> Result<CheckReport> {
    ReaderLock hold(repo.work_lock());
    FL_CHECK(repo.restate_index());
    FL_CHECK(repo.fill_from_packs(*repo.index(), stop_check));
    const repo::Seen seen = repo.seen();
    const std::vector<repo::Snapshot> list = FL_TRY(repo.snapshots(false));
    return Run(repo, stop, sample, progress ? *progress : unwatched).go(seen, list);
  }();
  // A drive that was unplugged or a folder that was emptied is not damage.
  if (result && has_problems(*result)) {
    // The test for a backup that is gone is made only when the listing worked and found no
    // `config`. If the listing itself fails, the report stands as it is.
    Result<std::vector<store::ObjectInfo>> config = repo.store()->list(repo::kConfigKey);
    if (config && config->empty()) {
      if (Result<void> there = repo.still_there(); !there) return fail(std::move(there).error());
    }
  }
  return result;
}

}  // namespace

bool has_problems(const CheckReport& r) {
  return r.missing_blobs != 0 || r.packs_missing != 0 || !r.corrupt.empty() ||
         !r.unreadable.empty() || !r.vanished.empty() || r.rolled_back.has_value();
}

Result<CheckReport> ended(CheckReport report, Error error) {
  // With three missing blobs, a failed download still yields the report, but a stop yields the
  // error, since the caller must learn that the run was cut short.
  if (has_problems(report) && !error.has<control::Stopped>()) return report;
  return fail(std::move(error));
}

Result<CheckReport> check(repo::Repo& repo, const control::Control& control, double sample,
                          upkeep::JobProgress* progress) {
  return run(repo, StopTest(control), sample, progress);
}

Result<CheckReport> check_with(repo::Repo& repo, const Cancel& cancel,
                               const control::Control& control, double sample,
                               upkeep::JobProgress* progress) {
  // Differs from check() just in the StopTest, which is given the address of `cancel`; the run
  // ends before this call returns, so the reference stays valid throughout.
  return run(repo, StopTest(control, &cancel), sample, progress);
}

}  // namespace ferrolune::check
