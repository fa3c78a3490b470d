/*
 * Turns two Configs into the lines a person compares: `differences` hands `Lines::add` a pointer
 * to each member it covers and a function that words the value, and `add` runs that function on
 * both sides when the values differ. A setting without an `add` call here is never reported, and
 * the order of the calls is the order of the result. What the wording leaves out, such as storage
 * keys, shows only as a closing phrase saying that something unseen differs.
 */
#include "core/state/settings_diff.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>

#include "core/records/path_text.h"

namespace ferrolune::config {
namespace {

namespace fs = std::filesystem;

std::string yes_no(bool on) { return on ? "yes" : "no"; }

template <class T, class Show>
std::string listed(const std::vector<T>& items, Show show) {
  if (items.empty()) return "none";
  std::vector<std::string> texts;
  for (const T& item : items) texts.push_back(show(item));
  return fmt::format("{}", fmt::join(texts, ", "));
}

std::string paths(const std::vector<fs::path>& list) {
  return listed(list, [](const fs::path& p) { return records::path_text(p); });
}

std::string bucket(const S3Config& s3) {
  std::string text = fmt::format("the bucket {} ({}) at {}", s3.bucket, s3.region, s3.endpoint);
  if (!s3.prefix.empty()) text += fmt::format(", under {}", s3.prefix);
  return text;
}

std::string limit(uint32_t mbps) { return mbps == 0 ? "no limit" : fmt::format("{} Mbit/s", mbps); }

std::string window(const std::optional<Window>& w) {
  return w ? fmt::format("{} to {}", w->start.fmt(), w->end.fmt()) : "none";
}

std::string networks(const std::vector<BlockedNetwork>& list) {
  return listed(list, [](const BlockedNetwork& n) { return n.name; });
}

std::string drives(const std::vector<DriveChoice>& list) {
  return listed(list, [](const DriveChoice& d) {
    return fmt::format("{} {}", d.id, d.back_up ? "backed up" : "left out");
  });
}

// Holds references to both Configs, so they must outlive it; only `out` is its own.
struct Lines {
  const Config& chosen;
  const Config& file;
  std::vector<std::string> out;

  // `unseen`: what differs when both show alike (what isn't shown).
  template <class T, class Show>
  void add(std::string_view key, T Config::*member, Show show, std::string_view unseen) {
    const T& a = chosen.*member;
    const T& b = file.*member;
    // Equality is tested on the values, not on their wording, so a change that the wording hides
    // still gets its line.
    if (a == b) return;
    std::string was = show(a);
    std::string now = show(b);
    // Two stores in the same bucket with different keys word alike, and the line would seem to
    // report no change; with the phrase added it ends in ", with other keys".
    if (was == now) now += fmt::format(", {}", unseen);
    out.push_back(fmt::format("`{}`: you chose {}; the file has {}", key, was, now));
  }
};

}  // namespace

std::string place_of(const StoreConfig& store) {
  if (const auto* local = std::get_if<LocalStore>(&store)) {
    return fmt::format("the folder {}{}", records::path_text(local->path),
                       local->discard_data ? ", keeping no data" : "");
  }
  if (const auto* s3 = std::get_if<S3Store>(&store)) {
    std::string text = bucket(s3->hot);
    if (s3->cold) text += fmt::format(", and for cold data {}", bucket(*s3->cold));
    return text;
  }
  // std::get throws on a store that isn't a CloudStore, so a further kind of store needs its own
  // branch above.
  return fmt::format("the hosted storage at {}", std::get<CloudStore>(store).api);
}

std::vector<std::string> differences(const Config& chosen, const Config& file) {
  constexpr std::string_view kOtherwise = "set otherwise";
  Lines l{chosen, file, {}};
  l.add("store", &Config::store, place_of, "with other keys");
  l.add("host", &Config::host, [](const std::string& s) { return s; }, kOtherwise);
  l.add("sources", &Config::sources, paths, kOtherwise);
  l.add("only_sources", &Config::only_sources, yes_no, kOtherwise);
  l.add("excluded", &Config::excluded, paths, kOtherwise);
  l.add("included", &Config::included, paths, kOtherwise);
  l.add("rules_off", &Config::rules_off,
        [](const std::vector<std::string>& names) {
          return listed(names, [](const std::string& n) { return n; });
        },
        kOtherwise);
  l.add("upload_limit_mbps", &Config::upload_limit_mbps, limit, kOtherwise);
  l.add("auto_throttle", &Config::auto_throttle, yes_no, kOtherwise);
  l.add("threads", &Config::threads,
        [](const std::optional<size_t>& n) { return n ? std::to_string(*n) : "not set"; },
        kOtherwise);
  l.add("keep_forever", &Config::keep_forever, yes_no, kOtherwise);
  l.add("words_confirmed", &Config::words_confirmed, yes_no, kOtherwise);
  l.add("quiet_hours", &Config::quiet_hours, window, kOtherwise);
  // Only names are shown, so entries that share a name and differ elsewhere rely on this phrase.
  l.add("blocked_networks", &Config::blocked_networks, networks, "another network of that name");
  l.add("drives", &Config::drives, drives, kOtherwise);
  l.add("moving_in", &Config::moving_in, yes_no, kOtherwise);
  // A return doesn't move a member by itself, so without std::move the whole list would be copied.
  return std::move(l.out);
}

}  // namespace ferrolune::config
