// Reads, uploads and the storage clock of the HTTP store.
#include "core/store/http_store.h"

#include "core/store/http_answer.h"

namespace ferrolune::store::http {
namespace {

// Whether a successful answer's head is what a read of `key` asked for.
Result<void> judge_read(std::string_view key, const Head& head,
                        std::optional<HttpStoreCore::Range> range, uint64_t limit) {
  // A server may ignore the range and send the whole object with a 200. That serves only a range
  // from byte 0, where the object's first bytes are the ones wanted; the length checks still
  // apply.
  bool wanted = range ? head.status == 206 || (head.status == 200 && range->offset == 0)
                      : head.status == 200;
  if (!wanted) {
    return fail("fetching {}: storage answered with HTTP {}, which isn't what was asked for", key,
                head.status);
  }
  if (is_packed(head.header("content-encoding"))) {
    return fail(packed(fmt::format("fetching {}", key)));
  }
  if (range) {
    auto start = range_start(head.header("content-range"));
    // An answer whose start can't be told passes here; only a start that is known and differs is
    // refused.
    if (start && *start != range->offset) {
      return fail("fetching {}: storage sent bytes from {} when {} was asked for", key, *start,
                  range->offset);
    }
  }
  // Without a declared length nothing is refused yet: fetch_once counts the bytes that really
  // came.
  auto declared = head.declared_length();
  if (declared && *declared > limit) {
    return fail("fetching {}: storage is sending more than was asked for", key);
  }
  return {};
}

}  // namespace

HttpStoreCore::HttpStoreCore(std::string prefix, milliseconds io_timeout, milliseconds retry_base,
                             Seams seams)
    : prefix_(std::move(prefix)),
      retry_base_(retry_base),
      sleeper_(*seams.sleeper),
      clock_(*seams.clock),
      limits_(seams.limits),
      agent_([&] {
        // `seams` is this constructor's own copy, so setting the store's time-out in it doesn't
        // reach the caller's settings.
        seams.client.io_timeout = io_timeout;
        return seams.client;
      }()) {}

std::optional<int64_t> HttpStoreCore::clock_offset() const {
  int64_t offset = storage_clock_.load(std::memory_order_relaxed);
  if (offset == kNoClock) return std::nullopt;
  return offset;
}

// Stores this computer's time minus storage's: 1000 here against 970 there gives 30. An answer
// without a readable date leaves the last offset in place.
void HttpStoreCore::note_date(const Head& head) {
  auto date = head.header("date");
  if (!date || !is_printable(*date)) return;
  auto storage_time = http_date(*date);
  if (!storage_time) return;
  auto now = static_cast<int64_t>(clock_.unix_seconds());
  // A date centuries away that does not fit as an offset says nothing usable.
  int64_t offset = 0;
  // kNoClock is refused as an offset because clock_offset would take it for "no date seen yet".
  if (__builtin_sub_overflow(now, *storage_time, &offset) || offset == kNoClock) return;
  storage_clock_.store(offset, std::memory_order_relaxed);
}

Result<Bytes> HttpStoreCore::fetch(std::string_view key, std::optional<Range> range,
                                   const Sign& sign) {
  // Signing happens inside fetch_once, so each attempt goes out with a newly signed request.
  return retrying([&] { return fetch_once(key, range, sign); });
}

Result<Bytes> HttpStoreCore::fetch_once(std::string_view key, std::optional<Range> range,
                                        const Sign& sign) {
  uint64_t limit = range ? range->length : kMaxObject;
  if (limit > kMaxObject) {
    return fail("fetching {}: {} bytes is more than any object holds", key, limit);
  }
  if (range && range->length == 0) return Bytes{};  // "bytes=N-(N-1)" would ask for the whole object
  // The last byte, offset + length - 1, must fit in 64 bits: length 1 allows an offset of
  // UINT64_MAX, length 2 one less. A length of 0 would wrap this bound round to 0, so it has to be
  // dealt with first.
  if (range && range->offset > UINT64_MAX - range->length + 1) {
    return fail("fetching {}: {} bytes from {} is past the end of any object", key, range->length,
                range->offset);
  }
  Signed request = FL_TRY(sign());
  std::string context = fmt::format("fetching {}", key);

  Headers headers;
  if (range) {
    headers.emplace_back("range",
                         fmt::format("bytes={}-{}", range->offset, range->offset + range->length - 1));
  }
  // Runs inside send, once the head is in. One byte beyond the limit is kept so that a body that
  // is too long can be told from one that just fits: for 50 bytes asked, 51 are kept, and the size
  // check below refuses them. A head that judge_read refuses gets no body at all.
  auto plan = [&](const Head& head) -> uint64_t {
    if (head.status != 200 && head.status != 206) return error_body_limit(head);
    return judge_read(key, head, range, limit) ? limit + 1 : 0;
  };
  Answer answer = FL_TRY_CTX(context, agent_.send(Request{Method::Get, request.url, std::move(headers),
                                                          {}, plan}));
  // Noted before the status is judged, so an error answer sets the storage clock too.
  note_date(answer);
  if (answer.status != 200 && answer.status != 206) {
    return fail(failure(context, answer.status, error_text_of(answer)));
  }
  // The plan could only answer a bad head by keeping nothing; judging it again here gives the
  // caller the reason.
  FL_CHECK(judge_read(key, answer, range, limit));
  // send succeeds once the head has arrived, so a body that broke off shows only here. Without
  // this check its first part would be returned as the object.
  if (answer.body_failure) return fail(std::move(*answer.body_failure).context(context));
  if (answer.body.size() > limit) {
    return fail("fetching {}: storage sent more than was asked for", key);
  }
  return std::move(answer.body);
}

Result<void> HttpStoreCore::upload(std::string_view key, ByteView bytes, control::Control& control,
                                   const Sign& sign) {
  Signed request = FL_TRY(sign());
  WatchedBody body(bytes, control);
  // The result is held rather than unwrapped at once: a pause that ends the body early may come
  // back as a failed send, and the control must be asked before that error is passed on.
  auto answer = agent_.send(Request{Method::Put, request.url, request.headers, &body, error_body_limit});
  // Whatever storage said, a paused or stopped job's put is redone later.
  if (!control.running()) return fail(control::Stopped{});
  if (!answer) return fail(std::move(answer.error()).context(fmt::format("uploading {}", key)));
  if (answer->status == 200) return {};
  return fail(Unwell{fmt::format("uploading {}: HTTP {}: {}", key, answer->status,
                                 error_code(error_text_of(*answer)))});
}

}  // namespace ferrolune::store::http
