// The resources the program looks for beside itself, as --resources lists them, and the shipped
// splash picture.

#include "host/shipped_resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/png_reader.hpp"
#include "data/text_path.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#ifndef KSN_SHIPPED_SPLASH
#error "KSN_SHIPPED_SPLASH names port/art/splash.png"
#endif

namespace ksn {
namespace {

TEST(ShippedResources, EachIsListedWithWhereItWasFoundOrThatItIsMissing) {
  const std::vector<ShippedResource> all = {
      {"script", "C:/p/script", ""}, {"skins", "", ""}, {"splash", "", "exists: Access is denied"}};
  EXPECT_EQ(describe_shipped_resources(all), "script: C:/p/script\nskins: missing\nsplash: error: exists: Access is denied\n");
  EXPECT_FALSE(all_found(all));
  EXPECT_TRUE(all_found({all[0]}));
  EXPECT_FALSE(all_found({all[2]}));
}

// The same lookups the game host makes: an override is listed as given, an empty one as missing.
TEST(ShippedResources, TheLookupsOfTheProgramAndTheirOverrides) {
  const test::TempDir dir("shipped");
  dir.write("skins/kbd/key.png", "x");
  const test::ScopedEnv skins("KSN_SKINS", dir.file("skins"));
  const test::ScopedEnv splash("KSN_SPLASH", "");
  const std::vector<ShippedResource> found = find_shipped_resources();
  std::vector<std::string> names;
  for (const ShippedResource& r : found) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"script", "skins", "splash", "known versions", "pad mappings"}));
  EXPECT_EQ(found[1].path, dir.file("skins"));
  EXPECT_EQ(found[2].path, "");
  EXPECT_FALSE(all_found(found));
}

// The program's own splash: the game screen's size, opaque, a dark ground with the light letters
// of the program's name across its middle.
TEST(ShippedResources, TheSplashIsTheProgramsOwnPicture) {
  const Bytes bytes = test::read_file(path_from_text(KSN_SHIPPED_SPLASH));
  RawPicture picture;
  ASSERT_TRUE(decode_png_rgba(bytes, picture));
  ASSERT_EQ(picture.width, 960);
  ASSERT_EQ(picture.height, 544);
  int light_in_name = 0, light_in_corners = 0;
  bool opaque = true;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* px = &picture.pixels[4 * (static_cast<std::size_t>(y) * picture.width + x)];
      opaque = opaque && px[3] == 255;
      const bool light = std::min({px[0], px[1], px[2]}) > 200;
      if (y >= 300 && y < 360 && x >= 320 && x < 640) light_in_name += light;
      if ((x < 100 || x >= 860) && (y < 100 || y >= 444)) light_in_corners += light;
    }
  }
  EXPECT_TRUE(opaque);
  EXPECT_GT(light_in_name, 2000);
  EXPECT_EQ(light_in_corners, 0);
}

}  // namespace
}  // namespace ksn
