// The "SLOWPICTURE" lines under KSN_PROFILE_PRIMS. The switch is read once per process, so this
// program sets it before any test runs.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "data/process.hpp"
#include "engine_fixture.hpp"

namespace ksn {
namespace {

const bool profile_on = [] {
  set_env_value("KSN_PROFILE_PRIMS", "1");
  return true;
}();

TEST(SlowPictureLines, NameTheLoadsThatTookLong) {
  ASSERT_TRUE(profile_on);
  test::TempDir dir("profile");
  std::vector<test::Rgba> palette(256, {1, 2, 3, 255});
  auto engine = test::open_engine(dir, {test::picture_file("body/slow", palette, 12000, [](int, int) { return 0; }),
                                        test::picture_file("epi/e1", palette, 1, [](int, int) { return 0; })});
  // A preload still running when the picture is wanted: the wait counts.
  auto waiting = std::async(std::launch::async, [] {
                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   return Picture(std::make_shared<Image>());
                 }).share();
  engine->preloads.emplace("epi/e1#0", waiting);

  testing::internal::CaptureStderr();
  engine->picture("epi/e1", 0);
  engine->picture("body/slow", 0);
  engine->picture("body/slow", 0);  // cached: no line
  const std::string lines = testing::internal::GetCapturedStderr();
  const std::regex want(
      "SLOWPICTURE epi/e1 [0-9]+\\.[0-9] ms \\(preload not finished\\)\n"
      "SLOWPICTURE body/slow [0-9]+\\.[0-9] ms \\(not preloaded\\)\n");
  EXPECT_TRUE(std::regex_match(lines, want)) << lines;
  // A preloaded picture never goes on the slow list, nor does a body picture.
  EXPECT_TRUE(engine->slow_pictures.empty());
}

}  // namespace
}  // namespace ksn
