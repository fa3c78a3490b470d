// The store of every backup kept on the network: S3-compatible buckets of the
// user's own and the hosted storage. It does not know how requests are
// authorised: its signer turns each operation into a ready request (a URL
// carrying its own authorisation, plus headers), and the store sends it with
// its own HTTP agent and judges the answer.
//
// Contract, beyond the store interface's:
//   - whole and ranged reads and every page of a listing are tried at most
//     6 times, waiting the retry base times 2, 4, 8, 16 and 32 between
//     attempts, and never again once a failure carries store::Refused (a 4xx
//     other than 408 and 429; a missing object is Refused 404);
//   - uploads, deletes and thaws are tried once: their callers retry;
//   - a call whose work stops ends with control::Stopped, and is neither
//     waited out nor tried again (core/control/serving.h);
//   - an upload whose run control is paused or stopped while it goes out
//     fails with control::Stopped, whatever storage answered; any status but
//     200 fails it with store::Unwell, never store::Refused;
//   - answers packed in any encoding but identity are refused with
//     store::Unwell (nothing asks for them);
//   - a ranged read gives what storage sent, which may be shorter than asked
//     near the object's end; a read never holds more than it asked for;
//   - every read or listing answer with a readable "date" sets the storage
//     clock that clock_offset() reports;
//   - listed keys lose the key prefix of the bucket that served the listing:
//     the signer's, when it names one, else the store's own. A listing is
//     bounded in entries, key bytes and pages, and fails at once when storage
//     sends a page it sent before.
//
// Thread-safety: every operation may run on many threads at once. The store
// takes no lock of its own; the agent's pool has its own, and the storage
// clock is a relaxed atomic where the last answer wins. The signer is shared
// by all threads and must be thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_kinds.h"
#include "core/control/serving.h"
#include "core/store/http_client.h"
#include "core/store/s3_answers.h"
#include "core/store/signer.h"
#include "core/store/store.h"
#include "platform/clock.h"
#include "platform/sleeper.h"

namespace ferrolune::store::http {

using std::chrono::milliseconds;

// What a listing may gather before it is judged endless: more than this
// computer could ever have written.
struct ListLimits {
  uint64_t entries = 4'194'304;
  uint64_t key_bytes = 268'435'456;
  uint64_t tokens = 4'195;  // continuation tokens followed
};

// What tests replace; production keeps the defaults.
struct Seams {
  const platform::Sleeper* sleeper = &platform::system_sleeper();  // retry waits
  const platform::Clock* clock = &platform::system_clock();        // the storage clock
  ListLimits limits;
  ClientSettings client;  // its I/O time-out is the store's
};

// The most of a listing page that is read.
inline constexpr uint64_t kLargestPage = 16'777'216;

// Sends the restore request that thaws an object of the cold storage class,
// to a URL and with headers signed for it: Ready when the object was restored
// already, Pending when a restore started or is under way.
Result<Thaw> send_restore(Client& agent, std::string_view url, const Headers& headers,
                          std::string_view key);

// The part of the store that does not depend on the signer: one attempt of
// each operation, given a way to sign it, and the retry rule.
class HttpStoreCore {
 public:
  using Sign = std::function<Result<Signed>()>;
  using SignPage = std::function<Result<Signed>(std::optional<std::string_view> token)>;
  struct Range {
    uint64_t offset = 0, length = 0;
  };
  static constexpr int kAttempts = 6;

  HttpStoreCore(std::string prefix, milliseconds io_timeout, milliseconds retry_base, Seams seams);

  const std::string& prefix() const { return prefix_; }
  Client& agent() { return agent_; }

  // Makes attempts until one succeeds, one is refused, the sixth fails, or
  // the work they serve stops.
  template <class Attempt>
  auto retrying(Attempt&& attempt) -> decltype(attempt()) {
    for (int n = 0;; ++n) {
      auto result = attempt();
      if (result || n + 1 == kAttempts || find_refused(result.error()) ||
          result.error().template has<control::Stopped>()) {
        return result;
      }
      if (!control::sleep_unless_stopped(sleeper_, retry_base_ * (int64_t{2} << n))) {
        return fail(control::Stopped{});
      }
    }
  }

