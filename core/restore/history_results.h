// The answers to the two questions about the backup's past: which versions of
// one path were saved (FileHistory) and which saved names match a search
// (Found). The agent sends each as its whole `versions` or `search` reply, a
// JSON value whose keys come out sorted; the front end reads the reply back,
// or builds the record itself, and prints it as compact text in declaration
// order.
//
// Writing cannot fail. Reading skips unknown keys and applies the defaults
// below; `others` is left out when empty in every form. Times are unix
// seconds; a modification time is signed nanoseconds, negative before 1970.
// Plain values; thread-safe as values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_record.h"

namespace ferrolune::history {

// Another computer whose snapshots share the storage and were not looked
// through.
struct OtherComputer {
  std::string host;
  std::string at;  // its newest snapshot, as the front end's --at option takes it
  bool operator==(const OtherComputer&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<OtherComputer>("OtherComputer",
                                 field("host", &OtherComputer::host, required),
                                 field("at", &OtherComputer::at, required));
  }
};

// One saved version of a path. `purge_on` is none when the version stays for
// good. `dir` marks a folder saved at the path, which a file there may have
// replaced, or been replaced by; written only when set.
struct Version {
  uint64_t seq = 0;
  uint64_t time = 0;
  uint64_t last_seen = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool current = false;
  std::optional<uint64_t> purge_on;
  bool dir = false;
  bool operator==(const Version&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Version>("Version", field("seq", &Version::seq, required),
                           field("time", &Version::time, required),
                           field("last_seen", &Version::last_seen, required),
                           field("size", &Version::size, required),
                           field("mtime_ns", &Version::mtime_ns, required),
                           field("current", &Version::current, required),
                           field("purge_on", &Version::purge_on, none),
                           field("dir", &Version::dir, defaulted, omit_false));
  }
};

// The saved versions of one path.
struct FileHistory {
  std::vector<Version> versions;
  bool deleted = false;  // gone from this computer
  bool left = false;     // still here, no longer backed up
  bool away = false;     // on a drive that is not plugged in
  std::optional<uint64_t> purge_on;
  std::vector<OtherComputer> others;
  // The file kept changing while the agent's last pass read it, so the
  // newest copy is an older one; only the agent knows, and an older agent
  // never says.
  bool kept_changing = false;
  bool operator==(const FileHistory&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<FileHistory>(
        "FileHistory", field("versions", &FileHistory::versions, required),
        field("deleted", &FileHistory::deleted, required),
        field("left", &FileHistory::left, defaulted), field("away", &FileHistory::away, defaulted),
        field("purge_on", &FileHistory::purge_on, none),
        field("others", &FileHistory::others, defaulted, omit_empty),
        field("kept_changing", &FileHistory::kept_changing, defaulted, omit_false));
  }
};

// One match of a search. `path` is the saved path; written, a name that is
// not UTF-8 comes out with U+FFFD in place of its bad bytes, so that it
// still makes a reply, and `path_base64` then carries its exact bytes.
// `kind_changed` marks a hit from an older snapshot whose path holds the
// other kind now (a folder where the file was, or a file where the folder
// was); written only when set.
struct Hit {
  std::string path;
  bool dir = false;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t seq = 0;
  uint64_t time = 0;
  bool deleted = false;
  bool left = false;
  bool away = false;
  bool kind_changed = false;
  std::optional<std::string> path_base64 = std::nullopt;
  bool operator==(const Hit&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Hit>("Hit", field("path", &Hit::path, required),
                       field("dir", &Hit::dir, required), field("size", &Hit::size, required),
                       field("mtime_ns", &Hit::mtime_ns, required),
                       field("seq", &Hit::seq, required), field("time", &Hit::time, required),
                       field("deleted", &Hit::deleted, required),
                       field("left", &Hit::left, defaulted), field("away", &Hit::away, defaulted),
                       field("kind_changed", &Hit::kind_changed, defaulted, omit_false),
                       field("path_base64", &Hit::path_base64, defaulted, omit_none));
  }
};

// The result of one search: the best `hits` (at most the search's limit) of
// `total` matches.
struct Found {
  std::vector<Hit> hits;
  uint64_t total = 0;
  uint64_t folders_read = 0;
  uint64_t folders_unread = 0;  // matches may be missing from these
  std::vector<OtherComputer> others;
  bool operator==(const Found&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Found>("Found", field("hits", &Found::hits, required),
                         field("total", &Found::total, required),
                         field("folders_read", &Found::folders_read, required),
                         field("folders_unread", &Found::folders_unread, required),
                         field("others", &Found::others, defaulted, omit_empty));
  }
};

}  // namespace ferrolune::history
