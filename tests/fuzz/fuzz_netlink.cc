// Arbitrary bytes read as rtnetlink dumps of routes and neighbours: nothing
// is read out of bounds, every gateway kept has its family's length, and a
// signature is only ever made from a default route with a gateway.
#include <cstdint>

#include "platform/network.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune::surroundings::sys;
  ferrolune::ByteView bytes(data, size);
  std::vector<Route> routes = parse_routes(bytes);
  std::vector<Neighbour> neighbours = parse_neighbours(bytes);
  for (const Route& r : routes) {
    ferrolune::fuzz::check(r.gateway.empty() || r.gateway.size() == 4 || r.gateway.size() == 16);
  }
  auto signature = signature_of(routes, neighbours);
  if (signature) {
    auto route = default_route(routes);
    ferrolune::fuzz::check(route && !route->gateway.empty());
  }
  return 0;
}
