/*
 * Checks how text answers from S3-style storage are turned into values: listing pages into entries
 * and a continuation token, two date formats into seconds since 1970, and failed responses into
 * typed errors. Small builders wrap fragments in a listing document, and tables of cases run them
 * through the parser, with accepted values set beside refused ones at the limits. The error tests
 * separate lasting refusals from trouble that may pass, and check how much of an error body is
 * read. No network is used; bodies are literal strings or come from small reader functions.
 */
#include "core/store/s3_answers.h"

#include <gtest/gtest.h>

#include "base/error_kinds.h"

namespace ferrolune::store::http {
namespace {

// Inserts its arguments without escaping them, so a caller can put references or broken markup
// into a key, or a size that is no number.
std::string entry(std::string_view key, std::string_view size = "1",
                  std::string_view extra = "") {
  return fmt::format("<Contents><Key>{}</Key><Size>{}</Size>{}</Contents>", key, size, extra);
}

std::string page(std::string_view body) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">{}</ListBucketResult>",
      body);
}

// Names run from k0 to k(n-1), so the last key tells how many entries there were.
std::string entries(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += entry(fmt::format("k{}", i));
  return out;
}

TEST(ParseList, ReadsARealisticPage) {
  // Elements the parser has no use for, such as Owner and StorageClass, are mixed in and must be
  // passed over, as must the comment and the white space between elements.
  std::string text = page(
      "<Name>bucket</Name><Prefix>b/</Prefix><KeyCount>3</KeyCount><MaxKeys>1000</MaxKeys>"
      "<IsTruncated>true</IsTruncated>\n"
      "<Contents><Key>b/config</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>"
      "<ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>434234</Size>"
      "<Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a</ID>"
      "<DisplayName>someone</DisplayName></Owner><StorageClass>STANDARD</StorageClass></Contents>\r\n"
      "<Contents><Key>b/a &amp; b&lt;c&gt;&apos;&quot;</Key><Size>+12</Size></Contents>"
      "<!-- a comment --><Contents>\n  <Key><![CDATA[b/x<y>&z]]></Key>\n"
      "  <Size>0</Size><LastModified>1969-12-31T23:59:59Z</LastModified></Contents>"
      "<Contents><Key>b/caf&#xE9;&#32;&#10;</Key><Size>18446744073709551615</Size></Contents>"
      "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>");
  auto got = parse_list(text);
  ASSERT_TRUE(got) << got.error().full();
  // References are decoded and CDATA is taken literally. The encoded space and line feed at the
  // end of the fourth key are kept, not trimmed. A size may have a plus sign and may reach 2^64 -
  // 1, the largest 64-bit value. A time before 1970 is left out without losing its entry.
  ListPage want{{{"b/config", 434234, 1255369830},
                 {"b/a & b<c>'\"", 12, std::nullopt},
                 {"b/x<y>&z", 0, std::nullopt},
                 {"b/caf\xC3\xA9 \n", 18446744073709551615u, std::nullopt}},
                "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM="};
  EXPECT_EQ(*got, want);
}

TEST(ParseList, EndOfListing) {
  struct Case {
    std::string body;
    std::optional<std::string> next;
  };
  // The longest token accepted; the refusals below use one of 4097 bytes.
  std::string token4096(4096, 't');
  for (const Case& c : {
           Case{"", std::nullopt},
           Case{"<IsTruncated>false</IsTruncated>", std::nullopt},
           // Only "true" continues; a token on a last page is dropped.
           Case{"<IsTruncated>True</IsTruncated><NextContinuationToken>t</NextContinuationToken>",
                std::nullopt},
           Case{"<IsTruncated>false</IsTruncated><NextContinuationToken>t</NextContinuationToken>",
                std::nullopt},
           Case{"<NextContinuationToken>a&amp;b</NextContinuationToken><IsTruncated>true</IsTruncated>",
                "a&b"},
           Case{"<IsTruncated>true</IsTruncated><NextContinuationToken>" + token4096 +
                    "</NextContinuationToken>",
                token4096},
       }) {
    // The entry comes before the tested fields on each page, so a listing that ends must still
    // return it.
    auto got = parse_list(page(entry("k") + c.body));
    ASSERT_TRUE(got) << c.body << ": " << got.error().full();
    EXPECT_EQ(got->next, c.next) << c.body;
    EXPECT_EQ(got->entries.size(), 1u);
  }
}

TEST(ParseList, KeepsToTheLimitsOfAPage) {
  auto full = parse_list(page(entries(kPageEntries)));
  ASSERT_TRUE(full) << full.error().full();
  EXPECT_EQ(full->entries.size(), kPageEntries);
  // A full page ends at k999, so it holds 1000 entries, counting from k0.
  EXPECT_EQ(full->entries.back().key, "k999");

  // Key lengths count once references are decoded.
  auto longest = parse_list(page(entry(std::string(kLongestKey - 1, 'k') + "&lt;")));
  ASSERT_TRUE(longest) << longest.error().full();
  // The key's text is three bytes over the limit as written, since "&lt;" takes four bytes, but
  // decodes to exactly kLongestKey.
  EXPECT_EQ(longest->entries[0].key.size(), kLongestKey);
}

