// Arbitrary statuses and bodies through the reading of the account service's
// answers, then the answer value through every reader of its members: the
// sign reply, the sign-in outcome, the device list, the thaw word, the
// billing address and the recovery codes. Typed text goes through the
// address and code checks. Whatever reads must keep to its rules and read
// back the same once written out again; nothing may crash, hang or overflow.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_kinds.h"
#include "base/fixed.h"
#include "base/unicode.h"
#include "core/store/cloud_session.h"
#include "core/store/cloud_signer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;
using namespace ferrolune::store::cloud;

template <class T>
void round_trip(const json::Value& value) {
  auto read = json::deserialize_value<T>(value);
  if (!read) return;
  auto written = json::serialize_value(*read);
  check(written.has_value());
  auto again = json::deserialize_value<T>(*written);
  check(again.has_value() && *again == *read);
}

void members(const json::Value& value) {
  round_trip<Reply>(value);
  if (auto r = json::deserialize_value<Reply>(value); r && !r->signed_out.empty()) {
    auto request = signed_request(r->signed_out.front());
    check(!request || request->url == r->signed_out.front().url);
  }
  (void)verify_answer(value);
  (void)devices_answer(value);
  if (value.is_object() && value.contains("devices")) round_trip<std::vector<DeviceInfo>>(value.at("devices"));
  auto thaw = thaw_answer(value, "k");
  check(!thaw || text_member(value, "thaw") == (*thaw == store::Thaw::Ready ? "ready" : "pending"));
  if (auto url = text_member(value, "url"); url && is_payment_page(*url)) check(url->starts_with("https://"));
}

void typed(std::string_view text) {
  if (auto email = check_email(text)) {
    check(email->size() <= 254 && email->find('@') != std::string::npos && text.find(*email) != std::string::npos);
  }
  if (auto code = check_code(text)) check(code->size() == 6 || code->size() == 32 || code->size() == 23);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t status = size >= 2 ? static_cast<uint16_t>(100 + load_le16(data) % 500) : 200;
  std::string_view body(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 2),
                        size - std::min<size_t>(size, 2));
  store::http::Answer answer;
  answer.status = status;
  answer.body.assign(body.begin(), body.end());
  auto value = read_answer(answer);
  if (status == 200) {
    check(value.has_value());
    members(*value);
  } else {
    check(!value.has_value());
    const Error& e = value.error();
    bool refused = status >= 400 && status <= 499 && status != 429;
    check(e.is<store::Refused>() == refused && e.is<store::TooMuchToday>() == (status == 429) &&
          e.is<store::Unwell>() == (!refused && status != 429));
    check(!unicode::trim_white_space(e.message()).empty());
  }
  typed(body);
  return 0;
}
