#include "core/state/save.h"

#include <functional>

#include "base/error_kinds.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/state/guard.h"
#include "platform/read_file.h"

namespace ferrolune::config {
namespace fs = std::filesystem;

namespace {

// Reads config.json as an object, lets `edit` change it, and writes it back
// when `edit` says it changed something, all under the writers' lock. A
// missing file is the system's not-found failure here: only loads speak of
// set-up.
Result<void> edit_member(const Home& home, const std::function<bool(json::Value&)>& edit) {
  const SettingsWriteLock lock = FL_TRY(SettingsWriteLock::take(home));
  fs::path file = FL_TRY(config_path(home));
  Bytes bytes = FL_TRY(platform::read_file(file, platform::kNoCap));
  json::Value object = FL_TRY(
      json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  if (!object.is_object()) return fail("{} doesn't hold a JSON object", file.string());
  if (!edit(object)) return {};
  return write_atomic(as_bytes(json::write_pretty(object)), home);
}

}  // namespace

Result<void> save(const Config& config, const Home& home) {
  std::string text = FL_TRY(json::serialize_json_pretty(config));
  return write_atomic(as_bytes(text), home);
}

Result<void> save_with_chosen(const Config& config, const keys::Keys& keys, const Home& home) {
  Bytes before = FL_TRY(platform::read_file(FL_TRY(config_path(home)), platform::kNoCap));
  Result<void> saved = save(config, home);
  if (saved) saved = save_chosen(config, keys, home);
  if (saved) return {};
  // Also after a failed save, which may have failed past its rename. Best
  // effort: the failure to tell is the one above, and a put-back that fails
  // too leaves the change in config.json, where the guard holds it back.
  (void)write_atomic(before, home);
  return saved;
}

Result<void> set_words_confirmed(const Home& home) {
  return edit_member(home, [](json::Value& object) {
    auto member = object.find("words_confirmed");
    if (member == object.end() || !member->is_boolean() || member->get<bool>()) return false;
    object.erase(member);
    return true;
  });
}

Result<void> clear_moving_in(const Home& home) {
  return edit_member(home, [](json::Value& object) {
    object.erase("moving_in");
    return true;
  });
}

Result<void> finish_moving_in(const Config& config, repo::Repo& repo, const Home& home,
                              const MoveSeams& seams) {
  const auto* cloud = std::get_if<CloudStore>(&config.store);
  if (!config.moving_in || !cloud) return {};
  FL_CHECK(store::cloud::finish_inherit(cloud->api, cloud->device_token, repo.keys(), seams.service));
  std::vector<repo::Snapshot> snapshots = FL_TRY(repo.snapshots(false));
  FL_CHECK(seams.take_over ? seams.take_over(repo, snapshots) : repo.take_over(snapshots));
  return clear_moving_in(home);
}

}  // namespace ferrolune::config
