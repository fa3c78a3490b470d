// Which running processes are this very program: the agent serves app-only
// requests to its own front end, which runs its own gate first.
//
// A program is known by what it is, not by where it lies: a byte-identical
// copy at another path, a reinstall, and a kept version put back in place of
// the running one are all this program. So the agent digests its own
// executable once (through /proc/self/exe, which still reads the file it
// started from after that file was replaced or removed), and a peer is this
// program when the file its process runs has the same digest.
//
// A peer's process is pinned while its executable is read, and its start
// time and executable must be the same before and after, so that a process
// that ended (and gave its id to another) or ran another program meanwhile
// is never taken for this one. Digests of peers' executables are cached by
// device, inode, size and change time: a file that is being run can't be
// written (ETXTBSY), and any other change moves its change time.
//
// Thread-safety: the own program is read once, on first use; the cache is
// behind its own lock. Any failure reads as "not this program".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace ferrolune::codesign {

struct Program {
  std::filesystem::path path;  // where it was started from
  std::string digest;          // BLAKE3 of its content, hex; empty when unreadable
};

// This process's own program, read on the first call: call it at start,
// before anything may replace the file.
const Program& this_program();

// Whether process `pid` runs a program whose content has `digest`.
bool runs_content(pid_t pid, std::string_view digest);

}  // namespace ferrolune::codesign
