// The store of the settings' kind "s3": the HTTP store over the direct signer
// of the hot bucket and, when configured, the cold one, keyed under the hot
// bucket's prefix, with the I/O time-out and retry base of every network
// store. Nothing is sent to storage when it is made.
//
// Pure function; thread-safe. The store is shared by reference count.
#pragma once

#include <memory>
#include <optional>

#include "core/store/s3_open.h"
#include "core/store/store.h"

namespace ferrolune::store::http {

std::shared_ptr<Store> open_s3(const S3Settings& hot, const std::optional<S3Settings>& cold);

}  // namespace ferrolune::store::http
