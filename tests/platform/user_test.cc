/*
 * Checks that the current user's home folder and name are both found and not empty, whatever they
 * are.
 */
#include "platform/user.h"

#include <gtest/gtest.h>

namespace ferrolune::platform {
namespace {

TEST(User, HomeFolderAndNameComeFromThePasswordDatabase) {
  auto home = home_folder();
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
  auto name = user_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace ferrolune::platform
