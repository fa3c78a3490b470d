// One snapshot with every field filled, a root with a volume and one
// without, for the tests of its JSON forms in storage and in replies.
#pragma once

#include "core/repo/snapshot.h"

namespace ferrolune::repo::testing {

// The tree ids of the sample's two roots as their JSON form writes them.
inline constexpr char kSampleTree[] = "[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255]";
inline constexpr char kSampleZeroTree[] = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";

inline Snapshot sample_snapshot() {
  Snapshot s;
  s.id = "0123456789abcdef0123456789abcdef";
  s.seq = 42;
  s.time_unix = 1700000000;
  s.host = "anna-laptop";
  s.install = "c-77";
  Root home{"/home/anna", {}, std::nullopt};
  home.tree[0] = 1;
  home.tree[15] = 255;
  Root drive{"/media/anna/Photos", {}, "5E1F-0001"};
  s.roots = {home, drive};
  s.stats = SnapshotStats{10, 2, 5000, 300, 200, 1, 0, 12.5};
  s.tool = "ferrolune 1.4.0";
  return s;
}

}  // namespace ferrolune::repo::testing
