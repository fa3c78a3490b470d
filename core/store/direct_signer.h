// The signer of a backup kept in S3-compatible buckets of the user's own:
// every storage operation is presigned on this computer.
//
// Everything goes to the hot bucket, except that objects whose key begins
// with "packs/cold/" go to the cold bucket when one is configured, and are
// stored there in the DEEP_ARCHIVE class. A listing goes to the bucket its
// prefix chooses, so a listing of "packs/" lists the hot bucket only; its
// keys carry that bucket's prefix, which list_prefix names for the store to
// strip. Usage reports, instructions and thaws keep the signer defaults: the
// store sends the restore request itself.
//
// The signer never changes after it is built; sign may run on many threads
// at once. It does no input or output and cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/signer.h"
#include "core/store/sigv4.h"
#include "platform/clock.h"

namespace ferrolune::store::http {

// How long every presigned URL stays valid, in seconds.
inline constexpr uint32_t kUrlLifetime = 900;
// Keys under this go to the cold bucket, when there is one.
inline constexpr std::string_view kColdKeys = "packs/cold/";

class DirectSigner final : public Signer {
 public:
  // `clock` must outlive the signer.
  DirectSigner(sigv4::S3Target hot, std::optional<sigv4::S3Target> cold,
               const platform::Clock& clock = platform::system_clock());

  Result<Signed> sign(const SignRequest& request) override;
  // The prefix of the bucket that a listing of `prefix` goes to.
  std::optional<std::string> list_prefix(std::string_view prefix) const override;

  // The bucket for a key, or for a listing of a prefix.
  const sigv4::S3Target& target_for(std::string_view key) const;

 private:
  Signed put(const SignPut& r) const;
  Signed list(const SignList& r) const;
  Signed thaw_request(const SignThaw& r) const;
  Signed object(Method method, std::string_view key) const;

  sigv4::S3Target hot_;
  std::optional<sigv4::S3Target> cold_;
  const platform::Clock& clock_;
};

}  // namespace ferrolune::store::http
