// Skips a test without s3rver, but fails it under CI=true (see
// S3rver::required), so that a CI run never passes by skipping.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/s3rver.h"

#define SKIP_WITHOUT_S3RVER()                                                               \
  do {                                                                                      \
    if (auto why = ::ferrolune::testing::S3rver::unavailable()) {                           \
      if (::ferrolune::testing::S3rver::required()) FAIL() << *why << " (CI=true needs it)"; \
      GTEST_SKIP() << *why;                                                                 \
    }                                                                                       \
  } while (0)
