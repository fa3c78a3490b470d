#include "core/repo/blobs.h"

#include <oneapi/tbb/parallel_pipeline.h>

#include <atomic>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/locked.h"
#include "core/control/serving.h"
#include "core/pack/pack.h"
#include "core/repo/in_parallel.h"
#include "core/store/local.h"

namespace ferrolune::repo {
namespace {

using Kind = ReadFault::Kind;

ReadFault missing(Error e) { return {Kind::Missing, std::move(e), {}}; }

ReadFault missing_blob(const Id16& blob_id) {
  return missing(Error::format("missing blob {}", hex::encode(blob_id)));
}

// A failed get: storage refused (the object is not there, the range is
// wrong) or failed in a way that may pass.
ReadFault fault_of_get(Error e) {
  Kind kind = store::find_refused(e) ? Kind::Missing : Kind::Failed;
  return {kind, std::move(e), {}};
}

// A pack into `into`: a folder store reads it into the buffer as it is,
// any other store hands over a buffer of its own.
Result<void> get_pack(store::Store& store, const std::string& key, Bytes& into) {
  if (auto* local = dynamic_cast<store::local::LocalStore*>(&store)) return local->get_into(key, into);
  into = FL_TRY(store.get(key));
  return {};
}

uint16_t refused_status(const Error& e) {
  const store::Refused* r = store::find_refused(e);
  return r ? r->status : 0;
}

}  // namespace

struct BlobReader::Failures {
  Locked<std::vector<LoadFailure>> list;
  void add(std::vector<Id16> blobs, ReadFault fault) {
    LoadFailure failure{std::move(blobs), std::move(fault)};
    list.update([&](std::vector<LoadFailure>& all) { all.push_back(std::move(failure)); });
  }
  std::vector<LoadFailure> take() {
    return list.update([](std::vector<LoadFailure>& all) { return std::exchange(all, {}); });
  }
};

// The buffers packs are read and blobs opened into, kept for the next pack
// or blob: memory taken afresh for each would be mapped and cleared by the
// kernel, a page at a time. As many stay as were lent at once, until the
// read ends.
struct BlobReader::Buffers {
  Spares<Bytes> packs{std::numeric_limits<size_t>::max()};
  Spares<Buffer> contents{std::numeric_limits<size_t>::max()};
  // Compressed records while they decode, apart from the blobs' buffers so
  // that these don't grow to a blob's size as well.
  Spares<Buffer> records{std::numeric_limits<size_t>::max()};
  // One buffer, given back when it goes.
  template <class T>
  struct Lent {
    explicit Lent(Spares<T>& from) : bytes(from.take()), from_(from) {}
    ~Lent() {
      const bool has_room = bytes.capacity() > 0;  // an empty one is worth nothing
      from_.give_back(std::move(bytes), has_room);
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    T bytes;

   private:
    Spares<T>& from_;
  };
};

Result<std::vector<store::ObjectInfo>> list_packs(store::Store& store) {
  std::vector<store::ObjectInfo> all;
  for (pack::Tier tier : {pack::Tier::Meta, pack::Tier::Hot, pack::Tier::Cold}) {
    auto listed = FL_TRY(store.list(fmt::format("packs/{}/", pack::tier_name(tier))));
    all.insert(all.end(), std::make_move_iterator(listed.begin()),
               std::make_move_iterator(listed.end()));
  }
  return all;
}

namespace {

// The record of `length` bytes at `offset` of a pack held in memory.
Read<ByteView> record_at(ByteView pack, const Id16& pack_id, uint32_t offset, uint32_t length) {
  if (pack.size() < uint64_t{offset} + length) {
    return std::unexpected(missing(Error::of(store::Refused{
        416, fmt::format("pack {} is shorter than its records", hex::encode(pack_id))})));
  }
  return pack.subspan(offset, length);
}

}  // namespace

Read<void> BlobReader::open_blob_into(ByteView pack, const Id16& pack_id, const Id16& blob_id,
                                      uint32_t offset, uint32_t length, Buffer& content,
                                      Spares<Buffer>& spares) const {
  Read<ByteView> record = record_at(pack, pack_id, offset, length);
  if (!record) return std::unexpected(std::move(record).error());
  auto opened = pack::open_blob_into(keys_, pack_id, blob_id, offset, *record, content, spares);
  if (!opened) return std::unexpected(ReadFault{Kind::Rotten, opened.error(), pack_id});
  return {};
}

Read<Bytes> BlobReader::open_blob_at(ByteView pack, const Id16& pack_id, const Id16& blob_id,
                                     uint32_t offset, uint32_t length) const {
  Read<ByteView> record = record_at(pack, pack_id, offset, length);
  if (!record) return std::unexpected(std::move(record).error());
  auto content = pack::open_blob(keys_, pack_id, blob_id, offset, *record);
  if (!content) return std::unexpected(ReadFault{Kind::Rotten, content.error(), pack_id});
  return std::move(*content);
}

Read<Bytes> BlobReader::read_cached_blob(const Id16& pack_id, const Id16& blob_id,
                                         uint32_t offset, uint32_t length) {
  if (auto record = cache_.read(pack_id, offset, length)) {
    if (auto content = pack::open_blob(keys_, pack_id, blob_id, offset, *record)) {
      return std::move(*content);
    }
  }
  // No usable copy: whatever the file held is fetched afresh.
  cache_.drop(pack_id);
  auto pack = store_.get(store::pack_key(pack::Tier::Meta, pack_id));
  if (!pack) return std::unexpected(fault_of_get(std::move(pack).error()));
  auto table = pack::read_table(keys_, *pack);
  if (!table) return std::unexpected(missing(std::move(table).error()));
  if (table->id != pack_id || pack->size() < uint64_t{offset} + length) {
    return std::unexpected(
        missing(Error::format("pack {} doesn't hold that blob", hex::encode(pack_id))));
  }
  auto content = pack::open_blob(keys_, pack_id, blob_id, offset,
                                 ByteView(*pack).subspan(offset, length));
  if (!content) return std::unexpected(ReadFault{Kind::Rotten, content.error(), pack_id});
  (void)cache_.put(pack_id, *pack);  // the next read fetches it again
  return std::move(*content);
}

Read<Bytes> BlobReader::fetch_blob(const index::Index& index, const Id16& blob_id) {
  std::optional<index::Loc> loc = index.get(blob_id);
  if (!loc) return std::unexpected(missing_blob(blob_id));
  std::optional<index::PackInfo> info = index.pack(loc->pack);
  if (!info) return std::unexpected(missing_blob(blob_id));
  if (info->tier == pack::Tier::Meta) {
    return read_cached_blob(info->id, blob_id, loc->offset, loc->len);
  }
  auto pack = store_.get(store::pack_key(info->tier, info->id));
  if (!pack) return std::unexpected(fault_of_get(std::move(pack).error()));
  return open_blob_at(*pack, info->id, blob_id, loc->offset, loc->len);
}

Result<void> BlobReader::read_group(const index::Index& index, uint32_t pack_number,
                                    std::span<const Wanted> group, const Check& check,
                                    const Sink& sink, Failures& failures, Buffers& buffers) {
  FL_CHECK(check());
  std::optional<index::PackInfo> info = index.pack(pack_number);
  if (!info) {
    for (const Wanted& w : group) failures.add({w.id}, missing_blob(w.id));
    return {};
  }
  Buffers::Lent<Bytes> pack(buffers.packs);
  if (info->tier != pack::Tier::Meta) {
    auto got = get_pack(store_, store::pack_key(info->tier, info->id), pack.bytes);
    if (!got) {
      // A read that the stop abandoned fails no file: the work ends here.
      if (got.error().has<control::Stopped>()) return fail(std::move(got).error());
      std::vector<Id16> ids;
      for (const Wanted& w : group) ids.push_back(w.id);
      failures.add(std::move(ids), fault_of_get(std::move(got).error()));
      return {};
    }
  }
  // The pack's records open on every worker, so a few packs held at once
  // keep them all busy.
  return in_parallel(group.size(), [&](size_t i) -> Result<void> {
    const Wanted& w = group[i];
    FL_CHECK(check());
    Buffers::Lent<Buffer> content(buffers.contents);
    Read<void> opened;
    if (info->tier != pack::Tier::Meta) {
      // The compressed record's room goes back before the blob is handed
      // on, so that a thread holds two buffers only while it decodes.
      opened = open_blob_into(pack.bytes, info->id, w.id, w.loc.offset, w.loc.len, content.bytes,
                              buffers.records);
    } else if (Read<Bytes> cached = read_cached_blob(info->id, w.id, w.loc.offset, w.loc.len)) {
      content.bytes.assign(*cached);
    } else {
      opened = std::unexpected(std::move(cached).error());
    }
    if (opened) {
      sink(w.id, content.bytes);
    } else {
      failures.add({w.id}, std::move(opened).error());
    }
    return {};
  });
}

Result<std::vector<LoadFailure>> BlobReader::group_by_pack(const index::Index& index,
                                                           std::span<const Id16> blob_ids,
                                                           const Check& check, const Sink& sink) {
  Failures failures;
  std::vector<std::pair<uint32_t, std::vector<Wanted>>> groups;
  std::unordered_map<uint32_t, size_t> group_of;  // pack number -> its place in groups
  for (const Id16& id : blob_ids) {
    if (std::optional<index::Loc> loc = index.get(id)) {
      auto [at, first] = group_of.try_emplace(loc->pack, groups.size());
      if (first) groups.push_back({loc->pack, {}});
      groups[at->second].second.push_back({id, *loc});
    } else {
      failures.add({id}, missing_blob(id));
    }
  }

  // Packs are read whole, so only a few are held at once whatever the count,
  // each into a buffer taken over from the pack before; blobs are opened
  // into buffers taken over the same way, one for each blob open at once.
  Buffers buffers;
  std::atomic<bool> stopped{false};
  std::mutex stop_mutex;
  std::optional<Error> stop;
  size_t next = 0;
  const control::Carried work;
  tbb::parallel_pipeline(
      kPacksHeld,
      tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& control) -> size_t {
                                       if (next == groups.size() || stopped.load()) control.stop();
                                       return next++;
                                     }) &
          tbb::make_filter<size_t, void>(tbb::filter_mode::parallel, [&](size_t i) {
            if (i >= groups.size() || stopped.load()) return;
            const control::Serving serving = work.serve();
            auto r = read_group(index, groups[i].first, groups[i].second, check, sink, failures,
                                buffers);
            if (r) return;
            std::lock_guard lock(stop_mutex);
            if (!stop) stop = std::move(r).error();
            stopped.store(true);
          }));
  if (stop) return fail(std::move(*stop));
  return failures.take();
}

