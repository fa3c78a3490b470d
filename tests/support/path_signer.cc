/*
 * Turns each kind of storage request into a plain URL and an HTTP method. bucket_for() picks the
 * bucket from the key or listing prefix, and sign() and list_prefix() both rely on it, so they
 * agree on where a key lives.
 */
#include "tests/support/path_signer.h"

#include <fmt/format.h>

#include "core/store/sigv4.h"

namespace ferrolune::testing {
namespace {

using store::http::Method;
using store::http::Signed;
using store::sigv4::uri_encode;

std::string object_url(const PathBucket& b, std::string_view key) {
  return fmt::format("{}/{}/{}", b.endpoint, b.bucket, uri_encode(b.prefix + std::string(key), true));
}

}  // namespace

const PathBucket& PathSigner::bucket_for(std::string_view key) const {
  // With a cold bucket, "packs/cold/ab" goes there; without one, everything goes to the hot
  // bucket. A listing of the shorter "packs/" asks the hot bucket.
  return cold_ && key.starts_with("packs/cold/") ? *cold_ : hot_;
}

std::optional<std::string> PathSigner::list_prefix(std::string_view prefix) const {
  return bucket_for(prefix).prefix;
}

Result<Signed> PathSigner::sign(const store::http::SignRequest& request) {
  using namespace store::http;
  if (auto* put = std::get_if<SignPut>(&request)) {
    return Signed{object_url(bucket_for(put->key), put->key), {}, Method::Put};
  }
  if (auto* get = std::get_if<SignGet>(&request)) {
    return Signed{object_url(bucket_for(get->key), get->key), {}, Method::Get};
  }
  if (auto* del = std::get_if<SignDelete>(&request)) {
    return Signed{object_url(bucket_for(del->key), del->key), {}, Method::Delete};
  }
  if (auto* thaw = std::get_if<SignThaw>(&request)) {
    return Signed{object_url(bucket_for(thaw->key), thaw->key) + "?restore", {}, Method::Post};
  }
  // The other kinds have returned by now; std::get would throw on anything but a listing.
  const auto& list = std::get<SignList>(request);
  const PathBucket& b = bucket_for(list.prefix);
  std::string url = fmt::format("{}/{}?list-type=2&prefix={}", b.endpoint, b.bucket,
                                uri_encode(b.prefix + std::string(list.prefix), false));
  // Present when a listing goes on from an earlier page; encoded because it stands in a query.
  if (list.token) url += "&continuation-token=" + uri_encode(*list.token, false);
  return Signed{std::move(url), {}, Method::Get};
}

}  // namespace ferrolune::testing
