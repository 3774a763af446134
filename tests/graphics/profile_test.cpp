// The "SLOWPICTURE" lines under KSN_PROFILE_PRIMS. The switch is read once per process, so this
// program sets it before any test runs.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string_view>
#include <thread>

#include "data/process.hpp"
#include "support/engine_fixture.hpp"

namespace ksn {
namespace {

const bool profile_on = [] {
  set_env_value("KSN_PROFILE_PRIMS", "1");
  return true;
}();

// head, then milliseconds with one decimal ("12.3"), then tail.
bool is_line(std::string_view line, std::string_view head, std::string_view tail) {
  if (!line.starts_with(head) || !line.ends_with(tail) || line.size() < head.size() + tail.size()) return false;
  const std::string_view number = line.substr(head.size(), line.size() - head.size() - tail.size());
  const std::size_t dot = number.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 2 != number.size()) return false;
  for (std::size_t i = 0; i < number.size(); ++i) {
    if (i != dot && (number[i] < '0' || number[i] > '9')) return false;
  }
  return true;
}

TEST(SlowPictureLines, NameTheLoadsThatTookLong) {
  ASSERT_TRUE(profile_on);
  test::TempDir dir("profile");
  std::vector<test::Rgba> palette(256, {1, 2, 3, 255});
  auto engine = test::open_engine(dir, {test::picture_file("body/slow", palette, 12000, [](int, int) { return 0; }),
                                        test::picture_file("epi/e1", palette, 1, [](int, int) { return 0; })});
  testing::internal::CaptureStderr();
  // A preload still running when the picture is wanted: the wait counts. It is started just before
  // the call and lasts far beyond the 1 ms threshold, so a busy machine cannot finish it first.
  auto waiting = std::async(std::launch::async, [] {
                   std::this_thread::sleep_for(std::chrono::milliseconds(200));
                   return Picture(std::make_shared<Image>());
                 }).share();
  engine->preloads.emplace("epi/e1#0", waiting);
  engine->picture("epi/e1", 0);
  engine->picture("body/slow", 0);
  engine->picture("body/slow", 0);  // cached: no line
  const std::string lines = testing::internal::GetCapturedStderr();
  const std::size_t end = lines.find('\n');
  ASSERT_NE(end, std::string::npos) << lines;
  EXPECT_TRUE(is_line(lines.substr(0, end + 1), "SLOWPICTURE epi/e1 ", " ms (preload not finished)\n")) << lines;
  EXPECT_TRUE(is_line(lines.substr(end + 1), "SLOWPICTURE body/slow ", " ms (not preloaded)\n")) << lines;
  // A preloaded picture never goes on the slow list, nor does a body picture.
  EXPECT_TRUE(engine->slow_pictures.empty());
}

}  // namespace
}  // namespace ksn
