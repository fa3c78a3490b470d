/*
 * Writes one request in two forms that must agree: the canonical text, which is hashed and signed,
 * and the URL, which carries the signature. `presign` draws the time, scope, headers and query
 * together, using the helpers to bring them into the sorted, encoded form the signing scheme
 * prescribes. The signing key is derived from the secret key by a chain of HMACs.
 */
#include "core/store/sigv4.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "core/crypto/sha256.h"

namespace ferrolune::store::sigv4 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// The signing day ("20130524") and moment ("20130524T000000Z").
struct SigningTime {
  std::string date;
  std::string stamp;
};

// Splits the count at UTC midnight: 1369357261 is 15849 days and 3661 seconds, giving "20130524"
// and "20130524T010101Z".
SigningTime signing_time(uint64_t unix_seconds) {
  using namespace std::chrono;
  sys_seconds t{seconds(unix_seconds)};
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  std::string date = fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()),
                                 static_cast<unsigned>(ymd.day()));
  std::string stamp = fmt::format("{}T{:02}{:02}{:02}Z", date, hms.hours().count(),
                                  hms.minutes().count(), hms.seconds().count());
  return {std::move(date), std::move(stamp)};
}

// The canonical headers ("name:value\n" each) and the signed-header list.
std::pair<std::string, std::string> canonical_headers(std::string_view host,
                                                      const Pairs& extra) {
  Pairs headers{{"host", std::string(host)}};
  for (const auto& [name, value] : extra) {
    headers.emplace_back(ascii::lowered(name), std::string(unicode::trim_white_space(value)));
  }
  // Sorted after lowering, since the order goes by lower-case name, and both texts follow it: host
  // "h" with an extra "X-B" of " 1 " gives "host:h\nx-b:1\n" and "host;x-b".
  std::sort(headers.begin(), headers.end());
  std::string lines, names;
  for (const auto& [name, value] : headers) {
    lines += fmt::format("{}:{}\n", name, value);
    if (!names.empty()) names += ';';
    names += name;
  }
  return {std::move(lines), std::move(names)};
}

std::string canonical_query(Pairs params) {
  // Encoding precedes sorting because the order is that of the encoded text. Slashes are encoded
  // too: "prefix" with "a/b" becomes "prefix=a%2Fb".
  for (auto& [name, value] : params) {
    name = uri_encode(name, false);
    value = uri_encode(value, false);
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string hex_sha256(std::string_view text) { return hex::encode(sha256::digest(as_bytes(text))); }

sha256::Digest hmac(ByteView key, std::string_view data) { return sha256::hmac(key, as_bytes(data)); }

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (plain) {
      out += c;
      continue;
    }
    // Made unsigned first, as a negative char would index outside the digits. Byte 0xC3 splits
    // into 12 and 3, hence "%C3".
    auto b = static_cast<unsigned char>(c);
    out += '%';
    out += hex::kUpperDigits[b >> 4];
    out += hex::kUpperDigits[b & 15];
  }
  return out;
}

std::string_view S3Target::host() const {
  std::string_view rest = endpoint;
  size_t scheme = rest.find("://");
  if (scheme == std::string_view::npos) return rest;
  rest.remove_prefix(scheme + 3);
  return rest.substr(0, rest.find("://"));
}

std::string S3Target::presign(std::string_view method, std::optional<std::string_view> key,
                              const Pairs& query, const Pairs& headers, uint32_t lifetime,
                              const platform::Clock& clock) const {
  // The clock is read once, so the scope's day and the stamp cannot fall on different sides of
  // midnight.
  SigningTime when = signing_time(clock.unix_seconds());
  std::string scope = fmt::format("{}/{}/s3/aws4_request", when.date, region);
  auto [header_lines, signed_headers] = canonical_headers(host(), headers);

  Pairs params{{"X-Amz-Algorithm", std::string(kAlgorithm)},
               {"X-Amz-Credential", fmt::format("{}/{}", access_key, scope)},
               {"X-Amz-Date", when.stamp},
               {"X-Amz-Expires", std::to_string(lifetime)},
               {"X-Amz-SignedHeaders", signed_headers}};
  params.insert(params.end(), query.begin(), query.end());
  std::string query_text = canonical_query(std::move(params));

  std::string path = bucket.empty() ? "" : "/" + bucket;
  // Bucket "b", prefix "p/" and key "x y" give "/b/p/x%20y".
  if (key) path += "/" + uri_encode(prefix + std::string(*key), true);
  if (path.empty()) path = "/";

  // Each header line already ends in a line break; the one added here makes the blank line that
  // the format needs.
  std::string request = fmt::format("{}\n{}\n{}\n{}\n{}\nUNSIGNED-PAYLOAD", method, path,
                                    query_text, header_lines, signed_headers);
  std::string to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, when.stamp, scope, hex_sha256(request));

  // Each result keys the next step, so the order is fixed and the last key holds for one day,
  // region and service.
  auto k_date = hmac(as_bytes("AWS4" + secret_key), when.date);
  auto k_region = hmac(k_date, region);
  auto k_service = hmac(k_region, "s3");
  auto k_signing = hmac(k_service, "aws4_request");
  std::string signature = hex::encode(hmac(k_signing, to_sign));
  // Path and query go out exactly as signed; encoding or sorting them anew would void the
  // signature.
  return fmt::format("{}{}?{}&X-Amz-Signature={}", endpoint, path, query_text, signature);
}

}  // namespace ferrolune::store::sigv4