// The message of each refusal, and the cause beneath it where one matters.
TEST(ParseList, Refusals) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  constexpr std::string_view kElse = "storage answered a listing with something else";
  constexpr std::string_view kNoName = "storage's listing has an entry with no name or size";
  constexpr std::string_view kBadSize = "storage's listing has a bad size";
  // One byte longer than the longest token accepted above.
  std::string too_long_token =
      "<IsTruncated>true</IsTruncated><NextContinuationToken>" + std::string(4097, 't') +
      "</NextContinuationToken>";
  // The kElse cases are not one well-formed listing: wrong root, cut short, a second root,
  // repeated or nested fields, or a reference XML does not allow. "&#0;" names no legal character,
  // and "&nbsp;" is an HTML name that XML does not predefine. "&#x41;" decodes to one letter,
  // which puts a key of kLongestKey bytes one over. 18446744073709551616 is 2^64, one more than a
  // 64-bit size can hold.
  for (const Case& c : {
           Case{"", kElse},
           Case{"<html><body>Service Unavailable</body></html>", kElse},
           Case{"<Error><Code>NoSuchBucket</Code></Error>", kElse},
           // Cut short: the entries before the cut do not count.
           Case{"<ListBucketResult>" + entry("k"), kElse},
           Case{page(entry("k")) + "<ListBucketResult/>", kElse},
           Case{page("<Contents><Key>a</Key><Key>b</Key><Size>1</Size></Contents>"), kElse},
           Case{page("<Contents><Key><b>a</b></Key><Size>1</Size></Contents>"), kElse},
           Case{page("<IsTruncated>true</IsTruncated><IsTruncated>true</IsTruncated>"), kElse},
           Case{page(entry("a&#0;b")), kElse},
           Case{page(entry("a&nbsp;b")), kElse},
           Case{page(entry("a & b")), kElse},
           Case{page("<Contents><Key>k</Key></Contents>"), kNoName},
           Case{page("<Contents><Size>1</Size></Contents>"), kNoName},
           // An entry's own fault comes before the count of entries.
           Case{page(entries(kPageEntries) + "<Contents><Key>k</Key></Contents>"), kNoName},
           Case{page(entries(kPageEntries + 1)),
                "storage's listing has more on one page than a page holds"},
           Case{page(entry(std::string(kLongestKey, 'k') + "&#x41;")),
                "storage's listing has a name longer than any key"},
           Case{page(entry("k", "-1")), kBadSize},
           Case{page(entry("k", "12 ")), kBadSize},
           Case{page(entry("k", "")), kBadSize},
           Case{page(entry("k", "+")), kBadSize},
           Case{page(entry("k", "18446744073709551616")), kBadSize},
           Case{page(entry("k") + "<IsTruncated>true</IsTruncated>"),
                "storage's listing was cut short with no way to continue it"},
           Case{page(entry("k") + too_long_token),
                "storage's listing goes on from a token longer than any it gives"},
       }) {
    auto got = parse_list(c.text);
    ASSERT_FALSE(got) << c.text.substr(0, 300);
    EXPECT_EQ(got.error().message(), c.message) << c.text.substr(0, 300);
    // A malformed answer must not pass for storage turning the request down; Refused is kept for
    // certain HTTP statuses.
    EXPECT_FALSE(got.error().has<Refused>());
  }
}

TEST(ParseList, SaysWhyTheAnswerIsNotAListing) {
  auto got = parse_list(page("<Contents><Key>k</Size></Contents>"));
  ASSERT_FALSE(got);
  // The offset counts from zero to the start of the wrong closing tag: 39 bytes of XML declaration
  // with its line feed, 66 of the root tag, and 16 of "<Contents><Key>k". Any change to the text
  // in page() moves it.
  EXPECT_EQ(got.error().full(),
            "storage answered a listing with something else: the XML is malformed at byte 121: "
            "<Key> is closed by </Size>");
}

struct DateCase {
  std::string_view text;
  std::optional<int64_t> want;
};

// Takes the parser as a function pointer, so both date formats share one loop; a failing case
// prints its input.
void expect_dates(std::optional<int64_t> (*read)(std::string_view),
                  std::initializer_list<DateCase> cases) {
  for (const DateCase& c : cases) EXPECT_EQ(read(c.text), c.want) << c.text;
}

