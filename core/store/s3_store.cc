/*
 * Turns the settings of one or two buckets into signing targets, puts these into a signer, and the
 * signer under an HTTP store.
 */
#include "core/store/s3_store.h"

#include "core/store/http_store.h"

namespace ferrolune::store::http {

sigv4::S3Target s3_target(const S3Settings& settings) {
  std::string_view endpoint = settings.endpoint;
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return {std::string(endpoint), settings.region,     settings.bucket,
          settings.access_key,   settings.secret_key, settings.prefix};
}

DirectSigner s3_signer(const S3Settings& hot, const std::optional<S3Settings>& cold,
                       const platform::Clock& clock) {
  std::optional<sigv4::S3Target> cold_target;
  if (cold) cold_target = s3_target(*cold);
  return DirectSigner(s3_target(hot), std::move(cold_target), clock);
}

std::shared_ptr<Store> open_s3(const S3Settings& hot, const std::optional<S3Settings>& cold) {
  return std::make_shared<HttpStore<DirectSigner>>(s3_signer(hot, cold), hot.prefix, kIoTimeout,
                                                   kRetryBase);
}

}  // namespace ferrolune::store::http
