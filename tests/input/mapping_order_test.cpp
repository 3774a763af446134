// Which mapping file wins for a pad that both map. This program runs from a folder of its own,
// since the shipped file lies beside the executable.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "input/gamepad.hpp"
#include "input/virtual_pad.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// Removes the file when the test ends, however it ends.
struct RemovedAfterwards {
  fs::path path;
  ~RemovedAfterwards() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

TEST(MappingOrder, TheUsersLineWinsOverTheShippedOne) {
  const test::TempDir data("mapping order");
  const test::ScopedEnv appdata("APPDATA", data.text());
  const fs::path shipped = path_from_text(exe_folder()) / "gamecontrollerdb.txt";
  const RemovedAfterwards cleanup{shipped};

  ASSERT_TRUE(start_pads({}, ""));
  std::string guid;
  std::string other_guid;
  {
    const test::VirtualPad probe(test::generic_pad);
    const test::VirtualPad other(test::switch_pad);
    guid = probe.guid();
    other_guid = other.guid();
  }
  stop_pads();

  const std::string platform = SDL_GetPlatform();
  std::ofstream(shipped, std::ios::binary) << "# shipped\n"
                                           << guid << ",Shipped name,a:b0,b:b1,platform:" << platform << ",\n"
                                           << other_guid << ",Shipped other,a:b0,b:b1,platform:" << platform << ",\n";
  std::string message;
  ASSERT_EQ(add_pad_mappings(guid + ",User name,a:b1,b:b0,platform:" + platform + ",", message), 1) << message;

  // Before, the shipped file was loaded last and replaced the user's mapping.
  ASSERT_TRUE(start_pads({}, ""));
  {
    test::VirtualPad pad(test::generic_pad);
    PadSticks sticks{};
    poll_pads(sticks);
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH);
    EXPECT_EQ(poll_pads(sticks), GameButton::confirm);  // the user's a:b1 makes button 0 the east
    EXPECT_EQ(input_source_name(), "User name (playstation)");

    // The shipped file is read too: it names the pad that only it maps.
    test::VirtualPad other(test::switch_pad);
    other.press(SDL_GAMEPAD_BUTTON_SOUTH);
    poll_pads(sticks);
    EXPECT_EQ(input_source_name(), "Shipped other (playstation)");
  }
  stop_pads();
}

}  // namespace
}  // namespace ksn
