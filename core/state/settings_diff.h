// What differs between the settings the person accepted and config.json,
// setting by setting, in words: what a person reads before accepting the
// file or putting it back. Keys and tokens of the storage are never shown,
// only that they differ.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "core/records/settings.h"

namespace ferrolune::config {

// One line per setting whose value differs, in the order of the settings
// file: "`upload_limit_mbps`: you chose 10 Mbit/s; the file has 5 Mbit/s".
// Lists are compared as written, order included.
std::vector<std::string> differences(const Config& chosen, const Config& file);

// Where backups go, without the keys and tokens: "the folder /backup",
// "the bucket b (r) at https://s3.example, under p", ...
std::string place_of(const StoreConfig& store);

}  // namespace ferrolune::config
