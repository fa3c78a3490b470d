// The store of the settings' kind "cloud": a backup kept in the hosted
// storage, every request of which the account service signs.
//
// open_cloud makes the signer from the settings' `api` and `device_token`,
// asks the service for the device's key prefix (one "/v1/sign" with an empty
// batch), and puts the HTTP store over the signer, keyed under that prefix,
// with the I/O time-out and retry base of every network store. When asking
// fails, the opening fails with that failure; while a move of a backup onto
// this computer waits (`moving_in`), a 401 says that the move didn't finish.
//
// Thread-safety: the function keeps no state; the store is shared by
// reference count and may serve many threads at once.
#pragma once

#include <memory>
#include <string_view>

#include "core/store/cloud_service.h"
#include "core/store/http_store.h"
#include "core/store/store.h"

namespace ferrolune::store::cloud {

Result<std::shared_ptr<Store>> open_cloud(std::string_view api, std::string_view device_token,
                                          bool moving_in, const ServiceSeams& service = {},
                                          http::Seams seams = {});

}  // namespace ferrolune::store::cloud
