// KSN_NO_PRELOAD is read once per process, so it is set before the engine first looks at it.

#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "support/scoped_env.hpp"

namespace ksn::test {
namespace {

TEST(NoPreload, StartsNoPreloadButStillWarms) {
  const ScopedEnv off("KSN_NO_PRELOAD", "1");
  TempDir dir;
  auto engine = open_engine(dir, {picture_file("body/xs_Aax", {{}, {1, 2, 3, 255}}, 1, [](int, int) { return 1; }),
                                  picture_file("bg/a", {{}, {1, 2, 3, 255}}, 1, [](int, int) { return 1; })});
  EXPECT_TRUE(engine->preload_body_set(true, 0, 0));
  EXPECT_FALSE(engine->preload_body_set(true, 0, 1));
  EXPECT_TRUE(engine->canvas_preloads.empty());
  engine->preload("bg/a", 0);
  EXPECT_TRUE(engine->preloads.empty());
  engine->warm({"bg/a"});
  ASSERT_EQ(engine->preloads.count("bg/a#0"), 1u);
  EXPECT_TRUE(engine->warm_task.valid());
  EXPECT_TRUE(engine->picture("bg/a", 0));
}

}  // namespace
}  // namespace ksn::test
