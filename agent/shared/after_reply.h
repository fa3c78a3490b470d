// Work a request's handler wants done only once its reply has gone out,
// such as ending the agent after answering `quit`: done at once, the
// process could end before the asker reads that it did.
//
// A connection thread holds a `ReplyScope` while it answers a line and
// sends the reply; what `after_reply` was given during it runs when the
// scope ends, whether or not the reply could be sent. Outside any scope (a
// timer, a watcher) the work runs at once.
//
// Thread-safety: a scope belongs to the thread that made it.
#pragma once

#include <functional>
#include <vector>

namespace ferrolune::daemon {

class ReplyScope {
 public:
  ReplyScope();
  ~ReplyScope();
  ReplyScope(const ReplyScope&) = delete;
  ReplyScope& operator=(const ReplyScope&) = delete;

 private:
  friend void after_reply(std::function<void()> work);
  std::vector<std::function<void()>> deferred_;
  ReplyScope* outer_;
};

void after_reply(std::function<void()> work);

}  // namespace ferrolune::daemon
