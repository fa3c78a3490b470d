/*
 * Puts the kept copy of an earlier version back in place of the running one and keeps the update
 * state in step with it, or makes such a copy of the installed app. Both jobs go through a
 * KeptCopy built afresh from the Update, which lends its folder, notes and lock. Going back swaps
 * the files first, then settles the notes, and announces the result last. The two refusing forms
 * take their target from the good note and differ only in how long the refusal lasts.
 */
#include "update/going_back.h"

#include "base/state_names.h"
#include "core/json/json_record.h"
#include "platform/notifier.h"

namespace ferrolune::update {

// The closures and the lock refer to `update` itself, so the KeptCopy must not outlive it.
KeptCopy kept_copy_of(Update& update) {
  Records records{
      .read_note = [&update](std::string_view name) { return update.read_note(name); },
      .write_note = [&update](std::string_view name,
                              std::string_view text) { return update.write_note(name, text); },
      .remove_note = [&update](std::string_view name) { (void)update.remove_note(name); },
      .version_of = [](const std::filesystem::path& bundle) -> std::optional<std::string> {
        auto app = AppInfo::read(bundle);
        if (!app) return std::nullopt;
        return app->version;
      },
  };
  return KeptCopy(update.folder(), std::move(records), update.copy_lock);
}

void keep_copy(Update& update) {
  if (!update.app()) return;
  auto kept = kept_copy_of(update).keep(update.app()->path, update.app()->version);
  // A failed copy isn't returned to the caller, only stored here; a later success clears it.
  update.set_keep_problem(kept ? std::nullopt : std::optional<std::string>(kept.error().full()));
}

Result<WentBack> go_back(Update& update, std::string_view from, std::string_view to,
                         std::string_view why, uint64_t now, std::optional<uint64_t> until) {
  if (!update.app()) return fail("this isn't running from an app");
  const WentBack record{std::string(from), std::string(to), std::string(why), now};
  FL_CHECK(kept_copy_of(update).put_back(update.app()->path, to, [&]() -> Result<void> {
    // Runs only once the swap has held, still under the copy lock. The refusal comes first, so if
    // writing the note then fails, the version given up is already refused, while the trial stays
    // as it was.
    FL_CHECK(update.refuse(from, until));
    FL_CHECK(update.write_note(kWentBackNote, FL_TRY(json::serialize_json(record))));
    (void)update.remove_note(kTrialNote);
    update.set_trial(std::nullopt);
    update.set_went_back(record);
    return {};
  }));
  // Reached only when the swap and its notes all succeeded, and after the copy lock is released.
  post_went_back(update);
  return record;
}

namespace {

Result<WentBack> back_to_good(Update& update, std::string_view why, uint64_t now,
                              std::optional<uint64_t> until) {
  auto good = update.read_note(kGoodNote);
  if (!good) return fail("no earlier version is on record");
  return go_back(update, update.running_version(), *good, why, now, until);
}

}  // namespace

Result<WentBack> go_back_refusing(Update& update, std::string_view why, uint64_t now) {
  return back_to_good(update, why, now, std::nullopt);
}

Result<WentBack> go_back_refusing_for_a_while(Update& update, std::string_view why, uint64_t now) {
  // With `now` at 1'000'000 the refusal runs until 1'604'800.
  return back_to_good(update, why, now, now + kRefusedForAWhile);
}

void post_went_back(const Update& update) {
  platform::FileNotifier(update.folder().parent_path() / names::kAnnouncements).post(kWentBackPost);
}

}  // namespace ferrolune::update
