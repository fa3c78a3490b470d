// What an integrity check found, as the check fills it in and as the agent
// sends it in its `check` reply (a JSON value, keys in byte order). The
// front end reads the reply back with json::deserialize_value, taking the
// declared defaults, so that an older agent's report still reads. Writing
// cannot fail.
//
// Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_record.h"

namespace ferrolune::check {

// The result of an integrity check. The keys with defaults came later, so
// an older agent's report still reads.
struct CheckReport {
  uint64_t snapshots = 0;
  uint64_t blobs_referenced = 0;
  uint64_t missing_blobs = 0;
  uint64_t packs_total = 0;
  uint64_t packs_missing = 0;
  uint64_t packs_read = 0;
  uint64_t cold_read = 0;
  // A cold pack picked for reading was still being brought back.
  bool cold_pending = false;
  uint64_t blobs_verified = 0;
  std::vector<std::string> corrupt;     // one text per corrupt find
  std::vector<std::string> unreadable;  // one per thing that could not be read
  std::optional<std::string> rolled_back;  // why storage looks rolled back
  std::vector<std::string> vanished;    // one per thing gone from storage
  // The saved files and folders of this computer that have pieces in packs
  // found damaged, the first few in byte order, and how many there are.
  std::vector<std::string> damaged_files;
  std::optional<uint64_t> damaged_files_total;
  bool operator==(const CheckReport&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using C = CheckReport;
    return record<C>("CheckReport", field("snapshots", &C::snapshots, required),
                     field("blobs_referenced", &C::blobs_referenced, required),
                     field("missing_blobs", &C::missing_blobs, required),
                     field("packs_total", &C::packs_total, required),
                     field("packs_missing", &C::packs_missing, required),
                     field("packs_read", &C::packs_read, required),
                     field("cold_read", &C::cold_read, defaulted),
                     field("cold_pending", &C::cold_pending, defaulted),
                     field("blobs_verified", &C::blobs_verified, required),
                     field("corrupt", &C::corrupt, required),
                     field("unreadable", &C::unreadable, defaulted),
                     field("rolled_back", &C::rolled_back, defaulted),
                     field("vanished", &C::vanished, defaulted),
                     field("damaged_files", &C::damaged_files, defaulted, omit_empty),
                     field("damaged_files_total", &C::damaged_files_total, defaulted, omit_none));
  }
};

}  // namespace ferrolune::check
