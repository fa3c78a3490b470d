// The dates in S3 answers: the HTTP "date" header and a listing's
// LastModified. Both readers are lenient about form and never fail; the
// arithmetic is done in 128 bits so that no text, however large its numbers,
// can overflow it.
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/unicode.h"
#include "core/store/s3_answers.h"

namespace ferrolune::store::http {
namespace {

using Wide = __int128;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A decimal number with an optional sign (for T = double, a finite one).
template <class T>
std::optional<T> read_number(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  T v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return v;
}

std::optional<int64_t> read_i64(std::string_view s) { return read_number<int64_t>(s); }

Wide civil_seconds(Wide year, Wide month, Wide day) {
  // Years counted from March put the leap day at the end of the year.
  if (month <= 2) year -= 1;
  Wide era = (year >= 0 ? year : year - 399) / 400;
  Wide year_of_era = year - era * 400;
  Wide day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  Wide day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return (era * 146'097 + day_of_era - 719'468) * 86'400;
}

std::optional<int64_t> narrow(Wide v) {
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(v);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = s.find(sep);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

std::optional<int64_t> month_number(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int64_t>(i + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> days_from_civil(int64_t year, int64_t month, int64_t day) {
  return narrow(civil_seconds(year, month, day));
}

std::optional<int64_t> http_date(std::string_view text) {
  // The weekday (first word) and the zone (sixth) are not looked at.
  auto words = unicode::split_white_space(text);
  if (words.size() < 5) return std::nullopt;
  auto day = read_i64(words[1]);
  auto month = month_number(words[2]);
  auto year = read_i64(words[3]);
  auto time = split(words[4], ':');
  if (!day || !month || !year || time.size() < 3) return std::nullopt;
  auto hours = read_i64(time[0]);
  auto minutes = read_i64(time[1]);
  auto seconds = read_i64(time[2]);
  if (!hours || !minutes || !seconds) return std::nullopt;
  return narrow(civil_seconds(*year, *month, *day) + Wide(*hours) * 3600 + Wide(*minutes) * 60 +
                *seconds);
}

std::optional<int64_t> listing_time(std::string_view text) {
  size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = split(text.substr(0, t), '-');
  std::string_view clock = text.substr(t + 1);
  while (clock.ends_with('Z')) clock.remove_suffix(1);
  auto time = split(clock, ':');
  if (date.size() != 3 || time.size() < 3) return std::nullopt;
  auto year = read_i64(date[0]);
  auto month = read_i64(date[1]);
  auto day = read_i64(date[2]);
  auto hours = read_i64(time[0]);
  auto minutes = read_i64(time[1]);
  auto seconds = read_number<double>(time[2]);
  if (!year || !month || !day || !hours || !minutes || !seconds) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // Whole seconds, cut toward zero; a count past 64 bits reads as nothing.
  double whole = std::trunc(*seconds);
  if (std::fabs(whole) >= 9.2e18) return std::nullopt;
  Wide v = civil_seconds(*year, *month, *day) + Wide(*hours) * 3600 + Wide(*minutes) * 60 +
           static_cast<int64_t>(whole);
  if (v < 0) return std::nullopt;
  return narrow(v);
}

}  // namespace ferrolune::store::http
