#include "agent/run/connection.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/run/connection_turn.h"
#include "agent/run/threads.h"
#include "base/thread_safety.h"

namespace ferrolune::daemon {
namespace {

constexpr int kThreadFailedStatus = 1;
constexpr std::chrono::milliseconds kBusyAcceptPause{50};
constexpr size_t kTellersAtOnce = 4;
constexpr int kEventsAtOnce = 64;
constexpr uint32_t kPeerEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

// Connections whose turn on a thread is over, handed back to the loop, and
// the later answers of those that wait for one. Once the loop has ended,
// what is handed back is dropped, closing the connection.
class Handback {
 public:
  struct Item {
    std::shared_ptr<Connection> connection;
    AfterTurn end;
    std::shared_ptr<Parking> parking;  // for Parked
    std::optional<json::Value> answer;  // a later answer, for a parked connection
  };

  explicit Handback(platform::Fd wake) : wake_(std::move(wake)) {}
  int wake_fd() const { return wake_.get(); }

  void give(std::shared_ptr<Connection> connection, AfterTurn end,
            std::shared_ptr<Parking> parking = nullptr) {
    put({std::move(connection), end, std::move(parking), std::nullopt});
  }
  void answer(std::shared_ptr<Connection> connection, json::Value reply) {
    put({std::move(connection), AfterTurn::Parked, nullptr, std::move(reply)});
  }
  // A peer told apart: the loop may start telling the next one.
  void told() {
    telling_.fetch_sub(1);
    wake();
  }
  void telling_starts() { telling_.fetch_add(1); }
  size_t telling() const { return telling_.load(); }

  std::vector<Item> take() {
    uint64_t count = 0;
    (void)!::read(wake_.get(), &count, sizeof count);
    MutexLock lock(mutex_);
    return std::exchange(items_, {});
  }
  void close() {
    std::vector<Item> dropped;
    MutexLock lock(mutex_);
    open_ = false;
    dropped.swap(items_);
  }

 private:
  void put(Item item) {
    {
      MutexLock lock(mutex_);
      if (!open_) return;
      items_.push_back(std::move(item));
    }
    wake();
  }
  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  platform::Fd wake_;
  std::atomic<size_t> telling_{0};
  Mutex mutex_;
  std::vector<Item> items_ FL_GUARDED_BY(mutex_);
  bool open_ FL_GUARDED_BY(mutex_) = true;
};

// A turn's hold on its connection: handed back when the turn ends, also
// when it ends by throwing (the connection is then closed).
class ConnectionTurn {
 public:
  ConnectionTurn(std::shared_ptr<Connection> connection, std::shared_ptr<Handback> handback,
                 bool telling)
      : connection_(std::move(connection)), handback_(std::move(handback)), telling_(telling) {}
  ~ConnectionTurn() {
    if (telling_) handback_->told();
    if (connection_) handback_->give(std::move(connection_), AfterTurn::Over);
  }
  ConnectionTurn(const ConnectionTurn&) = delete;
  ConnectionTurn& operator=(const ConnectionTurn&) = delete;

  Connection& connection() { return *connection_; }
  void told() {
    telling_ = false;
    handback_->told();
  }
  void end(AfterTurn end) { handback_->give(std::move(connection_), end); }
  // The loop keeps the connection before the wait starts, so that an answer
  // that comes at once finds it waiting for one.
  void park(const WaitTurn& wait) {
    auto parking = std::make_shared<Parking>();
    std::shared_ptr<Connection> connection = connection_;
    handback_->give(std::move(connection_), AfterTurn::Parked, parking);
    parking->hold(wait([handback = handback_, connection](json::Value reply) {
      handback->answer(connection, std::move(reply));
    }));
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Handback> handback_;
  bool telling_;
};

enum class Stage { Untold, Telling, Idle, Answering, Parked };

struct Held {
  std::shared_ptr<Connection> connection;
  Stage stage = Stage::Untold;
  uint64_t since = 0;  // when it was accepted or last answered: the oldest idle goes first
  bool watched = false;
  std::shared_ptr<Parking> parking;  // while Parked
};

// While a request waits for its later answer only the peer's end is
// watched: lines sent meanwhile wait behind it.
constexpr uint32_t kHangUpEvents = EPOLLRDHUP | EPOLLONESHOT;

class Loop {
 public:
  Loop(int listener, std::shared_ptr<const Answer> answer, std::shared_ptr<logs::Logs> logs,
       platform::Fd epoll, std::shared_ptr<Handback> handback)
      : listener_(listener), answer_(std::move(answer)), logs_(std::move(logs)),
        epoll_(std::move(epoll)), handback_(std::move(handback)),
        outsiders_(std::make_shared<Outsiders>()) {}
  ~Loop() {
    handback_->close();
    for (auto& [fd, held] : held_) {
      if (held.parking) held.parking->hang_up();
    }
  }

