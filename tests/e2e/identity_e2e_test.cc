// The agent knows its own front end by what it is, with the real binary as
// a throwaway user: a byte-identical copy at another path restores through
// it, and so does the bundle's program after a refused update put the kept
// version back, with no restart; any other program is refused with the path
// of the program that would be served. Under a service manager the agent
// says it is ready once its control socket listens.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/fd.h"
#include "tests/e2e/self_update.h"

namespace ferrolune::testing {
namespace {

class Identity : public SelfUpdate {
 protected:
  fs::path letter() const { return home() / "Documents/letter.txt"; }
  void write_letter() {
    fs::create_directories(letter().parent_path());
    std::ofstream(letter()) << "dear reader";
    give_home_to(*user_);
  }
  // Restores the letter with `program` at a terminal, into a folder of its
  // own; what came back, or the screen when nothing did.
  std::string restore_with(const fs::path& program, const std::string& into) {
    const fs::path out = home() / into;
    Terminal t(*user_, {program.string(), "restore", letter().string(), "--to", out.string()},
               user_->base_env());
    const int status = t.finish();
    auto back = find_below(out, "letter.txt");
    if (status != 0 || !back) return "exit " + std::to_string(status) + ": " + t.screen();
    std::ifstream in(*back);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Identity, AByteIdenticalCopyElsewhereRestoresThroughTheAgent) {
  write_letter();
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();

  const fs::path copy = home() / "bin/ferrolune";
  fs::create_directories(copy.parent_path());
  fs::copy_file(binary_for(*user_), copy);
  give_home_to(*user_);
  EXPECT_EQ(restore_with(copy, "back"), "dear reader");
  EXPECT_NE(log().find(" restore path:"), std::string::npos) << log();

  // Another program of the same user asks for the snapshots: refused, with
  // the program that would be served named by its path.
  const std::string ask =
      "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
      "s.sendall(b'{\"cmd\":\"snapshots\"}\\n'); print(s.makefile().readline(), end='')";
  RunResult other = run_argv_with_input(
      *user_, {"/usr/bin/python3", "-c", ask, socket().string()}, "");
  EXPECT_EQ(other.out, "{\"error\":\"that's done by running " + binary_for(*user_).string() +
                           " at a terminal, so that nothing else running on this computer can "
                           "use Ferrolune to do it\"}\n")
      << other.err;
  stop(agent);
}

TEST_F(Identity, AfterARefusedUpdateTheBundlesProgramRestoresWithoutARestart) {
  write_letter();
  install("1.0", binary_for(*user_));
  start();
  ASSERT_TRUE(idle()) << log();
  const fs::path failing = home() / "failing";
  std::ofstream(failing) << "#!/bin/sh\nexit 1\n";
  ::chmod(failing.c_str(), 0755);
  install("2.0", failing);
  ASSERT_TRUE(logged("Went back to version 1.0 from 2.0, because its own check failed.")) << log();

  // The agent still runs the file it started from, which is gone from the
  // bundle; the copy put back in its place has the same bytes.
  EXPECT_EQ(restore_with(exe(), "back"), "dear reader");
  EXPECT_NE(log().find(" restore path:"), std::string::npos) << log();
  EXPECT_TRUE(alive(agent_->pid()));
  EXPECT_EQ(count("start Ferrolune"), 1u) << log();
}

TEST_F(Identity, ReadyIsToldOnceTheControlSocketListens) {
  const fs::path notify = home() / "notify.sock";
  platform::Fd manager(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(manager.ok());
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", notify.c_str());
  ASSERT_EQ(::bind(manager.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ::chmod(notify.c_str(), 0777);
  give_home_to(*user_);

  auto env = user_->base_env();
  env["NOTIFY_SOCKET"] = notify.string();
  Terminal agent(*user_, {binary_for(*user_).string(), "daemon"}, env);
  pollfd told{manager.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&told, 1, 120'000), 1) << log();
  char message[256] = {};
  ASSERT_GT(::recv(manager.get(), message, sizeof message - 1, 0), 0);
  EXPECT_EQ(std::string(message), "READY=1");
  // Listening already: a connection is taken at once, and answered.
  platform::Fd front(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un control{};
  control.sun_family = AF_UNIX;
  std::snprintf(control.sun_path, sizeof control.sun_path, "%s", socket().c_str());
  EXPECT_EQ(::connect(front.get(), reinterpret_cast<sockaddr*>(&control), sizeof control), 0)
      << std::strerror(errno);
  EXPECT_TRUE(answers()) << log();
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
