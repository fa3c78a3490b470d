/*
 * Draws bytes from getrandom; ids and names both rest on `fill`.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/hex.h"

namespace ferrolune::random {

void fill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // May return fewer bytes than asked, so each turn requests only the rest.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // Interrupted before any byte arrived: `done` is unchanged, so ask again.
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

Id16 new_id() {
  Id16 id;
  fill(id);
  return id;
}

std::string new_name() { return hex::encode(new_id()); }

}  // namespace ferrolune::random