TEST(ListingTime, Table) {
  using Case = DateCase;
  // Days are checked against 1 to 31 but not against the month, so 31 February becomes 3 March.
  // Hour 25 runs on in the same way: midnight of 12 October is 1255305600, and 90,000 seconds more
  // give 1255395600. Times before 1970 give no value, nor does a year so large that the sum would
  // overflow.
  expect_dates(listing_time, {
           Case{"2009-10-12T17:50:30.000Z", 1255369830},
           Case{"2009-10-12T17:50:30.999Z", 1255369830},  // cut, not rounded
           Case{"2009-10-12T17:50:30ZZ", 1255369830},
           Case{"2009-10-12T17:50:30:99", 1255369830},  // pieces past the seconds
           Case{"+2009-+10-12T17:50:30", 1255369830},
           Case{"1970-01-01T00:00:00Z", 0},
           Case{"2000-02-29T00:00:00Z", 951782400},
           Case{"2009-02-31T00:00:00Z", 1236038400},  // carries into March
           Case{"2009-10-12T25:00:00Z", 1255395600},  // hours are not range-checked
           Case{"1969-12-31T23:59:59Z", std::nullopt},
           Case{"2009-13-01T00:00:00Z", std::nullopt},
           Case{"2009-00-01T00:00:00Z", std::nullopt},
           Case{"2009-10-32T00:00:00Z", std::nullopt},
           Case{"2009-10-00T00:00:00Z", std::nullopt},
           Case{"2009-10-12 17:50:30Z", std::nullopt},
           Case{"2009-10-12-1T17:50:30Z", std::nullopt},
           Case{"2009-10-12T17:50Z", std::nullopt},
           Case{"2009-10-12T17:50:xZ", std::nullopt},
           Case{"2009-10-12T17:50:nanZ", std::nullopt},
           Case{"2009-10-12T17:50:1e300Z", std::nullopt},
           Case{"9223372036854775807-10-12T00:00:00Z", std::nullopt},
           Case{"", std::nullopt},
       });
}

TEST(ParseList, AnUnreadableTimeOnlyLeavesTheTimeOut) {
  auto got = parse_list(page(entry("k", "5", "<LastModified>yesterday</LastModified>")));
  ASSERT_TRUE(got) << got.error().full();
  // Name and size are required, but the time is optional, so an unreadable one does not cost the
  // entry or the page.
  EXPECT_EQ(got->entries[0], (ObjectInfo{"k", 5, std::nullopt}));
}

