/*
 * Opens the hosted store by asking a new signer for the key prefix first, then moving both into an
 * HttpStore.
 */
#include "core/store/cloud_store.h"

#include "core/store/cloud_signer.h"
#include "core/store/s3_store.h"

namespace ferrolune::store::cloud {

Result<std::shared_ptr<Store>> open_cloud(std::string_view api, std::string_view device_token,
                                          bool moving_in, const ServiceSeams& service,
                                          http::Seams seams) {
  CloudSigner signer(api, std::string(device_token), service);
  auto prefix = signer.prefix();
  if (!prefix) {
    // The error has already been through reword_unauthorized once, in sign_batch with
    // kNotConnected; a waiting move rewords it with its own text.
    if (moving_in) return fail(reword_unauthorized(std::move(prefix.error()), kMoveUnfinished));
    return fail(std::move(prefix.error()));
  }
  return std::make_shared<http::HttpStore<CloudSigner>>(std::move(signer), std::move(*prefix),
                                                        http::kIoTimeout, http::kRetryBase, seams);
}

}  // namespace ferrolune::store::cloud
