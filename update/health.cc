/*
 * Proves that a version can work with the settings, key and notes on this computer, and runs that
 * same proof in another version's executable. The checks go from settings to key to notes, since
 * each needs what the one before gave, and the first failure ends them.
 */
#include "update/health.h"

#include <algorithm>
#include <system_error>

#include "base/state_names.h"
#include "core/repo/notes.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "platform/deadline_run.h"

namespace ferrolune::update {
namespace {

constexpr std::string_view kProbe = "ferrolune";
constexpr std::string_view kKind = "health";

}  // namespace

Result<void> health(const config::Home& home) {
  if (!home) return fail("{}", config::kNoHome);
  const std::filesystem::path folder = FL_TRY(config::app_support_dir(home));
  std::error_code ec;
  if (!std::filesystem::exists(FL_TRY(config::config_path(home)), ec)) return {};
  FL_CHECK(config::load(home));
  const keys::Keys keys = FL_TRY(keychain::load_keys(home));
  const ByteView probe(reinterpret_cast<const uint8_t*>(kProbe.data()), kProbe.size());
  // A round trip under a kind of its own tests the key without reading or changing stored data.
  const Bytes opened = FL_TRY(keys.open(kKind, keys.seal(kKind, probe)));
  if (!std::ranges::equal(opened, probe)) return fail("sealing doesn't come back the same");
  if (std::filesystem::exists(folder / names::note::kComputer, ec) &&
      repo::read_note(folder, names::note::kComputer, keys).empty()) {
    // An empty text counts as not opening.
    return fail("this computer's own notes won't open");
  }
  return {};
}

Result<void> run_health(const std::filesystem::path& exe, std::chrono::nanoseconds limit) {
  const std::string args[] = {"health"};
  auto ran = platform::run_with_deadline(exe, args, limit);
  // A timeout also arrives as an error, so it must be told apart before the general failure to
  // start.
  if (!ran && os_code(ran.error()) == ETIMEDOUT) return fail("its own check didn't finish");
  if (!ran) return fail(Error::text("it wouldn't start").caused_by(ran.error()));
  if (ran->status != 0) return fail("its own check failed");
  return {};
}

}  // namespace ferrolune::update
