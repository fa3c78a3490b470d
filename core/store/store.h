// The store interface: a flat space of objects named by text keys.
//
// Keys are UTF-8 texts with "/" between parts and no leading "/". A store may
// keep its objects under a prefix of its own; keys passed to or returned by
// the interface never hold it. Contract of every implementation:
//   put      replaces the object whole; afterwards get and list see it. The
//            bytes go out in pieces paced by the run control; a job paused or
//            stopped meanwhile ends the put with control::Stopped. A failed
//            put leaves the old object or none, never part of the new one,
//            except where a store's last step only makes the put durable
//            (the local folder's folder sync): when that step fails, the new
//            object is already whole in place.
//   get      the whole object; a missing one fails with store::Refused 404.
//            No object exceeds kMaxObject bytes, and none larger is read.
//   get_range  `length` bytes from `offset`; a length over kMaxObject fails.
//   list     every object whose key begins with the prefix (plain text
//            comparison), never the store's own temporaries.
//   remove   deletes the object; a missing object is success.
// The last six operations have defaults that most stores keep.
//
// Stores are shared by std::shared_ptr, and every operation may be called
// from several threads at once; implementations guard their own state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/tier.h"
#include "core/control/control.h"
#include "core/store/wait_watch.h"

namespace ferrolune::store {

// The largest object the system writes, and so the largest any store reads.
inline constexpr uint64_t kMaxObject = 134'217'728;

struct ObjectInfo {
  std::string key;                  // without the store's own prefix
  uint64_t size = 0;                // bytes
  std::optional<int64_t> modified;  // unix seconds, when the store reports one
  bool operator==(const ObjectInfo&) const = default;
};

// Whether an object can be read now or is being restored from cold storage.
enum class Thaw : uint8_t { Ready = 0, Pending = 1 };

// Receives each signed instruction (its text as storage sent it).
using InstructionHandler = std::function<void(std::string)>;

class Store {
 public:
  virtual ~Store() = default;

  // `tier` is the object's storage class: a pack's own tier, Meta otherwise.
  virtual Result<void> put(std::string_view key, ByteView bytes, pack::Tier tier,
                           control::Control& control) = 0;
  virtual Result<Bytes> get(std::string_view key) = 0;
  virtual Result<Bytes> get_range(std::string_view key, uint64_t offset, uint64_t length) = 0;
  virtual Result<std::vector<ObjectInfo>> list(std::string_view prefix) = 0;
  virtual Result<void> remove(std::string_view key) = 0;

  // Tells the provider how many bytes this backup holds. Default: nothing.
  virtual Result<void> report_usage(uint64_t stored_bytes);
  // Whether new objects may be written now. Default: yes.
  virtual Result<bool> ready_to_write();
  // Makes sure the object can be read, starting a restore from cold storage
  // when it cannot. Default: Ready.
  virtual Result<Thaw> thaw(std::string_view key);
  // This computer's clock minus the storage's, in seconds, from the storage's
  // last answer; none without a clock or before any answer. Default: none.
  virtual std::optional<int64_t> clock_offset();
  // Registers the receiver of signed instructions. Default: the handler is
  // dropped at once and never called.
  virtual void on_instruction(InstructionHandler handler);
  // What tells whether storage has stopped answering while calls wait on it;
  // none for a store that waits on nothing remote. Default: none.
  virtual WaitWatch* waits();
};

// The key of a pack: "packs/<tier name>/<first two hex digits>/<32 hex digits>".
std::string pack_key(pack::Tier tier, const Id16& id);
// The pack id in a key's last part (the whole key without a "/"): 32 hex
// digits of either case; none for anything else. The rest is not checked.
std::optional<Id16> pack_id_from_key(std::string_view key);

}  // namespace ferrolune::store
