/*
 * Turns each kind of storage request into a presigned URL, the headers to send with it and the
 * method. sign picks the helper by the request's type, the helper asks target_for for the bucket,
 * and that bucket's presign signs with the shared clock and lifetime. Headers given to presign are
 * also returned, because the signature covers them.
 */
#include "core/store/direct_signer.h"

#include "base/base64.h"
#include "core/crypto/sha256.h"
#include "core/store/s3_answers.h"

namespace ferrolune::store::http {
namespace {

std::string_view method_text(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Post: return "POST";
  }
  return "GET";
}

}  // namespace

DirectSigner::DirectSigner(sigv4::S3Target hot, std::optional<sigv4::S3Target> cold,
                           const platform::Clock& clock)
    : hot_(std::move(hot)), cold_(std::move(cold)), clock_(clock) {}

const sigv4::S3Target& DirectSigner::target_for(std::string_view key) const {
  return cold_ && key.starts_with(kColdKeys) ? *cold_ : hot_;
}

std::optional<std::string> DirectSigner::list_prefix(std::string_view prefix) const {
  return target_for(prefix).prefix;
}

Result<Signed> DirectSigner::sign(const SignRequest& request) {
  return std::visit(
      [this](const auto& r) -> Signed {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, SignPut>) return put(r);
        if constexpr (std::is_same_v<R, SignGet>) return object(Method::Get, r.key);
        if constexpr (std::is_same_v<R, SignDelete>) return object(Method::Delete, r.key);
        if constexpr (std::is_same_v<R, SignList>) return list(r);
        if constexpr (std::is_same_v<R, SignThaw>) return thaw_request(r);
      },
      request);
}

Signed DirectSigner::object(Method method, std::string_view key) const {
  std::string url = target_for(key).presign(method_text(method), key, {}, {}, kUrlLifetime, clock_);
  return {std::move(url), {}, method};
}

Signed DirectSigner::put(const SignPut& r) const {
  // The size is not signed: the store sets the content length itself.
  sigv4::Pairs headers;
  // Added before presigning so that the signature covers it; S3 refuses a request whose signed
  // headers are missing or changed.
  if (cold_ && r.tier == pack::Tier::Cold) headers.emplace_back("x-amz-storage-class", "DEEP_ARCHIVE");
  std::string url = target_for(r.key).presign("PUT", r.key, {}, headers, kUrlLifetime, clock_);
  return {std::move(url), std::move(headers), Method::Put};
}

Signed DirectSigner::list(const SignList& r) const {
  const sigv4::S3Target& target = target_for(r.prefix);
  // presign gets no key here, so the bucket's prefix is joined by hand: with a bucket prefix "a/",
  // a listing of "packs/" asks for "a/packs/". object and put pass the bare key instead.
  sigv4::Pairs query{{"list-type", "2"}, {"prefix", target.prefix + std::string(r.prefix)}};
  if (r.token) query.emplace_back("continuation-token", std::string(*r.token));
  std::string url = target.presign("GET", std::nullopt, query, {}, kUrlLifetime, clock_);
  return {std::move(url), {}, Method::Get};
}

Signed DirectSigner::thaw_request(const SignThaw& r) const {
  // The checksum binds the URL to the one body the store sends with it.
  std::string checksum = base64::to_base64(sha256::digest(as_bytes(kRestoreBody)));
  sigv4::Pairs headers{{"x-amz-checksum-sha256", std::move(checksum)}};
  // S3 knows a restore by a query name without a value, hence the empty string beside "restore".
  std::string url =
      target_for(r.key).presign("POST", r.key, {{"restore", ""}}, headers, kUrlLifetime, clock_);
  return {std::move(url), std::move(headers), Method::Post};
}

}  // namespace ferrolune::store::http
