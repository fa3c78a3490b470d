// The behaviour every store implementation owes its callers, as one suite of
// tests that each implementation registers with a harness of its own.
//
// Register at namespace scope of a test program:
//   const bool registered = ferrolune::testing::register_store_contract(
//       "LocalStore", [] { return std::make_unique<MyHarness>(); });
// Each case gets a fresh harness. Cases a kind cannot support (no discard
// setting, no notion of a missing location) are skipped when the harness
// gives nothing for them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/store/store.h"

namespace ferrolune::testing {

class StoreHarness {
 public:
  virtual ~StoreHarness() = default;

  // A store that starts empty; the same one on every call.
  virtual std::shared_ptr<store::Store> store() = 0;
  // Places an object of `size` bytes without sending them (a sparse file,
  // say); used for the size limit.
  virtual void plant(const std::string& key, uint64_t size) = 0;
  // A range past the end fails with store::Refused 416 (true), or comes back
  // short (false).
  virtual bool refuses_short_ranges() const = 0;
  // Listings come sorted by the bytes of the key.
  virtual bool lists_sorted() const = 0;
  // A put cut short leaves the old object or none (false for a test server
  // that writes uploads into place as they arrive, which no real storage
  // does); the cases that cut puts short are skipped without it.
  virtual bool keeps_objects_whole() const { return true; }

  // A store of this kind whose location is missing, with the outermost text
  // of a failed put, get and list.
  struct Unreachable {
    std::shared_ptr<store::Store> store;
    std::string put_message, get_message, list_message;
  };
  virtual std::optional<Unreachable> unreachable() { return std::nullopt; }
  // A store over the same objects that discards the data of hot and cold packs.
  virtual std::shared_ptr<store::Store> discarding() { return nullptr; }
  // Leaves what an interrupted put of `key` leaves behind; false when the
  // kind leaves nothing.
  virtual bool plant_interrupted(const std::string&) { return false; }
};

using HarnessMaker = std::function<std::unique_ptr<StoreHarness>()>;

// Registers every contract case as the test "<name>.<case>".
bool register_store_contract(const std::string& name, HarnessMaker make);

}  // namespace ferrolune::testing
