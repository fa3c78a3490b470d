// Small judgements of an HTTP answer shared by every operation of the HTTP
// store: how much of a failed answer's body to read, its text and storage's
// error code, whether a header is printable text, where a partial answer's
// content range starts, and the failure of an answer packed in an encoding
// nobody asked for.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/store/http_client.h"

namespace ferrolune::store::http {

// Printable ASCII (bytes 32 to 126) and tab only.
bool is_printable(std::string_view text);

// Where a content-range header says the bytes sent start: "bytes 10-19/100"
// gives 10 (the number after "bytes " up to the first "-", with an optional
// leading "+"). None for anything else ("bytes */100" included).
std::optional<uint64_t> range_start(std::optional<std::string_view> content_range);

// How much of a failed answer's body to keep: none when it is packed, else
// as much as an error text is ever read.
uint64_t error_body_limit(const Head& head);

// The readable part of a failed answer's body, from what was kept of it.
std::string error_text_of(const Answer& answer);

// Storage's error code in an error text, or "unknown".
std::string error_code(std::string_view text);

// store::Unwell: "<context>: storage packed its answer, which nothing asked for".
Error packed(std::string_view context);

}  // namespace ferrolune::store::http
