// An agent stand-in on a throwaway user's control socket: answers every
// request with one fixed reply line and keeps the request lines it read, so
// that a test sees what the front end asked and how it reads an answer.
// The requests are read under a mutex; one connection at a time.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/front_end.h"

namespace ferrolune::testing {

class AgentStandIn {
 public:
  AgentStandIn(const ThrowawayUser& user, std::string reply) : reply_(std::move(reply) + "\n") {
    socket_ = user.home() / "Library/Application Support/Ferrolune/control.sock";
    std::filesystem::create_directories(socket_.parent_path());
    listener_ = listen_for_anyone(socket_);
    EXPECT_GE(listener_, 0) << socket_;
    give_home_to(user);
    thread_ = std::thread([this] { serve(); });
  }
  ~AgentStandIn() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    std::filesystem::remove(socket_);
  }
  AgentStandIn(const AgentStandIn&) = delete;
  AgentStandIn& operator=(const AgentStandIn&) = delete;

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string line;
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(line));
      }
      (void)!::write(fd, reply_.data(), reply_.size());
      ::close(fd);
    }
  }

  std::filesystem::path socket_;
  std::string reply_;
  int listener_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace ferrolune::testing
