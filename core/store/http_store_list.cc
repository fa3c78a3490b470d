// Listing, deleting and thawing of the HTTP store.
#include <unordered_set>

#include "base/utf8.h"
#include "core/store/http_answer.h"
#include "core/store/http_store.h"

namespace ferrolune::store::http {
namespace {

// A listing as it is gathered, page by page, held to what this computer
// could ever have written.
class Gathering {
 public:
  // Keeps views of both strings and a reference to the limits, so all three must outlive the
  // gathering.
  Gathering(std::string_view prefix, std::string_view strip, const ListLimits& limits)
      : prefix_(prefix), strip_(strip), limits_(limits) {}

  Result<void> add(std::vector<ObjectInfo> entries) {
    for (auto& entry : entries) {
      // Stripped before it is counted, so the byte limit applies to the keys as the caller gets
      // them.
      if (entry.key.starts_with(strip_)) entry.key.erase(0, strip_.size());
      key_bytes_ += entry.key.size();
      // Asked before the entry is added: with a limit of 2 entries the third one fails the
      // listing, and exactly 2 pass.
      if (result_.size() >= limits_.entries || key_bytes_ > limits_.key_bytes) {
        return fail("listing {}: storage listed more than this computer could have written", prefix_);
      }
      result_.push_back(std::move(entry));
    }
    return {};
  }
  // Takes the token of the next page, unless storage lists without end.
  Result<void> follow(const std::string& token) {
    // The first page needs no token, so a limit of N tokens allows N + 1 pages.
    if (tokens_.size() >= limits_.tokens) {
      return fail("listing {}: storage listed more pages than this computer could have written",
                  prefix_);
    }
    // Every token followed is remembered, so a loop of any length is caught: after A, B, A the
    // listing ends before A is asked for a second time.
    if (!tokens_.insert(token).second) {
      return fail("listing {}: storage sent a page it had sent before", prefix_);
    }
    return {};
  }
  std::vector<ObjectInfo> take() { return std::move(result_); }

 private:
  std::string_view prefix_, strip_;
  const ListLimits& limits_;
  std::vector<ObjectInfo> result_;
  uint64_t key_bytes_ = 0;
  std::unordered_set<std::string> tokens_;
};

}  // namespace

Result<std::vector<ObjectInfo>> HttpStoreCore::list(std::string_view prefix, std::string_view strip,
                                                    const SignPage& sign) {
  Gathering gathering(prefix, strip, limits_);
  std::optional<std::string> token;
  for (;;) {
    // Only the request is retried, and each page has its own count of attempts. Entries are added
    // after an attempt has succeeded, so a failed one leaves nothing behind and earlier pages
    // aren't fetched again.
    ListPage page = FL_TRY(retrying([&]() -> Result<ListPage> {
      Signed request = FL_TRY(sign(token));
      return page_once(prefix, request);
    }));
    FL_CHECK(gathering.add(std::move(page.entries)));
    if (!page.next) return gathering.take();
    // follow has to read the token before the next line moves it away.
    FL_CHECK(gathering.follow(*page.next));
    token = std::move(page.next);
  }
}

// One attempt at one page, already signed; `prefix` serves only the error texts.
Result<ListPage> HttpStoreCore::page_once(std::string_view prefix, const Signed& request) {
  std::string context = fmt::format("listing {}", prefix);
  auto plan = [](const Head& head) -> uint64_t {
    if (head.status != 200) return error_body_limit(head);
    // As in fetch_once, one byte over the limit shows that a page is too long. A packed page keeps
    // nothing, since it is refused below whatever it holds.
    return is_packed(head.header("content-encoding")) ? 0 : kLargestPage + 1;
  };
  Answer answer = FL_TRY_CTX(context, agent_.send(Request{Method::Get, request.url, {}, {}, plan}));
  note_date(answer);
  if (answer.status != 200) return fail(failure(context, answer.status, error_text_of(answer)));
  if (is_packed(answer.header("content-encoding"))) return fail(packed(context));
  // A page that broke off must not reach the parser, where its missing entries could pass for the
  // end of the list.
  if (answer.body_failure) return fail(std::move(*answer.body_failure));
  if (answer.body.size() > kLargestPage) {
    return fail("storage sent a listing page longer than {} bytes", kLargestPage);
  }
  // `text` is a view into the answer's body, which must stay in place until the page is parsed.
  std::string_view text = as_text(answer.body);
  if (!utf8::valid(text)) return fail("storage sent a listing page that isn't UTF-8 text");
  return parse_list(text);
}

// Tried once. Because 404 counts as success, a caller may repeat a delete whose answer was lost:
// the second try finds the object gone and succeeds.
Result<void> HttpStoreCore::remove(std::string_view key, const Sign& sign) {
  Signed request = FL_TRY(sign());
  Answer answer = FL_TRY_CTX(fmt::format("deleting {}", key),
                             agent_.send(Request{Method::Delete, request.url, {}, {}, error_body_limit}));
  // An object that is already gone counts as deleted.
  if (answer.status == 200 || answer.status == 204 || answer.status == 404) return {};
  return fail(Unwell{fmt::format("deleting {}: HTTP {}: {}", key, answer.status,
                                 error_code(error_text_of(answer)))});
}

// Asks for the object's first byte with an ordinary read and judges by the answer. HttpStore::thaw
// goes on to a restore only when this gives false.
Result<bool> HttpStoreCore::readable(std::string_view key, const Sign& sign) {
  Signed request = FL_TRY(sign());
  std::string context = fmt::format("checking {}", key);
  // The one byte asked for is read too, so that the connection stays usable.
  auto plan = [](const Head& head) -> uint64_t {
    return head.status > 299 ? error_body_limit(head) : 1;
  };
  Answer answer = FL_TRY_CTX(
      context, agent_.send(Request{Method::Get, request.url, {{"range", "bytes=0-0"}}, {}, plan}));
  // A 200 means the range was ignored. The transfer is cut after one byte if more comes, but the
  // object has still proved readable.
  if (answer.status == 200 || answer.status == 206) return true;
  // For statuses up to 299 the plan kept at most one byte, so there is no error text to look for.
  std::string text = answer.status > 299 ? error_text_of(answer) : std::string();
  // S3's answer for an object of an archive class that has not been restored.
  if (answer.status == 403 && tag_text(text, "<Code>", "</Code>") == "InvalidObjectState") {
    return false;
  }
  return fail(failure(context, answer.status, text));
}

// Sends the URL and headers just as they were signed, with a fixed body and no retry. A status
// that is neither Ready nor Pending becomes an error with storage's own text.
Result<Thaw> send_restore(Client& agent, std::string_view url, const Headers& headers,
                          std::string_view key) {
  std::string context = fmt::format("thawing {}", key);
  Answer answer = FL_TRY_CTX(context, agent.send(Request{Method::Post, std::string(url), headers,
                                                         as_bytes(kRestoreBody), error_body_limit}));
  if (answer.status == 200) return Thaw::Ready;  // restored already
  // A restore started, or one is under way.
  if (answer.status == 202 || answer.status == 409) return Thaw::Pending;
  return fail(failure(context, answer.status, error_text_of(answer)));
}

}  // namespace ferrolune::store::http
