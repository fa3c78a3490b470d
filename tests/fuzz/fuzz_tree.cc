// Arbitrary bytes read as a stored tree: reading must refuse cleanly or give
// nodes that encode to bytes which read back to the same nodes, and looking
// up any decoded name must not crash.
#include <cstdint>

#include "core/repo/tree.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune;
  auto tree = tree::read_tree(ByteView(data, size));
  if (!tree) return 0;
  Bytes again;
  tree::encode(tree->nodes, again);
  auto back = tree::read_tree(again);
  ferrolune::fuzz::check(back && *back == *tree);
  // A decoded tree need not be sorted; find may miss but must stay in bounds.
  for (const tree::Node& n : tree->nodes) (void)tree->find(n.name);
  return 0;
}
