/*
 * Decides whether the bundle now at the app's path may take over from the running process, and has
 * the earlier one put back when it may not. new_version_present notices the change by stamp, and
 * try_new_version checks, then asks for a restart or goes back. Tried is the caller's memory
 * between attempts: it learns of a failure through failed() and is asked through may_try.
 */
#include "update/switch.h"

#include "update/codesign.h"
#include "update/going_back.h"
#include "update/health.h"

namespace ferrolune::update {
namespace {

// No operating system stops a changed bundle from running here, so the
// program checks the new bundle itself before it runs anything of it.
Result<void> signed_as_the_maker(const std::filesystem::path& app, const std::filesystem::path& exe) {
  // The team id's form is checked first because the id is put into both requirement texts. App and
  // agent carry different identifiers, so each needs a check of its own.
  const auto& maker = codesign::built_in_maker();
  if (!codesign::team_id_is_well_formed(maker.team_id) ||
      !codesign::check_static(app, codesign::requirement_text(maker.team_id, codesign::kAppIdentifier)) ||
      !codesign::check_static(exe,
                              codesign::requirement_text(maker.team_id, codesign::kAgentIdentifier))) {
    return fail("it isn't signed as Ferrolune");
  }
  return {};
}

SwitchOutcome failed(std::string message) {
  return SwitchOutcome{SwitchOutcome::Kind::Failed, "", std::nullopt, std::move(message)};
}

}  // namespace

bool new_version_present(const Update& update) {
  if (!update.exe()) return false;
  auto now_there = stamp_of(*update.exe());
  // With no file at the path there is nothing to try yet. With no stamp from the start, a file
  // found there counts as new.
  if (!now_there) return false;
  auto started_from = update.stamp();
  return !started_from || *started_from != *now_there;
}

SwitchOutcome try_new_version(Update& update, uint64_t now, std::chrono::nanoseconds health_limit) {
  if (!update.app() || !update.exe()) return failed("this isn't running from an app");
  // app was read when the state was loaded, so app.version is still the running version; fresh
  // describes the bundle that lies there now.
  const AppInfo& app = *update.app();
  auto fresh = AppInfo::read(app.path);
  const std::string version = fresh ? fresh->version : "the new version";

  Result<void> checked = signed_as_the_maker(app.path, *update.exe());
  // The health check runs the new executable, so it must come after the signature check. checked
  // keeps the first failure, whose text becomes the reason for going back.
  if (checked) checked = run_health(*update.exe(), health_limit);
  if (checked) return SwitchOutcome{SwitchOutcome::Kind::Restart, version, std::nullopt, ""};

  auto went = go_back(update, version, app.version, checked.error().full(), now, std::nullopt);
  if (went) {
    // The file now in place becomes the one to compare with; otherwise new_version_present would
    // report the restored file as new.
    update.set_stamp(stamp_of(*update.exe()));
    keep_copy(update);
    return SwitchOutcome{SwitchOutcome::Kind::WentBack, "", *went, ""};
  }
  std::string message =
      "A new version of Ferrolune didn't work on this computer and couldn't be undone: " +
      went.error().full() +
      ". This computer is still being backed up. Download Ferrolune again to put it right.";
  update.set_undone_note(message);
  return failed(std::move(message));
}

bool Tried::may_try(const std::optional<Stamp>& now_there,
                    std::chrono::steady_clock::time_point now) const {
  // After a failure at 10:00 the same file is held back at 10:20, with 40 minutes left by
  // wait_left, and may be tried from 11:00 on. A file with another stamp may be tried at once.
  if (!last_ || !now_there || *now_there != last_->stamp) return true;
  return now - last_->at >= kRetryFailedSwitchAfter;
}

std::optional<std::chrono::steady_clock::duration> Tried::wait_left(
    std::chrono::steady_clock::time_point now) const {
  if (!last_ || now - last_->at >= kRetryFailedSwitchAfter) return std::nullopt;
  return kRetryFailedSwitchAfter - (now - last_->at);
}

}  // namespace ferrolune::update
