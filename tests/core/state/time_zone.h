// The process's time zone set for one test and put back after it, for the
// local dates and times of day that the settings side shows.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace ferrolune::testing {

class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace ferrolune::testing