Result<Bytes> BlobReader::load_blob(const index::Index& index, const Id16& blob_id,
                                    const Retry& retry) {
  Read<Bytes> first = fetch_blob(index, blob_id);
  if (first) return std::move(*first);
  ReadFault& fault = first.error();
  if (fault.kind == Kind::Failed) return fail(std::move(fault.error));
  if (fault.kind == Kind::Rotten) retry.mark_rotten(fault.pack);
  if (!retry.refresh()) return fail(std::move(fault.error));
  Read<Bytes> second = fetch_blob(index, blob_id);
  if (second) return std::move(*second);
  return fail(std::move(fault.error));
}

Result<std::vector<LoadFailure>> BlobReader::load_blobs(const index::Index& index,
                                                        std::span<const Id16> blob_ids,
                                                        const Check& check, const Sink& sink,
                                                        const Retry& retry) {
  std::vector<LoadFailure> first = FL_TRY(group_by_pack(index, blob_ids, check, sink));
  std::vector<LoadFailure> final_failures, to_retry;
  for (LoadFailure& f : first) {
    if (f.fault.kind == Kind::Failed) {
      final_failures.push_back(std::move(f));
      continue;
    }
    if (f.fault.kind == Kind::Rotten) retry.mark_rotten(f.fault.pack);
    to_retry.push_back(std::move(f));
  }
  if (!to_retry.empty() && retry.refresh()) {
    std::vector<Id16> again;
    for (const LoadFailure& f : to_retry) again.insert(again.end(), f.blobs.begin(), f.blobs.end());
    std::vector<LoadFailure> second = FL_TRY(group_by_pack(index, again, check, sink));
    std::unordered_set<Id16, IdHash> failed_again;
    for (const LoadFailure& f : second) failed_again.insert(f.blobs.begin(), f.blobs.end());
    for (LoadFailure& f : to_retry) {
      std::erase_if(f.blobs, [&](const Id16& id) { return !failed_again.contains(id); });
    }
    std::erase_if(to_retry, [](const LoadFailure& f) { return f.blobs.empty(); });
  }
  final_failures.insert(final_failures.end(), std::make_move_iterator(to_retry.begin()),
                        std::make_move_iterator(to_retry.end()));
  return final_failures;
}

