// Reading what S3-compatible storage (and the hosted storage, which answers
// the same way) sends back: ListObjectsV2 listing pages, the error document
// of a failed request, and the dates of its answers. Also the fixed body of
// the restore request that thaws an object of the cold storage class.
//
// A listing page is read as XML and held to the limits of a page (1000
// entries, 1024-byte keys, 4096-byte continuation tokens); anything else is
// refused with a plain error, which the store retries like any failure that
// may pass. `failure` is the one place where an unexpected HTTP status
// becomes store::Refused (a 4xx other than 408 and 429, never retried) or
// store::Unwell. Dates never fail: an unreadable one is none.
//
// Pure functions without state; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/store/store.h"

namespace ferrolune::store::http {

// The body of every restore request: a restored copy kept for 7 days,
// fetched at the Bulk retrieval tier. The direct signer signs its checksum,
// so the sender must send exactly these bytes.
inline constexpr std::string_view kRestoreBody =
    "<RestoreRequest><Days>7</Days><GlacierJobParameters><Tier>Bulk</Tier>"
    "</GlacierJobParameters></RestoreRequest>";

// What a refusal for a skewed clock turns into: the user can mend it, and
// retrying then succeeds.
inline constexpr std::string_view kClockMessage =
    "storage turned this computer down because its clock is wrong. Turn on automatic date and "
    "time (`timedatectl set-ntp true`), and backups will carry on by themselves";

// The most of a failed answer's body that is ever read.
inline constexpr size_t kErrorBodyLimit = 16'384;

// Limits of one listing page.
inline constexpr size_t kPageEntries = 1000;
inline constexpr size_t kLongestKey = 1024;
inline constexpr size_t kLongestToken = 4096;

// One page of a listing.
struct ListPage {
  // In the order of the text; keys still carry the store's own prefix.
  std::vector<ObjectInfo> entries;
  // The continuation token of the next page; none on the last page.
  std::optional<std::string> next;
  bool operator==(const ListPage&) const = default;
};

// Reads one ListObjectsV2 answer.
Result<ListPage> parse_list(std::string_view text);

// The text between the first `open` and the next `close` after it, found by
// plain byte search; none when either is missing. Error documents are read
// this way because their body may be cut at kErrorBodyLimit, or not be XML
// at all when a proxy answered.
std::optional<std::string_view> tag_text(std::string_view text, std::string_view open,
                                         std::string_view close);

// Whether an answer is packed: it has a content-encoding other than exactly
// "identity". Nothing here asks for packed answers, so none is read.
bool is_packed(std::optional<std::string_view> content_encoding);

// The readable part of a failed answer's body: empty when the answer is
// packed, otherwise what `read_body` gives (asked for at most
// kErrorBodyLimit bytes; it gives what came before any read failure) as
// UTF-8 text with invalid sequences replaced.
std::string error_text(std::optional<std::string_view> content_encoding,
                       const std::function<std::string(size_t limit)>& read_body);

// The error for an answer of an unexpected status: "{context}: HTTP
// {status}: {code}" with storage's error code ("unknown" when its text has
// none), as store::Refused for a 4xx other than 408 and 429 and as
// store::Unwell otherwise; store::Unwell with kClockMessage alone when
// storage refused this computer's clock.
Error failure(std::string_view context, uint16_t status, std::string_view text);

// Whether the first refusal of the chain is one `failure` made of S3's
// answer that the bucket itself isn't there (its code NoSuchBucket).
bool no_such_bucket(const Error& error);

// The unix seconds of an HTTP "date" header ("Sun, 06 Nov 1994 08:49:37
// GMT"), taken as UTC; none when a word is missing or a number unreadable.
// The fields are not range-checked.
std::optional<int64_t> http_date(std::string_view text);

// The unix seconds of a listing's LastModified ("2009-10-12T17:50:30.000Z");
// none when it is unreadable, names no valid month or day, or lies before
// 1970.
std::optional<int64_t> listing_time(std::string_view text);

// The unix seconds at the start of a day of the proleptic Gregorian
// calendar. Days past the month's end carry into the next month. None when
// the result does not fit in 64 bits.
std::optional<int64_t> days_from_civil(int64_t year, int64_t month, int64_t day);

}  // namespace ferrolune::store::http
