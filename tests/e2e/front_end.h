// Running the real front end as a throwaway user: with text on standard
// input, or at a pseudo-terminal driven like a person typing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/throwaway_user.h"
#include "update/build_origin.h"

namespace ferrolune::testing {

// What `ferrolune --version` prints of this build, less its line end: the
// version, then what the build was made from.
inline std::string version_shown() {
  return "ferrolune " + update::version_with_origin("0.1.3", update::build_origin());
}

// Everything `fd` gives until its end (or an error, such as the EIO of a
// pseudo-terminal whose program is gone).
std::string read_all(int fd);
// Waits for the child; its exit status, or 128 + the signal that ended it.
int status_of(pid_t pid);

// A copy of the binary the user can reach, beside its home.
std::filesystem::path binary_for(const ThrowawayUser& user);

// Runs as the user with `input` on standard input (then its end), in a
// session of its own, with no controlling terminal.
RunResult run_with_input(const ThrowawayUser& user, const std::vector<std::string>& args,
                         const std::string& input);

// The same for any program: `argv` starts with its path.
RunResult run_argv_with_input(const ThrowawayUser& user, const std::vector<std::string>& argv,
                              const std::string& input);

// What a command at a terminal wrote after it last blanked its progress
// line out; none when it never drew one.
std::optional<std::string> after_clearing(const std::string& screen);
// What the person reads once the command ended: the screen less any
// progress line drawn and cleared before the summary.
inline std::string summary_of(const std::string& screen) {
  return after_clearing(screen).value_or(screen);
}

// The first file called `name` below `folder`, wherever a restore put it.
std::optional<std::filesystem::path> find_below(const std::filesystem::path& folder,
                                                const std::string& name);

// Hands the user's home over to the user, after the test wrote into it.
void give_home_to(const ThrowawayUser& user);

// A Unix socket listening at `path` that any user may connect to, for a
// stand-in of the agent; -1 when it can't be made.
int listen_for_anyone(const std::filesystem::path& path);

// The program at a pseudo-terminal: standard input, output and error.
class Terminal {
 public:
  Terminal(const ThrowawayUser& user, const std::vector<std::string>& args);
  // Any program at the terminal: `argv` starts with its path, and `env` is
  // its whole environment.
  Terminal(const ThrowawayUser& user, const std::vector<std::string>& argv,
           const std::map<std::string, std::string>& env);
  // `body` run as the user in a child forked from this process, in the
  // user's home with the environment of a login; the child ends with what
  // `body` gives. Fork only while this process runs no other thread.
  Terminal(const ThrowawayUser& user, const std::function<int()>& body);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads output until `text` appears after what earlier waits consumed.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
  // What came between the end of the wait before and the text just found.
  const std::string& gap() const { return gap_; }
  void type(const std::string& text);
  // Whether the terminal echoes what is typed now.
  bool echoing() const;
  // Whether, within `limit`, the program's main thread has blocked
  // `signal`, as a program does that waits for it on a thread of its own:
  // a Ctrl-C typed before that ends the program before it can say a word.
  bool blocks(int signal, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Reads to the end and gives the exit status (128 + signal when killed).
  int finish();
  // Everything shown so far.
  const std::string& screen() const { return screen_; }
  // The program's process, to signal it.
  pid_t pid() const { return pid_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t seen_ = 0;
  std::string gap_;
};

}  // namespace ferrolune::testing
