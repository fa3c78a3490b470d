/*
 * Queues work on the thread's innermost scope, which runs it in order as it ends.
 */
#include "agent/shared/after_reply.h"

#include <utility>

namespace ferrolune::daemon {
namespace {

thread_local ReplyScope* current_scope = nullptr;

}  // namespace

ReplyScope::ReplyScope() : outer_(current_scope) { current_scope = this; }

ReplyScope::~ReplyScope() {
  // Restored first, so nested after_reply calls can't grow the list being looped over.
  current_scope = outer_;
  for (std::function<void()>& work : deferred_) work();
}

void after_reply(std::function<void()> work) {
  if (current_scope) {
    current_scope->deferred_.push_back(std::move(work));
  } else {
    work();
  }
}

}  // namespace ferrolune::daemon
