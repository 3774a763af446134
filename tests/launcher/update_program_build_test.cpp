// Linked without the tests' switch: the program's own answer, where a test tag is held to the
// version rule like any other.
#include <gtest/gtest.h>

#include "launcher/update_check.hpp"
#include "support/scoped_env.hpp"

namespace ksn {
namespace {

TEST(UpdateProgramBuild, TestTagIsHeldToTheVersionRule) {
  test::ScopedEnv tag("KSN_UPDATE_TEST_TAG", "v0.0.1");
  test::ScopedEnv base("KSN_UPDATE_BASE", "http://127.0.0.1:1/");
  EXPECT_FALSE(update_test_tag_counts());
  EXPECT_EQ(fetch_latest_tag(nullptr, {}), "v0.0.1");
  EXPECT_FALSE(is_newer_version("v0.0.1", "v0.2.2"));
  EXPECT_TRUE(is_newer_version("v99.0.0", "v0.2.2"));
}

}  // namespace
}  // namespace ksn