  bool watch_own(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  void run(const std::function<bool()>& go_on) {
    std::vector<epoll_event> events(kEventsAtOnce);
    while (go_on()) {
      const int n = ::epoll_wait(epoll_.get(), events.data(), kEventsAtOnce, -1);
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == handback_->wake_fd()) {
          taken_back();
        } else if (fd == listener_) {
          if (!accept_one(go_on)) return;
        } else {
          ready(fd);
        }
      }
      keep_others_bounded();
      tell_newest();
    }
  }

 private:
  // One connection taken from the backlog; false when `go_on` turned false
  // once it came in. The listener stays readable while more wait.
  bool accept_one(const std::function<bool()>& go_on) {
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    platform::Fd accepted(
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!accepted.ok()) {
      // Out of descriptors or memory: the connection waits in the backlog
      // rather than the loop spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(kBusyAcceptPause);
      }
      return true;
    }
    if (!go_on()) return false;
    // An unnamed Unix peer gives no family at all.
    if (length >= sizeof peer.sun_family && peer.sun_family != AF_UNIX) return true;
    if (!peer_is_this_user(accepted.get())) {
      if (std::optional<uid_t> uid = newly_refused_user(accepted.get())) {
        logs_->say("control", fmt::format("refused connections from user {}, which isn't this "
                                          "agent's user",
                                          *uid));
      }
      return true;
    }
    const int fd = accepted.get();
    held_[fd] = Held{std::make_shared<Connection>(std::move(accepted)), Stage::Untold, ++clock_,
                     false, nullptr};
    untold_.push_back(fd);
    return true;
  }

  void taken_back() {
    for (Handback::Item& item : handback_->take()) {
      const int fd = item.connection->socket.get();
      auto it = held_.find(fd);
      if (it == held_.end() || it->second.connection != item.connection) continue;
      Held& held = it->second;
      if (item.answer) {
        if (held.stage != Stage::Parked) continue;
        held.stage = Stage::Answering;
        held.parking.reset();
        start(held.connection, false, std::move(item.answer));
        continue;
      }
      if (item.end == AfterTurn::Over) {
        held_.erase(it);
        continue;
      }
      // Idle since it was accepted, or since its last answer.
      if (held.stage == Stage::Answering) held.since = ++clock_;
      if (item.end == AfterTurn::Parked) {
        held.stage = Stage::Parked;
        held.parking = std::move(item.parking);
        if (!watch(fd, held, kHangUpEvents)) hang_up(it);
        continue;
      }
      held.stage = Stage::Idle;
      if (!watch(fd, held, kPeerEvents)) held_.erase(it);
    }
  }

  // The peer of a connection is gone: a request that waits for its answer
  // leaves its wait.
  void hang_up(std::map<int, Held>::iterator it) {
    if (it->second.parking) it->second.parking->hang_up();
    held_.erase(it);
  }

  bool watch(int fd, Held& held, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    const int op = held.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    held.watched = ::epoll_ctl(epoll_.get(), op, fd, &ev) == 0;
    return held.watched;
  }

  // A waiting connection has news: a request, or its peer gone.
  void ready(int fd) {
    auto it = held_.find(fd);
    if (it == held_.end()) return;
    // Its peer has shut its end. Lines it sent before may still be read:
    // then the wait goes on, and the lines are read after the answer.
    if (it->second.stage == Stage::Parked) {
      if (peek(fd) == Peek::Gone) hang_up(it);
      return;
    }
    if (it->second.stage != Stage::Idle) return;
    if (!it->second.connection->reader.holds_bytes() && peek(fd) == Peek::Gone) {
      held_.erase(it);  // nothing left to answer: closed without a thread
      return;
    }
    it->second.stage = Stage::Answering;
    start(it->second.connection, false);
  }

  enum class Peek { Nothing, Bytes, Gone };

