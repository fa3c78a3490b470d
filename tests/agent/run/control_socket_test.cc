// The agent's end of the control socket: made private, a stale file from a
// killed agent replaced, a running agent left alone and the second one
// refused, a path too long for a socket address refused at the bind.
#include "agent/run/control_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/unix_socket.h"
#include "tests/support/socket_peer.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

class ControlSocket : public ::testing::Test {
 protected:
  testing::TempDir home_{"fl-sock"};
  fs::path folder_ = home_ / "Library/Application Support/Ferrolune";
  fs::path socket_ = folder_ / "control.sock";
};

TEST_F(ControlSocket, BindsPrivateSocketInPrivateFolder) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::all);  // 0777: the bind must close it
  auto listener = bind_control_socket(socket_);
  ASSERT_TRUE(listener) << listener.error().full();
  EXPECT_TRUE(S_ISSOCK(mode_of(socket_)));
  EXPECT_EQ(mode_of(socket_) & 07777, 0600u);
  EXPECT_EQ(mode_of(folder_) & 07777, 0700u);
  EXPECT_TRUE(platform::connect_unix(socket_));
}

TEST_F(ControlSocket, MissingFolderIsMadePrivate) {
  auto listener = bind_control_socket(socket_);
  ASSERT_TRUE(listener) << listener.error().full();
  EXPECT_EQ(mode_of(folder_) & 07777, 0700u);
}

TEST_F(ControlSocket, StaleSocketOfKilledAgentIsReplaced) {
  fs::create_directories(folder_);
  // What a killed agent leaves: the file, and nobody listening at it.
  ::close(testing::bound_socket(socket_, true));
  ASSERT_TRUE(fs::exists(socket_));
  ASSERT_TRUE(refuse_if_running(socket_));
  auto listener = bind_control_socket(socket_);
  ASSERT_TRUE(listener) << listener.error().full();
  EXPECT_TRUE(platform::connect_unix(socket_));
}

TEST_F(ControlSocket, SecondAgentIsRefusedAndFirstKeepsItsSocket) {
  auto first = bind_control_socket(socket_);
  ASSERT_TRUE(first);
  struct stat before{};
  ASSERT_EQ(::stat(socket_.c_str(), &before), 0);
  auto second = refuse_if_running(socket_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full(), "the daemon is already running");
  struct stat after{};
  ASSERT_EQ(::stat(socket_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(platform::connect_unix(socket_));
}

TEST_F(ControlSocket, OnlyOneAgentHoldsTheFolder) {
  // Two agents that both found nobody answering: the later one is refused
  // before it can take the socket from the earlier.
  auto first = hold_agent_lock(socket_);
  ASSERT_TRUE(first) << first.error().full();
  auto second = hold_agent_lock(socket_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full(), "the daemon is already running");
  first->close();
  EXPECT_TRUE(hold_agent_lock(socket_));
}

TEST_F(ControlSocket, PathTooLongForAnAddressFailsAtBind) {
  // sun_path holds 108 bytes on Linux, its NUL included.
  fs::path deep = home_.path();
  while (deep.native().size() < 120) deep /= "folder";
  auto listener = bind_control_socket(deep / "control.sock");
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().message(), "opening control socket");
  EXPECT_NE(listener.error().full().find("bind"), std::string::npos) << listener.error().full();
}

}  // namespace
}  // namespace ferrolune::daemon
