#include "core/control/yielding.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "platform/interfaces.h"

namespace ferrolune::yielding {
namespace {

constexpr double kLongestGap = 2.0;          // seconds; longer gaps restart the warm-up
constexpr double kWarmUp = 0.75;             // seconds of looks before judging
constexpr double kBlindBelow = 0.25;         // share of own bytes the interfaces must show
constexpr double kOverhead = 1.08;           // framing and retransmits on own bytes
constexpr double kOthersFloor = 262'144;     // bytes per second that always count as noise
constexpr double kBaseFloor = 65'536;        // slowest rate while yielding
constexpr double kProbeAfter = 20.0;         // seconds of yielding before a probe
constexpr double kProbeHolds = 0.8;          // the others keep this share: probe goes on
constexpr double kQuietBeforeRaise = 1.5;    // seconds
constexpr double kSlackShare = 0.05;         // of smoothed traffic, before holding back
constexpr double kSlackFloor = 131'072;      // bytes

// Differences of wrapping 32-bit counters.
uint64_t wrapped(uint32_t now, uint32_t before) { return static_cast<uint32_t>(now - before); }

}  // namespace

std::vector<Reading> Interfaces::read() {
  std::vector<Reading> out;
  for (auto& c : platform::read_interface_counters()) {
    out.push_back({utf8::lossy(c.name), c.sent, c.received});
  }
  return out;
}

Yielder::Yielder() : Yielder(std::make_unique<Interfaces>()) {}
Yielder::Yielder(std::unique_ptr<Meter> meter) : meter_(std::move(meter)) {}
Yielder::Yielder(Yielder&&) noexcept = default;
Yielder& Yielder::operator=(Yielder&&) noexcept = default;
Yielder::~Yielder() = default;

Yielder::Counters Yielder::read_meter() {
  Counters out;
  // When a name comes twice, the later reading counts.
  for (auto& r : meter_->read()) out[r.name] = {r.sent, r.received};
  return out;
}

namespace {

// Only the busiest interface counts: adding them up would count traffic
// twice where one interface forwards another's (a VPN over Wi-Fi).
double traffic(const std::map<std::string, std::pair<uint32_t, uint32_t>>& now,
               const std::map<std::string, std::pair<uint32_t, uint32_t>>& before) {
  uint64_t most = 0;
  for (const auto& [name, counters] : now) {
    auto old = before.find(name);
    if (old == before.end()) continue;
    most = std::max(most, wrapped(counters.first, old->second.first) +
                              wrapped(counters.second, old->second.second));
  }
  return static_cast<double>(most);
}

}  // namespace

Look Yielder::look(std::chrono::nanoseconds now, uint64_t total) {
  Counters old_readings = std::exchange(readings_, read_meter());
  uint64_t old_sent = std::exchange(sent_, total);
  auto old_at = std::exchange(at_, now);
  if (!old_at) return {state_.yielding, state_.rate};

  double dt = now > *old_at ? std::chrono::duration<double>(now - *old_at).count() : 0.0;
  if (!(dt > 0 && dt <= kLongestGap)) {
    state_.unseen = 0;
    state_.warm_up = 0;
    return {state_.yielding, state_.rate};
  }
  double seen = traffic(readings_, old_readings);
  state_.smoothed += std::min(dt * 0.5, 1.0) * (seen / dt - state_.smoothed);
  state_.peak = std::max(state_.smoothed, std::pow(0.98, dt) * state_.peak);
  state_.warm_up += dt;
  double own = total > old_sent ? static_cast<double>(total - old_sent) : 0.0;
  double unseen_before = state_.unseen;
  state_.unseen = std::max(unseen_before + own - seen, 0.0);
  return judge(dt, seen, own, unseen_before);
}

Look Yielder::judge(double dt, double seen, double own, double u) {
  State& s = state_;
  bool warm = s.warm_up >= kWarmUp;
  if (own > 0 && warm) s.blind = seen < kBlindBelow * own;
  if (s.blind) {
    s.yielding = false;
    s.unseen = 0;
    return {false, s.rate};
  }
  double others = std::max(seen - kOverhead * (u + own), 0.0) / dt;
  double threshold = std::max({s.peak / 16, (own / dt) / 16, kOthersFloor});
  if (warm && others > threshold) {
    double others_exact = std::max(seen - u - own, 0.0) / dt;
    double base = std::max(s.peak / 32, kBaseFloor);
    s.quiet = 0;
    if (s.probing && others_exact >= kProbeHolds * s.probe_level) {
      s.rate = s.yielding ? 2 * s.rate : base;
    } else if (s.probe_timer >= kProbeAfter) {
      s.probe_timer = 0;
      s.probing = true;
      s.probe_level = others_exact;
      s.rate = 2 * base;
    } else {
      s.probe_timer += dt;
      s.probing = false;
      s.rate = base;
    }
    s.yielding = true;
    return {true, s.rate};
  }
  s.quiet += dt;
  s.probe_timer = 0;
  s.probing = false;
  if (s.quiet >= kQuietBeforeRaise && s.yielding) {
    s.rate *= 2;
    s.yielding = s.rate < s.peak;
  }
  return {s.yielding, s.rate};
}

double Yielder::ahead_by(uint64_t total) {
  if (!at_ || state_.blind) return 0;
  double seen = traffic(read_meter(), readings_);
  double own = total > sent_ ? static_cast<double>(total - sent_) : 0.0;
  double slack = std::max(kSlackShare * state_.smoothed, kSlackFloor);
  return std::max(state_.unseen + own - seen - slack, 0.0);
}

void Yielder::forgive(double bytes) { state_.unseen = std::max(state_.unseen - bytes, 0.0); }

}  // namespace ferrolune::yielding
