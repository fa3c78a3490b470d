// The settings side's two uses of the hosted storage, kept in one place
// because the hosted storage itself (its signer, the key prefix the account
// service gives this device, and the last step of taking a backup over) is
// not built yet: until it is, both fail with "the hosted storage isn't
// built yet", and nothing is sent anywhere.
//
// When it lands, open_hosted_store makes the signer from `api` and
// `device_token`, asks for the prefix (one request), rewords a 401 refusal
// while a move waits (kMoveUnfinished), and puts the HTTP store over the
// signer with the prefix, kIoTimeout and kRetryBase; finish_hosted_move
// gives the service its proof, lists the snapshots and takes the backup
// over.
//
// Thread-safety: no state.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"
#include "core/store/store.h"

namespace ferrolune::config {

inline constexpr std::string_view kMoveUnfinished =
    "this Mac's move to its backup didn't finish, so nothing is being saved here. That happens "
    "after a week, or if another computer started taking the backup over. Run `ferrolune "
    "recover` to connect this computer again";

Result<std::shared_ptr<store::Store>> open_hosted_store(const CloudStore& cloud, bool moving_in);
Result<void> finish_hosted_move(const CloudStore& cloud, repo::Repo& repo);

}  // namespace ferrolune::config
