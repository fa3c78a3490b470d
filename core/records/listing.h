// The request and reply of `ls`: one folder as a snapshot saved it.
//
// Contract: `path`, `seq` and `snapshot` are the request line's typed keys
// (command.h: of the right type or the request fails, a path's exact bytes
// taken from its `path_base64` twin); `time` is lenient (anything but a
// whole non-negative number reads as not given), as the agent has always
// taken it. The front end sends `path`, `seq` and `snapshot`, an absent one
// as null, and never `time`. Every reply key reads leniently except
// `entries`: a reply without a list of objects there is no listing.
//
// Plain values; thread-safe as values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_record.h"

namespace ferrolune::records {

// The folder `path` (without one, the snapshot's first backed-up folder) as
// the snapshot `seq` (narrowed by the id prefix `snapshot`) saved it;
// without a number, as this computer's newest at or before `time` (unix
// seconds) saved it, or as the newest.
struct LsRequest {
  std::optional<std::string> path;
  std::optional<uint64_t> seq;
  std::optional<std::string> snapshot;
  std::optional<uint64_t> time;

  bool operator==(const LsRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using R = LsRequest;
    return record<R>("LsRequest", field("path", &R::path, none), field("seq", &R::seq, none),
                     field("snapshot", &R::snapshot, none),
                     lenient("time", &R::time, omit_none));
  }
};

// One entry of a listed folder: `name` with bad UTF-8 replaced, and its
// exact bytes in `name_base64` when it isn't UTF-8. A symbolic link has its
// target in `target` the same way (and `target_base64`); other entries have
// none, as has every entry of an older agent's reply.
struct LsEntry {
  bool dir = false;
  int64_t mtime_ns = 0;
  std::string name;
  std::optional<std::string> name_base64;
  uint64_t size = 0;
  std::optional<std::string> target = std::nullopt;
  std::optional<std::string> target_base64 = std::nullopt;

  bool operator==(const LsEntry&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using E = LsEntry;
    return record<E>("LsEntry", lenient("dir", &E::dir), lenient("mtime_ns", &E::mtime_ns),
                     lenient("name", &E::name),
                     lenient("name_base64", &E::name_base64, omit_none),
                     lenient("size", &E::size), lenient("target", &E::target, omit_none),
                     lenient("target_base64", &E::target_base64, omit_none))
        .object_only();
  }
};

// The folder's entries in tree order, the folder listed, the snapshot's
// backed-up folders and its number.
struct LsReply {
  std::vector<LsEntry> entries;
  std::string path;
  std::vector<std::string> roots;
  uint64_t seq = 0;

  static constexpr auto json_form() {
    using namespace json;
    using R = LsReply;
    return record<R>("LsReply", field("entries", &R::entries, required),
                     lenient("path", &R::path), lenient("roots", &R::roots),
                     lenient("seq", &R::seq))
        .object_only();
  }
};

}  // namespace ferrolune::records
