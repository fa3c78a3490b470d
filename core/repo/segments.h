// Index segments on their two ways into storage: put at once, or held in
// the state folder's "held-segments" folder and sent later.
//
//   put_segment          seals the packs and puts "index/{name}" under the
//                        meta tier, with a run control of its own: a job's
//                        pause, stop and pacing never hold back a segment.
//   hold_segment         seals the packs and writes them, durably, as
//                        held-segments/{name}; a held segment survives a
//                        crash and goes out with the next send.
//   send_held_segments   puts every held file named by 32 lower-case hex
//                        digits, re-sealed (so the stored bytes are fresh),
//                        and removes it once stored; a file that does not
//                        open with this key set is removed unsent; other
//                        names (temporaries among them) and files that
//                        cannot be read stay. The first failed put ends the
//                        send and leaves that file and the rest in place.
//                        No folder is nothing to send.
//   write_segment        a new segment for the packs, recorded locally only
//                        once it is in storage: the packs go into the local
//                        index (their places replacing older ones) and the
//                        name into the seen list. A failure after the put
//                        leaves a stored segment the next catch-up folds in.
//                        When the put fails and a state folder is given,
//                        the segment is held there under the same name, so
//                        packs already in storage are not stored again once
//                        it goes out; the put's failure is returned all the
//                        same.
//
// Thread-safety: sealing and putting take no lock; write_segment changes the
// seen list only under its lock. Two sends at once put the same
// bytes twice, which is harmless.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/locked.h"
#include "core/crypto/keys.h"
#include "core/index/index.h"
#include "core/index/seen_segments.h"
#include "core/index/segment_object.h"
#include "core/store/store.h"

namespace ferrolune::repo {

Result<void> put_segment(store::Store& store, const keys::Keys& keys, const std::string& name,
                         std::span<const index::SegmentPack> packs);

Result<void> hold_segment(const std::filesystem::path& state_folder, const keys::Keys& keys,
                          const std::string& name, std::span<const index::SegmentPack> packs);

Result<void> send_held_segments(const std::filesystem::path& state_folder, store::Store& store,
                                const keys::Keys& keys);

// Holds the segment, and puts it at once only when holding fails (the
// failure to hold is dropped).
Result<void> hold_or_put_segment(const std::filesystem::path& state_folder, store::Store& store,
                                 const keys::Keys& keys, const std::string& name,
                                 std::span<const index::SegmentPack> packs);

Result<void> write_segment(store::Store& store, const keys::Keys& keys, index::Index& index,
                           Locked<index::SeenSegments>& seen, std::span<const index::SegmentPack> packs,
                           const std::optional<std::filesystem::path>& hold_in = std::nullopt);

}  // namespace ferrolune::repo
