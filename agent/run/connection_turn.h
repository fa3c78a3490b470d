// One accepted control connection, and what a thread does with it while
// the peer has something to say (connection.h has the loop that owns it
// while it waits, for its peer or for a later answer); and the Parking by
// which the loop takes a request that waits for its answer back out when
// its peer hangs up.
//
// A connection is one descriptor: requests are read from it, replies
// written to it, and the handlers of long jobs peek at it to see whether
// the asker hung up (agent/commands/peer.h). Nothing else reads it while a
// turn runs, so a peek never takes a byte from the next request.
//
// Thread-safety: a connection belongs to one thread at a time; the loop
// hands it over whole and takes it back whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "agent/run/connection.h"
#include "agent/run/line_reader.h"
#include "base/thread_safety.h"
#include "platform/fd.h"

namespace ferrolune::daemon {

struct Connection {
  explicit Connection(platform::Fd accepted)
      : socket(std::move(accepted)), reader(socket.get(), kLongestRequest) {}

  platform::Fd socket;
  LineReader reader;
  bool peer_not_app = true;
};

enum class AfterTurn {
  Waiting,  // every whole line answered; the peer may send more
  Parked,   // a line's answer comes later; the lines after it wait for it
  Over,     // the peer is gone, or broke the protocol: close it
};

// How a turn ended; for Parked, what the line's answer comes after.
struct Turned {
  AfterTurn after = AfterTurn::Over;
  WaitTurn wait;
};

// A request that waits for its later answer, as the loop keeps it: when
// the peer hangs up first, the request leaves its wait, at once or as soon
// as the wait has told how. Either call may come first, from any thread.
class Parking {
 public:
  void hold(Leave leave) FL_EXCLUDES(mutex_);
  void hang_up() FL_EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  Leave leave_ FL_GUARDED_BY(mutex_);
  bool gone_ FL_GUARDED_BY(mutex_) = false;
};

// Whether the peer runs as this process's user. Nobody else, root
// included, is answered at all.
bool peer_is_this_user(int socket);
// The user of a peer that isn't this process's, the first time that user
// is met in this process's life; none for this user, for one met before and
// for a peer whose user can't be told. A program of another user that
// knocks again and again is logged once, not once a connection.
std::optional<uid_t> newly_refused_user(int socket);

// Processes already found not to be the app, each known by its id and start
// time, so that a program holding many connections has its executable
// read once rather than once for each. A process stays what it was found
// to be for its life: at worst one that later becomes the app is still
// held to the commands open to any peer.
class Outsiders {
 public:
  bool known(pid_t pid, uint64_t started) const;
  void add(pid_t pid, uint64_t started);

 private:
  static constexpr size_t kMostKept = 4096;
  mutable Mutex mutex_;
  std::set<std::pair<pid_t, uint64_t>> known_ FL_GUARDED_BY(mutex_);
};

// Tells once whether the peer is the app, or this same program of this
// user standing in for it (update/codesign.h).
void tell_peer(Connection& connection, Outsiders& outsiders);

// Answers, in order, every whole line that has arrived, up to the first
// whose answer comes later.
Turned answer_ready_lines(Connection& connection, const Answer& answer);

// Sends a later answer; false when the peer is gone or the write fails.
bool send_answer(Connection& connection, const json::Value& reply);

}  // namespace ferrolune::daemon
