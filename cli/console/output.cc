#include "cli/console/output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ferrolune::cli {

void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is `fd` itself.
    int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

Result<void> close_standard_output() {
  const bool pending = __fpending(stdout) != 0;
  const bool failed_before = std::ferror(stdout) != 0;
  errno = 0;
  const bool closed = std::fclose(stdout) == 0;
  const int code = errno;
  if (!failed_before && (closed || (!pending && code == EBADF))) return {};
  // A write that failed earlier may have left no errno to tell.
  Error e = code != 0 ? Error::os(code, "write") : Error::text("some of it was lost");
  return fail(std::move(e).context("couldn't write to standard output"));
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace ferrolune::cli
