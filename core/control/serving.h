// Calls that wait on something outside this process (storage), and the work
// they serve: a call ends as soon as that work has been stopped, instead of
// waiting for an answer nobody wants any more.
//
// The front end does one job per process, so a stop signal stops every call
// of the process (stop_every_call). The agent's stores serve several jobs
// at once, so there a job's calls are those made on the threads that serve
// its controls: the thread that holds a Serving for one, and the threads it
// hands work to, each of which takes what it serves along (Carried). A
// Serving made inside another serves both: the work ends when either stops.
//
// A call already under way when the stop comes is abandoned at once. One
// begun after the stop is the work letting go of what it holds (its lease,
// a marker) and still goes ahead, but only until kLettingGo after the stop:
// storage that doesn't answer then leaves those as a kill would, with
// nothing lost. Waits between attempts end at the stop, and no attempt
// follows one.
//
// Thread-safety: stop_every_call may be called from any thread at any time;
// a Serving belongs to the thread that made it, and lasts while anything
// carried from it runs.
#pragma once

#include <chrono>

#include "core/control/control.h"
#include "platform/sleeper.h"

namespace ferrolune::control {

inline constexpr std::chrono::seconds kLettingGo{2};

// Every call of this process, now and from now on, serves stopped work.
void stop_every_call();

// What calls on a thread serve: a control (or none) and what they served
// before it.
struct Served {
  const Control* control;
  const Served* outer;
};

// Calls made on this thread serve `control` too while this lasts.
class Serving {
 public:
  explicit Serving(const Control* control);
  // Serves, on this thread, what `carried` served where it was taken.
  explicit Serving(const Served* carried);
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  Served served_;
  const Served* before_;
};

// What calls on this thread serve now; null: no job's work.
const Served* served();

// What calls serve where it is made, for a thread that does part of that
// work: make it where the work is handed out, and `serve()` on the thread
// that takes it.
class Carried {
 public:
  Carried() : served_(served()) {}
  Serving serve() const { return Serving(served_); }

 private:
  const Served* served_;
};

// Whether the work that calls on this thread serve has been stopped.
bool work_stopped();

// One call to something outside, begun when this is made.
class Call {
 public:
  Call();
  // Whether the call must end now, its work stopped (see above).
  bool abandoned() const;

 private:
  const Served* served_;
  std::chrono::nanoseconds began_;
};

// Sleeps about `d` unless the work this thread serves is stopped first
// (Sleeper::sleep_unless); whether that work still goes on.
bool sleep_unless_stopped(const platform::Sleeper& sleeper, std::chrono::nanoseconds d);

}  // namespace ferrolune::control