TEST(HttpDate, Table) {
  using Case = DateCase;
  // Fields are split at white space, including the no-break space written as C2 A0, and the
  // weekday's text is not checked. Month names must match in case. Unlike listing times, a moment
  // before 1970 is returned as a negative number. Hour 24 is counted on: midnight at 784080000
  // plus 86,400 seconds gives 784166400.
  expect_dates(http_date, {
           Case{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
           Case{"Sun, 06 Nov 1994 08:49:37", 784111777},
           Case{"x  06\tNov\xC2\xA0" "1994 08:49:37:12 UTC", 784111777},  // any white space
           Case{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
           Case{"Wed, 31 Dec 1969 23:59:59 GMT", -1},
           Case{"Sun, 06 Nov 1994 24:00:00 GMT", 784166400},  // no range tests
           Case{"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
           Case{"Sun, 06 Nov 1994", std::nullopt},
           Case{"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
           Case{"Sun, 6x Nov 1994 08:49:37 GMT", std::nullopt},
           Case{"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
           Case{"Sun, 06 Nov 99999999999999999 08:49:37 GMT", std::nullopt},
           Case{"Sun, 06 Nov 9223372036854775807 08:49:37 GMT", std::nullopt},
           Case{"", std::nullopt},
       });
}

TEST(DaysFromCivil, Table) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // The result is in seconds, not days: 1 March 2000 is day 11017, and 11017 times 86,400 is
  // 951868800.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 951868800);
  EXPECT_EQ(days_from_civil(1600, 2, 29), -11670998400);
  // Years below 1 are counted on without a gap: this is the day before 1 January of year 0.
  EXPECT_EQ(days_from_civil(-1, 12, 31), -62167305600);
  // A day past the end of its month runs into the next one, even across the year.
  EXPECT_EQ(days_from_civil(2023, 12, 32), days_from_civil(2024, 1, 1));
  // Years whose seconds do not fit in 64 bits give no value, in either direction.
  EXPECT_EQ(days_from_civil(INT64_MAX, 12, 31), std::nullopt);
  EXPECT_EQ(days_from_civil(INT64_MIN, 1, 1), std::nullopt);
}

TEST(Failure, Classification) {
  struct Case {
    uint16_t status;
    std::string_view body;
    bool refused;
    std::string_view message;
  };
  constexpr std::string_view kNoSuchKey =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
      "<Message>The specified key does not exist.</Message></Error>";
  // A 4xx status is a refusal, except 408 and 429, which like 3xx and 5xx count as Unwell; 399 and
  // 499 mark the edges. The code inside the body matters in one case: RequestTimeTooSkewed makes
  // even a 403 or 400 Unwell and replaces the whole message. A body with no complete Code element
  // reads as "unknown".
  for (const Case& c : {
           Case{404, kNoSuchKey, true, "fetching k: HTTP 404: NoSuchKey"},
           Case{400, "<Code>BadDigest</Code>", true, "fetching k: HTTP 400: BadDigest"},
           Case{403, "<Code>AccessDenied</Code>", true, "fetching k: HTTP 403: AccessDenied"},
           Case{499, "", true, "fetching k: HTTP 499: unknown"},
           Case{408, "<Code>RequestTimeout</Code>", false, "fetching k: HTTP 408: RequestTimeout"},
           Case{429, kNoSuchKey, false, "fetching k: HTTP 429: NoSuchKey"},
           Case{503, "<Code>SlowDown</Code>", false, "fetching k: HTTP 503: SlowDown"},
           Case{500, "Internal Server Error", false, "fetching k: HTTP 500: unknown"},
           Case{302, "", false, "fetching k: HTTP 302: unknown"},
           Case{399, "", false, "fetching k: HTTP 399: unknown"},
           Case{500, "<Code>cut short", false, "fetching k: HTTP 500: unknown"},
           Case{403, "<Code>RequestTimeTooSkewed</Code>", false, kClockMessage},
           Case{400, "<Code>RequestTimeTooSkewed</Code>", false, kClockMessage},
       }) {
    Error e = failure("fetching k", c.status, c.body);
    EXPECT_EQ(e.message(), c.message) << c.status << " " << c.body;
    if (c.refused) {
      ASSERT_TRUE(e.is<Refused>()) << c.status;
      // The status is kept inside the error as a number, so callers need not read it out of the
      // message.
      EXPECT_EQ(e.root_as<Refused>()->status, c.status);
    } else {
      EXPECT_TRUE(e.is<Unwell>()) << c.status;
      EXPECT_FALSE(e.has<Refused>()) << c.status;
    }
  }
}

TEST(ErrorText, ReadsAtMostTheLimitOfAPlainBody) {
  size_t asked = 0;
  // Builds a reader that notes the limit it is called with. The text is captured by value, because
  // the parameter is gone by the time the reader runs.
  auto body = [&asked](std::string text) {
    return [&asked, text](size_t limit) {
      asked = limit;
      return text.substr(0, limit);
    };
  };
  // 20,000 bytes come back as 16,384, which is kErrorBodyLimit.
  EXPECT_EQ(error_text(std::nullopt, body(std::string(20'000, 'x'))), std::string(16'384, 'x'));
  EXPECT_EQ(asked, kErrorBodyLimit);
  // "identity" counts as plain, just like no encoding at all. The invalid byte 0xFF becomes the
  // three bytes of U+FFFD.
  EXPECT_EQ(error_text("identity", body("<Code>A\xFF</Code>")), "<Code>A\xEF\xBF\xBD</Code>");
  // A reader that ignores the limit is cut to it all the same.
  EXPECT_EQ(error_text(std::nullopt, [](size_t) { return std::string(20'000, 'y'); }).size(),
            kErrorBodyLimit);

  bool read = false;
  // Would return a usable body if called, so the empty results below together with the flag show
  // that an encoded body is not even fetched.
  auto never = [&read](size_t) {
    read = true;
    return std::string("<Code>X</Code>");
  };
  EXPECT_EQ(error_text("gzip", never), "");
  // An encoding that is present but empty differs from an absent one: the body is left unread.
  EXPECT_EQ(error_text("", never), "");
  EXPECT_FALSE(read);
}

TEST(TagText, FindsTheFirstOpenAndTheNextClose) {
  EXPECT_EQ(tag_text("<a>x</a><a>y</a>", "<a>", "</a>"), "x");
  // The search for the closing tag starts after the opening one, so an earlier close does not
  // count.
  EXPECT_EQ(tag_text("</a><a>x", "<a>", "</a>"), std::nullopt);
  // An element with nothing in it gives an empty string, and no match gives no value; callers can
  // tell them apart.
  EXPECT_EQ(tag_text("<a></a>", "<a>", "</a>"), "");
  EXPECT_EQ(tag_text("x", "<a>", "</a>"), std::nullopt);
}

TEST(RestoreBody, IsTheFixedRequest) {
  EXPECT_EQ(kRestoreBody,
            "<RestoreRequest><Days>7</Days><GlacierJobParameters><Tier>Bulk</Tier>"
            "</GlacierJobParameters></RestoreRequest>");
  // The length pins the body to one line with nothing between the tags; stray white space or a
  // line feed would change the count.
  EXPECT_EQ(kRestoreBody.size(), 109u);
}

}  // namespace
}  // namespace ferrolune::store::http
