/*
 * Cleans up what an interrupted run left in the state folder, steered by the marker file. Slow
 * deletions go to the detach tool, except in let_go_for_good, whose caller has to know the
 * outcome. Before a deletion the snapshot tool is asked what lies at the place. Background work
 * removes the marker last, so a run cut short before that point leaves it for the next tidy to act
 * on.
 */
#include "platform/consistent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "base/state_names.h"
#include "base/saturating.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/folders.h"
#include "platform/read_file.h"

namespace ferrolune::consistent {
namespace fs = std::filesystem;

namespace {

// Markers are a few dozen bytes; a larger file is not one of ours.
constexpr uint64_t kMarkerCap = 4096;

fs::path place_of(const fs::path& state) { return state / names::kSnapshot; }

// Deletes the snapshot at its place when it carries `date`.
void delete_dated(const fs::path& state, std::string_view date, const Tools& tools) {
  fs::path place = place_of(state);
  // An empty optional never equals a date, so nothing is removed when the tool finds no snapshot
  // there.
  if (tools.snapshots->date_at(place) == date) tools.snapshots->remove(place, kDeleteLimit);
}

}  // namespace

Tools Tools::system() {
  // The clock and the sleeper are referred to, not owned, hence the deleters that do nothing;
  // detached work may copy these pointers freely.
  return Tools{
      .snapshots = system_snapshot_tool(),
      .clock = std::shared_ptr<const platform::Clock>(&platform::system_clock(), [](const auto*) {}),
      .sleeper = std::shared_ptr<const platform::Sleeper>(&platform::system_sleeper(), [](const auto*) {}),
      .detach = [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
  };
}

std::optional<std::string> read_marker(const fs::path& state) {
  auto bytes = platform::read_file(state / names::kSnapshotHeld, kMarkerCap);
  if (!bytes || bytes->size() > kMarkerCap) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!utf8::valid(text)) return std::nullopt;
  return text;
}

void remove_marker(const fs::path& state) { (void)::unlink((state / names::kSnapshotHeld).c_str()); }

// "taking 1700000000" gives 1700000000; "taking " alone, a sign other than one "+", or a stray
// letter gives none.
std::optional<uint64_t> parse_taking(std::string_view marker) {
  constexpr std::string_view kTaking = "taking ";
  if (!marker.starts_with(kTaking)) return std::nullopt;
  std::string_view number = unicode::trim_white_space(marker.substr(kTaking.size()));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 so far, a next digit of 5
    // gives exactly the largest uint64_t and passes, while 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<uint64_t> taking_since(const fs::path& state) {
  std::optional<std::string> marker = read_marker(state);
  return marker ? parse_taking(*marker) : std::nullopt;
}

// The dates are compared as text, which can stand for time order only when they have the same
// shape; that is why length and characters are checked before the bounds count. An empty lower
// date matches nothing.
bool in_sweep_window(std::string_view date, uint64_t requested) {
  std::string low = snapshot_date(requested);
  std::string high = snapshot_date(add_saturating(requested, kSweepWindowSeconds));
  if (low.empty() || date.size() != low.size()) return false;
  bool shaped = std::all_of(date.begin(), date.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
  return shaped && date >= std::string_view(low) && date <= std::string_view(high);
}

void sweep(const fs::path& state, uint64_t requested, const Tools& tools) {
  fs::path place = place_of(state);
  std::optional<std::string> date = tools.snapshots->date_at(place);
  if (date && in_sweep_window(*date, requested)) tools.snapshots->remove(place, kDeleteLimit);
  // Runs whether or not a snapshot was found or deleted. One still at the place then has no
  // marker, which is the case tidy's third branch picks up.
  remove_marker(state);
}

void sweep_later(const fs::path& state, uint64_t requested, const Tools& tools) {
  // State folder, time and tools are captured by value, because the work outlives this call and
  // its references.
  tools.detach([state, requested, tools] {
    uint64_t due = add_saturating(requested, kSweepWindowSeconds);
    uint64_t now = tools.clock->unix_seconds();
    // The comparison also guards the unsigned subtraction. A request at 1000 is due at 1600, so at
    // 1400 this sleeps 200 s, and at 1700 it sweeps at once.
    if (due > now) tools.sleeper->sleep(std::chrono::seconds(due - now));
    sweep(state, requested, tools);
  });
}

void delete_later(const fs::path& state, std::string date, const Tools& tools) {
  tools.detach([state, date = std::move(date), tools] {
    delete_dated(state, date, tools);
    remove_marker(state);
  });
}

void unmount(const fs::path& state) {
  std::optional<dev_t> device = platform::device_of(state);
  // The device number keeps the removal on the state folder's own volume.
  if (device) platform::remove_tree(place_of(state), *device);
}

Result<void> tidy(const fs::path& state, const Tools& tools) {
  std::optional<dev_t> device = platform::device_of(state);
  // No state folder means nothing was left behind, which counts as success.
  if (!device) return {};
  unmount(state);
  // The order of the branches matters: a request is recognised by its form, and any other readable
  // marker is taken for a date. The third branch also checks that the marker file is absent, since
  // read_marker gives none for an oversized or non-UTF-8 one too.
  if (std::optional<uint64_t> requested = taking_since(state)) {
    if (tools.clock->unix_seconds() >= add_saturating(*requested, kSweepWindowSeconds)) {
      tools.detach([state, requested = *requested, tools] { sweep(state, requested, tools); });
    } else {
      sweep_later(state, *requested, tools);
    }
  } else if (std::optional<std::string> date = read_marker(state)) {
    // A garbled marker lands here as well; it equals no snapshot's date, so only the marker is
    // removed.
    delete_later(state, std::move(*date), tools);
  } else if (std::optional<std::string> unnamed = tools.snapshots->date_at(place_of(state));
             unnamed && !platform::device_of(state / names::kSnapshotHeld)) {
    // A snapshot whose deletion failed outlives its marker; nothing else
    // would ever delete it, and it would stand in the way of every view.
    delete_later(state, std::move(*unnamed), tools);
  }
  fs::path clones = state / names::kClones;
  platform::remove_tree(clones, *device);
  // The removal's outcome shows only in whether the folder is still there; a leftover would
  // otherwise surface as a puzzling "exists" error from mkdir.
  if (platform::device_of(clones)) return fail("{} could not be emptied", clones.string());
  if (::mkdir(clones.c_str(), 0700) != 0) return fail_errno("mkdir", clones);
  return {};
}

Result<void> let_go_for_good(const fs::path& state, const Tools& tools) {
  unmount(state);
  fs::path place = place_of(state);
  if (tools.snapshots->date_at(place)) tools.snapshots->remove(place, kDeleteLimit);
  std::optional<dev_t> device = platform::device_of(state);
  std::optional<dev_t> there = platform::device_of(place);
  // The deletion is judged by its effect: a place on a different device than the state folder is
  // still a mounted volume, and removing the folder would reach into it. A missing place, or one
  // on the same device, passes.
  if (device && there && *there != *device) {
    return fail("a local snapshot is still mounted at {}, so nothing was removed. Restart this "
                "computer and try again",
                place.string());
  }
  return {};
}

}  // namespace ferrolune::consistent
