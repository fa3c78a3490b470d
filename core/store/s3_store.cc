#include "core/store/s3_store.h"

#include "core/store/http_store.h"

namespace ferrolune::store::http {

std::shared_ptr<Store> open_s3(const S3Settings& hot, const std::optional<S3Settings>& cold) {
  return std::make_shared<HttpStore<DirectSigner>>(s3_signer(hot, cold), hot.prefix, kIoTimeout,
                                                   kRetryBase);
}

}  // namespace ferrolune::store::http