Result<tree::Tree> BlobReader::load_tree_by(const index::Index& index, const Id16& tree_id) {
  Read<Bytes> bytes = fetch_blob(index, tree_id);
  if (!bytes) return fail(std::move(bytes.error().error));
  return tree::read_tree(*bytes);
}

Result<std::optional<tree::Tree>> BlobReader::tree_that_opens(const index::Index& index,
                                                              const Id16& tree_id) {
  if (!index.get(tree_id)) return std::optional<tree::Tree>();
  Read<Bytes> bytes = fetch_blob(index, tree_id);
  if (bytes) {
    auto decoded = tree::read_tree(*bytes);
    if (!decoded) return std::optional<tree::Tree>();
    return std::optional<tree::Tree>(std::move(*decoded));
  }
  ReadFault& fault = bytes.error();
  bool refused = store::find_refused(fault.error) != nullptr;
  if (fault.kind == Kind::Failed || (fault.kind == Kind::Missing && refused)) {
    return fail(std::move(fault.error));
  }
  return std::optional<tree::Tree>();
}

Result<TreeOrFault> BlobReader::tree_or_fault(const index::Index& index, const Id16& tree_id) {
  if (!index.get(tree_id)) return TreeFault{};
  Read<Bytes> bytes = fetch_blob(index, tree_id);
  if (bytes) {
    auto decoded = tree::read_tree(*bytes);
    if (!decoded) return TreeFault{decoded.error().message()};
    return std::move(*decoded);
  }
  ReadFault& fault = bytes.error();
  switch (fault.kind) {
    case Kind::Failed:
      return fail(std::move(fault.error));
    case Kind::Rotten:
      return TreeFault{fault.error.full()};
    case Kind::Missing:
      break;
  }
  if (!store::find_refused(fault.error)) return TreeFault{fault.error.full()};
  if (refused_status(fault.error) == 404) return TreeFault{};
  return fail(std::move(fault.error));
}

}  // namespace ferrolune::repo
