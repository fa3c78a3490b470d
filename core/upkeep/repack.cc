/*
 * Copies live records out of chosen packs into new ones, then writes index segments for what
 * survives. Repacker gathers records in one open builder per target, uploads a builder once it is
 * full, and lowers the count of a source pack only after the upload succeeded. write_segments
 * takes the packs whose count reached zero, leaves out their old locations and feeds the new ones
 * to SegmentWriter, so the written packs must be final before it runs.
 */
#include "core/upkeep/repack.h"

#include <optional>

#include "base/error_kinds.h"
#include "base/random.h"
#include "core/pack/pack.h"
#include "core/store/store.h"

namespace ferrolune::retention {
namespace {

bool is_gone(const Error& e) {
  const store::Refused* refused = store::find_refused(e);
  return refused != nullptr && refused->status == 404;
}

// Called before each pack and each record, so that a long copy notices a stop and keeps its lease.
Result<void> give_way(const control::Control& control, PruneLease& lease) {
  if (!control.running()) return fail(control::Stopped{});
  lease.keep();
  return {};
}

pack::BlobKind kind_for(pack::Tier tier) {
  return tier == pack::Tier::Meta ? pack::BlobKind::Tree : pack::BlobKind::Data;
}

class Repacker {
 public:
  Repacker(repo::Repo& repo, const index::Index& side, const reach::Marks& marks,
           std::vector<index::SegmentPack>& written, control::Control& control,
           PruneLease& lease, const Copied& copied, const Targets& targets)
      : repo_(repo), side_(side), marks_(marks), written_(written), control_(control),
        lease_(lease), copied_(copied), targets_(targets) {}

  Result<std::set<uint32_t>> run(const Chosen& chosen) {
    // A pack is replaced only when its count falls to 0: with 3 live records, 2 uploaded and 1
    // bound for a tier that was given up, 1 is left and the old pack stays.
    for (const auto& [n, sparse] : chosen) remaining_[n] = sparse.records.size();
    for (const auto& [n, sparse] : chosen) {
      // A pack moving to cold may need both tiers, as its small records stay in their own. With
      // either given up it might never be emptied, so it is not read.
      if (!given_up_.contains(sparse.tier) &&
          !(sparse.to_cold && given_up_.contains(pack::Tier::Cold))) {
        FL_CHECK(give_way(control_, lease_));
        FL_CHECK(copy_pack(n, sparse));
      }
      copied_(sparse);
    }
    while (!builders_.empty()) FL_CHECK(finish(builders_.begin()));
    std::set<uint32_t> replaced;
    for (const auto& [n, left] : remaining_)
      if (left == 0) replaced.insert(n);
    return replaced;
  }

 private:
  struct Building {
    pack::PackBuilder builder;
    // Holds one number for each record added, so a pack repeats here and finish lowers its count
    // as often.
    std::vector<uint32_t> sources;
  };
  using Key = std::pair<pack::Tier, bool>;
  using Builders = std::map<Key, Building>;

  Result<void> copy_pack(uint32_t n, const Sparse& sparse) {
    std::optional<Bytes> whole;
    // A data pack is fetched once and its records are cut from memory; meta records are fetched
    // singly through the side index.
    if (sparse.tier != pack::Tier::Meta) {
      auto got = repo_.store()->get(store::pack_key(sparse.tier, sparse.pack));
      if (!got) return is_gone(got.error()) ? fail(std::move(got).error()) : Result<void>();
      whole = std::move(*got);
    }
    for (const IndexRecord& r : sparse.records) {
      const bool big = sparse.to_cold && marks_.is_big(r.id);
      const Key target = big ? Key{pack::Tier::Cold, marks_.is_hot(r.id)} : Key{sparse.tier, false};
      // A failed upload may have given up this tier halfway through the pack. Records already in
      // other builders are still written, but the count cannot reach 0.
      if (given_up_.contains(target.first)) return {};
      FL_CHECK(give_way(control_, lease_));
      auto content = whole ? repo_.open_blob_at(*whole, sparse.pack, r.id, r.loc.offset, r.loc.len)
                           : repo_.fetch_blob(side_, r.id);
      if (!content) return is_gone(content.error().error) ? fail(content.error().error) : Result<void>();
      FL_CHECK(add(target, n, r.id, *content));
    }
    return {};
  }

  Result<void> add(const Key& target, uint32_t source, const Id16& id, const Bytes& content) {
    auto it = builders_.find(target);
    if (it == builders_.end()) {
      const size_t size = targets_[static_cast<size_t>(target.first)];
      it = builders_.emplace(target, Building{pack::PackBuilder(repo_.keys(), target.first, size), {}})
               .first;
    }
    FL_CHECK(it->second.builder.add_prepared(id, kind_for(target.first), content,
                                             pack::maybe_compress_to_scratch(content, true)));
    it->second.sources.push_back(source);
    if (it->second.builder.size() >= it->second.builder.target()) return finish(it);
    return {};
  }

