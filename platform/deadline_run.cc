/*
 * Starts a child with its outputs on two pipes, then loops: empty the pipes, ask whether the child
 * has ended, check the time, sleep. The pipes' reading ends don't block, which lets one thread
 * serve both and still keep the deadline. Each way out of the loop after a successful start has
 * either collected the child or failed in waiting for it.
 */
#include "platform/deadline_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/fd.h"

extern char** environ;

namespace ferrolune::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPoll{20};

struct Pipe {
  Fd read;
  Fd write;
};

// Only our end is non-blocking: the program writes as to any pipe.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno("pipe2");
  // Both descriptors get owners before fcntl can fail, so the error return closes them.
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  if (::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK) != 0) return fail_errno("fcntl");
  return pipe;
}

// Appends what the pipe holds now; stops at its end or when it is empty.
void drain(const Fd& pipe, Bytes& into) {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n > 0) {
      into.insert(into.end(), buf, buf + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // End of file, an empty pipe (EAGAIN) and other read errors all stop here; what was read so
      // far is kept.
      return;
    }
  }
}

struct Actions {
  posix_spawn_file_actions_t actions;
  Actions() { posix_spawn_file_actions_init(&actions); }
  ~Actions() { posix_spawn_file_actions_destroy(&actions); }
};

Result<pid_t> start(const fs::path& program, std::span<const std::string> args, const Pipe& out,
                    const Pipe& err) {
  Actions a;
  posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies 1 and 2, while the pipes' original descriptors close
  // at exec.
  posix_spawn_file_actions_adddup2(&a.actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&a.actions, err.write.get(), 2);
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  // argv needs writable strings that stay put until the spawn. All copies are made before the
  // first pointer is taken, so no growth of the vector can move them.
  std::vector<std::string> copies(args.begin(), args.end());
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, so rc goes into the error.
  int rc = ::posix_spawn(&pid, program.c_str(), &a.actions, nullptr, argv.data(), environ);
  if (rc != 0) return fail(Error::os(rc, "posix_spawn", program));
  return pid;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<RunOutput> run_with_deadline(const fs::path& program, std::span<const std::string> args,
                                    std::chrono::nanoseconds limit) {
  Pipe out = FL_TRY(make_pipe());
  Pipe err = FL_TRY(make_pipe());
  pid_t pid = FL_TRY(start(program, args, out, err));
  out.write.close();
  err.write.close();
  auto started = std::chrono::steady_clock::now();
  RunOutput result;
  for (;;) {
    drain(out.read, result.out);
    drain(err.read, result.err);
    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      // The child may have written between the last drain and its end; without this second pass
      // that output would be lost.
      drain(out.read, result.out);
      drain(err.read, result.err);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    // An interrupted wait is not an error: it falls through to the time check and is tried again
    // next round.
    if (ended < 0 && errno != EINTR) return fail(Error::os(errno, "waitpid", program));
    // Checked after waitpid, so a child that has already ended counts as a success even past the
    // limit. With a limit of 50 ms, checks come at roughly 0, 20, 40 and 60 ms, and the kill at
    // the last.
    if (std::chrono::steady_clock::now() - started >= limit) {
      (void)::kill(pid, SIGKILL);
      out.read.close();
      err.read.close();
      // This wait may block, because SIGKILL can't be caught or ignored.
      reap(pid);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
      return fail(Error::format("{} was still running after {} ms, so it was stopped",
                                program.string(), ms)
                      .caused_by(Error::os(ETIMEDOUT, "waitpid", program)));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace ferrolune::platform
