#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/user_account.h"

namespace fennrow::platform {
namespace {

// Both layers name the account that ran the build (the same one that runs
// the tests), as `id -un` gave it at configure time.
TEST(UserAccount, NamesTheUserRunningTheTests) {
  std::array<char, 255> buffer{};
  buffer.fill('x');
  ASSERT_TRUE(Use<UserAccount>().GetName(buffer));
  const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
  ASSERT_NE(nul, buffer.end());
  EXPECT_EQ(std::string(buffer.begin(), nul), FENNROW_TEST_USER_NAME);
}

TEST(UserAccount, RefusesABufferWithoutRoomForTheNul) {
  const std::string expected = FENNROW_TEST_USER_NAME;
  std::string buffer(expected.size(), 'x');
  EXPECT_FALSE(Use<UserAccount>().GetName(buffer));
  std::string fits(expected.size() + 1, 'x');
  EXPECT_TRUE(Use<UserAccount>().GetName(fits));
}

}  // namespace
}  // namespace fennrow::platform