  Result<void> finish(Builders::iterator it) {
    // Taken out of the map before the upload, so the closing loop in run ends even when uploads
    // fail.
    Building building = std::move(it->second);
    builders_.erase(it);
    pack::FinishedPack done = std::move(building.builder).finish();
    auto put = repo_.store()->put(store::pack_key(done.tier, done.id), done.bytes, done.tier,
                                  control_);
    if (!put) {
      // A stop says nothing about the tier, so it ends the whole run instead of giving the tier
      // up.
      if (put.error().has<control::Stopped>()) return put;
      given_up_.insert(done.tier);  // its records stay where they are
      return {};
    }
    // Recorded before caching can fail, so the caller still learns of a pack that is already in
    // storage.
    written_.push_back({done.id, done.tier, done.bytes.size(), done.entries});
    if (done.tier == pack::Tier::Meta) FL_CHECK(repo_.cache_pack(done.id, done.bytes));
    for (uint32_t n : building.sources) --remaining_[n];
    return {};
  }

  repo::Repo& repo_;
  const index::Index& side_;
  const reach::Marks& marks_;
  std::vector<index::SegmentPack>& written_;
  control::Control& control_;
  PruneLease& lease_;
  const Copied& copied_;
  const Targets& targets_;
  std::map<uint32_t, size_t> remaining_;
  std::set<pack::Tier> given_up_;
  Builders builders_;
};

}  // namespace

Result<std::set<uint32_t>> repack(repo::Repo& repo, const index::Index& side, const reach::Marks& marks,
                                  const Chosen& chosen,
                                  std::vector<index::SegmentPack>& written,
                                  control::Control& control, PruneLease& lease,
                                  const Copied& copied, const Targets& targets) {
  return Repacker(repo, side, marks, written, control, lease, copied, targets).run(chosen);
}

Result<void> SegmentWriter::add(const Id16& pack, pack::Tier tier, const pack::PackEntry& entry) {
  // The slot is the index that push_back fills below: with 2 packs pending, a new one gets slot 2.
  auto [it, fresh] = slot_.emplace(pack, pending_.size());
  if (fresh) {
    auto size = sizes_.find(pack);
    pending_.push_back({pack, tier, size == sizes_.end() ? 0 : size->second, {}});
  }
  pending_[it->second].entries.push_back(entry);
  // The limit counts records over all pending packs, so one pack can be split and its later
  // entries open a slot in the next segment.
  if (++count_ >= kSegmentRecords) return flush();
  return {};
}

Result<void> SegmentWriter::flush() {
  if (count_ == 0) return {};
  FL_CHECK(visit_());
  const std::string name = random::new_name();
  // The segment goes out before the fresh index lists it, and its name is kept at once, so names()
  // has it even if a later step fails.
  FL_CHECK(repo::hold_or_put_segment(repo_, name, pending_));
  names_.push_back(name);
  for (const index::SegmentPack& p : pending_) FL_CHECK(fresh_.add_pack(p, true));
  FL_CHECK(fresh_.commit());
  if (seen_ != nullptr) FL_CHECK(seen_->add(name));
  pending_.clear();
  slot_.clear();
  count_ = 0;
  return {};
}

Result<void> write_segments(const std::vector<index::SegmentPack>& written,
                            std::vector<bool>& dead, const std::set<uint32_t>& replaced,
                            const index::Index& side, const reach::Marks& marks, SegmentWriter& writer,
                            const control::Control& control, PruneLease& lease) {
  for (uint32_t n : replaced) dead[n] = true;
  // The side index belongs to this prune alone, so holding its read locks
  // while a full segment goes out keeps nobody waiting.
  Result<void> failed;
  side.each([&](const Id16& id, const index::Loc& loc) {
    // `failed` tests true while all is well. The callback cannot report an error to its caller, so
    // after one the remaining records are passed over.
    if (!failed || (loc.pack < dead.size() && dead[loc.pack]) || !marks.is_live(id)) return;
    const std::optional<index::PackInfo> info = side.pack(loc.pack);
    if (!info) return;
    failed = writer.add(info->id, info->tier, {id, kind_for(info->tier), loc.offset, loc.len});
  });
  FL_CHECK(failed);
  // add looks up a size only when it opens a slot, so the sizes must be known before the first
  // entry.
  for (const index::SegmentPack& p : written) writer.know_size(p.id, p.size);
  for (const index::SegmentPack& p : written)
    for (const pack::PackEntry& e : p.entries) FL_CHECK(writer.add(p.id, p.tier, e));
  FL_CHECK(writer.flush());
  return give_way(control, lease);
}

}  // namespace ferrolune::retention