  Result<Bytes> fetch(std::string_view key, std::optional<Range> range, const Sign& sign);
  Result<void> upload(std::string_view key, ByteView bytes, control::Control& control,
                      const Sign& sign);
  // Every page, each by attempts; listed keys lose `strip` where they have it.
  Result<std::vector<ObjectInfo>> list(std::string_view prefix, std::string_view strip,
                                       const SignPage& sign);
  Result<void> remove(std::string_view key, const Sign& sign);
  // Whether the object can be read now (true), or is in cold storage and must
  // be restored first (false).
  Result<bool> readable(std::string_view key, const Sign& sign);
  std::optional<int64_t> clock_offset() const;

 private:
  Result<Bytes> fetch_once(std::string_view key, std::optional<Range> range, const Sign& sign);
  Result<ListPage> page_once(std::string_view prefix, const Signed& page);
  void note_date(const Head& head);

  static constexpr int64_t kNoClock = std::numeric_limits<int64_t>::min();

  const std::string prefix_;
  const milliseconds retry_base_;
  const platform::Sleeper& sleeper_;
  const platform::Clock& clock_;
  const ListLimits limits_;
  Client agent_;
  std::atomic<int64_t> storage_clock_{kNoClock};  // this computer's clock minus storage's
};

template <std::derived_from<Signer> S>
class HttpStore final : public Store {
 public:
  HttpStore(S signer, std::string prefix, milliseconds io_timeout, milliseconds retry_base,
            Seams seams = {})
      : signer_(std::move(signer)), core_(std::move(prefix), io_timeout, retry_base, seams) {}

  S& signer() { return signer_; }
  const std::string& prefix() const { return core_.prefix(); }

  Result<void> put(std::string_view key, ByteView bytes, pack::Tier tier,
                   control::Control& control) override {
    return core_.upload(key, bytes, control,
                        [&] { return signer_.sign(SignPut{tier, bytes.size(), key}); });
  }
  Result<Bytes> get(std::string_view key) override {
    return core_.fetch(key, std::nullopt, [&] { return signer_.sign(SignGet{key}); });
  }
  Result<Bytes> get_range(std::string_view key, uint64_t offset, uint64_t length) override {
    return core_.fetch(key, HttpStoreCore::Range{offset, length},
                       [&] { return signer_.sign(SignGet{key}); });
  }
  Result<std::vector<ObjectInfo>> list(std::string_view prefix) override {
    std::string strip = signer_.list_prefix(prefix).value_or(core_.prefix());
    return core_.list(prefix, strip, [&](std::optional<std::string_view> token) {
      return signer_.sign(SignList{prefix, token});
    });
  }
  Result<void> remove(std::string_view key) override {
    return core_.remove(key, [&] { return signer_.sign(SignDelete{key}); });
  }
  Result<void> report_usage(uint64_t stored_bytes) override {
    return signer_.report_usage(stored_bytes);
  }
  Result<Thaw> thaw(std::string_view key) override {
    bool readable = FL_TRY(core_.readable(key, [&] { return signer_.sign(SignGet{key}); }));
    if (readable) return Thaw::Ready;
    ThawAnswer handled = FL_TRY(signer_.thaw(key));
    if (handled) return *handled;
    Signed restore = FL_TRY(signer_.sign(SignThaw{key}));
    return send_restore(core_.agent(), restore.url, restore.headers, key);
  }
  std::optional<int64_t> clock_offset() override { return core_.clock_offset(); }
  WaitWatch* waits() override { return &core_.agent().waits(); }
  void on_instruction(InstructionHandler handler) override {
    signer_.on_instruction(std::move(handler));
  }

 private:
  S signer_;
  HttpStoreCore core_;
};

}  // namespace ferrolune::store::http