  // What waits on the connection, without taking it: bytes, nothing yet, or
  // the end of the stream (or a broken one).
  static Peek peek(int fd) {
    char byte = 0;
    ssize_t n = 0;
    do {
      n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return Peek::Bytes;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Peek::Nothing;
    return Peek::Gone;
  }

  void tell_newest() {
    while (!untold_.empty() && handback_->telling() < kTellersAtOnce) {
      const int fd = untold_.back();
      untold_.pop_back();
      Held& held = held_.at(fd);
      held.stage = Stage::Telling;
      handback_->telling_starts();
      start(held.connection, true);
    }
  }

  // A telling turn goes on to answer at once when the peer is the app or
  // this program, so that its front end's request waits for nothing more.
  // A turn that brings a later answer sends it first.
  void start(std::shared_ptr<Connection> connection, bool telling,
             std::optional<json::Value> later = std::nullopt) {
    auto body = [held = std::make_shared<ConnectionTurn>(std::move(connection), handback_, telling),
                 answer = answer_, outsiders = outsiders_, telling,
                 later = std::move(later)]() mutable {
      // Released as a throw unwinds: the connection closes before the
      // failure is logged.
      std::shared_ptr<ConnectionTurn> turn = std::move(held);
      Connection& c = turn->connection();
      if (telling) {
        tell_peer(c, *outsiders);
        turn->told();
        if (c.peer_not_app) return turn->end(AfterTurn::Waiting);
      }
      if (later && !send_answer(c, *later)) return turn->end(AfterTurn::Over);
      Turned turned = answer_ready_lines(c, *answer);
      if (turned.after == AfterTurn::Parked) return turn->park(turned.wait);
      turn->end(turned.after);
    };
    if (!spawn_detached("connection", std::move(body), logs_)) {
      logs_->say("panic", std::string(kSpawnFailed));
      ::_exit(kThreadFailedStatus);
    }
  }

  // Peers that aren't the app or this program are few at most: past the
  // bound, the one of them that has waited the longest goes, idle or for a
  // later answer (its request then leaves its wait). A connection whose
  // request has just arrived, or is being answered, stays.
  void keep_others_bounded() {
    auto other = [](const Held& h) {
      return (h.stage == Stage::Idle || h.stage == Stage::Answering || h.stage == Stage::Parked) &&
             h.connection->peer_not_app;
    };
    size_t others = static_cast<size_t>(
        std::count_if(held_.begin(), held_.end(), [&](const auto& e) { return other(e.second); }));
    while (others > kMostOtherPeers) {
      auto oldest = held_.end();
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        const Held& h = it->second;
        const bool waits = h.stage == Stage::Parked ||
                           (h.stage == Stage::Idle && peek(it->first) != Peek::Bytes);
        if (waits && h.connection->peer_not_app &&
            (oldest == held_.end() || h.since < oldest->second.since)) {
          oldest = it;
        }
      }
      if (oldest == held_.end()) return;
      hang_up(oldest);
      --others;
    }
  }

  const int listener_;
  std::shared_ptr<const Answer> answer_;
  std::shared_ptr<logs::Logs> logs_;
  platform::Fd epoll_;
  std::shared_ptr<Handback> handback_;
  std::shared_ptr<Outsiders> outsiders_;
  std::map<int, Held> held_;
  std::vector<int> untold_;  // waiting to be told apart, the newest last
  uint64_t clock_ = 0;
};

Answer answer_of(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](std::string_view line, bool peer_not_app, int peek) {
    return dispatcher->answer_or_wait(line, peer_not_app, peek);
  };
}

}  // namespace

void accept_connections(int listener, std::shared_ptr<const Answer> answer,
                        std::shared_ptr<logs::Logs> logs, const std::function<bool()>& go_on) {
  auto unwatchable = [&logs] {
    logs->say("panic", "the control socket can't be watched: " + std::string(std::strerror(errno)));
    ::_exit(kThreadFailedStatus);
  };
  platform::Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
  platform::Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!epoll.ok() || !wake.ok()) unwatchable();
  auto handback = std::make_shared<Handback>(std::move(wake));
  Loop loop(listener, std::move(answer), logs, std::move(epoll), handback);
  if (!loop.watch_own(listener) || !loop.watch_own(handback->wake_fd())) unwatchable();
  loop.run(go_on);
}

void accept_connections(int listener, std::shared_ptr<const Dispatcher> dispatcher,
                        std::shared_ptr<logs::Logs> logs, const std::function<bool()>& go_on) {
  accept_connections(listener, std::make_shared<const Answer>(answer_of(std::move(dispatcher))),
                     std::move(logs), go_on);
}

}  // namespace ferrolune::daemon
