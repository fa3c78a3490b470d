/*
 * Turns the place a person names into store settings, and store settings back into words.
 * store_from_flags serves the local and S3 flags. For a hosted place, read_handover and
 * resume_session give the session that a TakeOverPlace carries, and run_place later trades it for
 * a device token. Nothing here writes the settings: they are returned to the caller.
 */
#include "cli/commands/place.h"

#include <fmt/format.h>

#include "agent/shared/failure_words.h"
#include "core/json/json_record.h"
#include "core/records/path_text.h"
#include "core/state/state_folder.h"
#include "core/store/http_client.h"
#include "platform/read_file.h"

namespace ferrolune::main {

Result<config::StoreConfig> store_from_flags(const std::optional<std::filesystem::path>& local,
                                             const std::optional<std::filesystem::path>& s3_config) {
  // Equal means both flags or neither, and each is refused with the same sentence. Past this line
  // exactly one is set, so `*s3_config` is valid once the local case has returned.
  if (local.has_value() == s3_config.has_value()) return fail(Error::text(std::string(kSayWhere)));
  if (local) return config::StoreConfig(config::LocalStore{*local, false});
  // The reader's line and column say where, the file's name which file.
  auto unreadable = [&](Error e) {
    return std::move(e).context(fmt::format(
        "the S3 storage file {} can't be used. `ferrolune init --help` shows what goes in it",
        records::path_text(*s3_config)));
  };
  Result<Bytes> text = platform::read_file(*s3_config, platform::kNoCap);
  if (!text) return fail(unreadable(text.error()));
  // The view points into `text`, which has to outlive the parsing.
  Result<config::S3File> file = json::deserialize_json<config::S3File>(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!file) return fail(unreadable(file.error()));
  return config::StoreConfig(config::S3Store{std::move(file->hot), std::move(file->cold)});
}

std::string place_text(const config::StoreConfig& store) {
  if (const auto* local = std::get_if<config::LocalStore>(&store)) {
    return "the folder " + records::path_text(local->path);
  }
  if (const auto* s3 = std::get_if<config::S3Store>(&store)) {
    const std::string host = store::http::host_and_port(s3->hot.endpoint);
    // An empty bucket name means that the endpoint is the bucket's own address, so there is no
    // name to quote.
    if (s3->hot.bucket.empty()) return "storage at " + host;
    return fmt::format("the bucket \"{}\" at {}", s3->hot.bucket, host);
  }
  // std::get relies on the hosted store being the one kind left after the two checks above. A new
  // kind of store needs its own branch before this, or it would throw here.
  return "the hosted storage at " +
         store::http::host_and_port(std::get<config::CloudStore>(store).api);
}

// The wording needs whole settings, but none may be written yet, so a default Config is filled
// with just the store being tried.
Error told_for_place(const Error& failure, const config::StoreConfig& store,
                     const std::optional<std::filesystem::path>& s3_config) {
  config::Config settings;
  settings.store = store;
  const config::Home home = config::real_home();
  return daemon::told_in_words({.error = failure, .settings = settings, .home = home,
                                .retried = false, .saving = false, .keys_file = s3_config});
}

// 0 is standard input's descriptor. Reading uses the input up, so a caller keeps the result and
// doesn't ask twice.
Result<records::Handover> read_handover() { return records::read_handover(0); }

Result<store::cloud::Session> resume_session(std::string_view api,
                                             const records::Handover& handover) {
  if (!handover.session) return fail("sign in first");
  return store::cloud::Session::resume(api, *handover.session);
}

config::StoreConfig keep_place(KeepPlace place) { return std::move(place.store); }

// The token is asked for before any settings are built, so a failure leaves the caller with no
// half-made store. The place is taken by value and used up: its address is moved into the result.
Result<config::StoreConfig> take_over_place(TakeOverPlace place) {
  std::string token = FL_TRY(place.session.inherit(place.device_id));
  return config::StoreConfig(config::CloudStore{std::move(place.api), std::move(token)});
}

// Only the take-over can fail. A third kind of Place would need a branch here, as std::get throws
// on a kind it doesn't hold.
Result<config::StoreConfig> run_place(Place place) {
  if (auto* keep = std::get_if<KeepPlace>(&place)) return keep_place(std::move(*keep));
  return take_over_place(std::move(std::get<TakeOverPlace>(place)));
}

}  // namespace ferrolune::main
