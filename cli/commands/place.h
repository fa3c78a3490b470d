// Where a backup lives, as `init` and `recover` are told: the store settings
// from `--local` or `--s3-config`, the app's hand-over on standard input and
// the account session it carries, and recover's place step, prepared before
// the words are read and run only once the key is known and checked.
// Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "core/records/frontend_input.h"
#include "core/records/settings.h"
#include "core/store/cloud_session.h"

namespace ferrolune::main {

inline constexpr std::string_view kSayWhere =
    "say where the backup lives with --local or --s3-config";

// The file --s3-config names, as `init --help` explains it: every key that
// store_from_flags reads, which of them may be left out, and an example with
// a cold bucket. Kept within 80 columns.
inline constexpr std::string_view kS3FileHelp =
    R"(S3 storage file (--s3-config):
  A JSON object. "hot" is the bucket that holds the backup. "cold", which
  may be left out, is a second bucket for files unchanged for 30 days and of
  1 MiB or more: they are kept there in the DEEP_ARCHIVE storage class, so
  restoring them waits for storage to bring them back first (hours).
  Each bucket has these keys, all required but "prefix":
    "endpoint"    storage's address with its scheme: "https://host[:port]"
    "region"      the region that requests are signed for
    "bucket"      the bucket's name; "" when the endpoint is the bucket's own
    "access_key"  the access key ID
    "secret_key"  the secret access key
    "prefix"      put before every object's name, default "": end it with
                  "/" to keep the backup in a folder of the bucket
  Keys not listed here are ignored, so check their spelling. Example:
    {
      "hot":  {"endpoint": "https://s3.example.com", "region": "eu-west-1",
               "bucket": "my-backup", "prefix": "laptop/",
               "access_key": "KEY-ID", "secret_key": "SECRET"},
      "cold": {"endpoint": "https://s3.example.com", "region": "eu-west-1",
               "bucket": "my-archive", "prefix": "laptop/",
               "access_key": "KEY-ID", "secret_key": "SECRET"}
    }
)";

Result<config::StoreConfig> store_from_flags(const std::optional<std::filesystem::path>& local,
                                             const std::optional<std::filesystem::path>& s3_config);

// Where `store` keeps the backup, for a sentence: "the folder {path}", "the
// bucket "{bucket}" at {host}" (storage at {host} where the endpoint is the
// bucket's own address), "the hosted storage at {host}".
std::string place_text(const config::StoreConfig& store);

// A failure met while looking at the place named, told in the words the
// agent uses for storage out of reach or refusing the keys; the keys are
// those of the S3 storage file named, when one is.
Error told_for_place(const Error& failure, const config::StoreConfig& store,
                     const std::optional<std::filesystem::path>& s3_config);

// All of standard input as a hand-over.
Result<records::Handover> read_handover();
// The hand-over's session at `api`, without a request; "sign in first"
// without one.
Result<store::cloud::Session> resume_session(std::string_view api,
                                             const records::Handover& handover);

// Recover's place step: keep the settings given, or take over a computer of
// the account and get this Mac's device token for it.
struct KeepPlace {
  config::StoreConfig store;
};
struct TakeOverPlace {
  store::cloud::Session session;
  std::string device_id;
  std::string api;
};
using Place = std::variant<KeepPlace, TakeOverPlace>;

config::StoreConfig keep_place(KeepPlace place);
Result<config::StoreConfig> take_over_place(TakeOverPlace place);
Result<config::StoreConfig> run_place(Place place);

}  // namespace ferrolune::main
