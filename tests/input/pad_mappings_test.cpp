// The store of pasted mapping lines, and SDL taking up what it stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/text_path.hpp"
#include "input/gamepad.hpp"
#include "input/pad_mapping_lines.hpp"
#include "input/virtual_pad.hpp"
#include "support/costly_mappings.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view code_a = "030000005e040000ea02000000007801";
constexpr std::string_view code_b = "03000000FFFF0000000A000000000000";

std::string mapping(std::string_view code, std::string_view name,
                    std::string_view tail = "a:b0,b:b1,platform:Windows,") {
  return std::string(code) + "," + std::string(name) + "," + std::string(tail);
}

class PadMappings : public testing::Test {
 protected:
  // A folder name outside ASCII: under Wine this proves that the mapping file's path survives the
  // narrow-to-wide conversion, both for writing and for SDL's loading.
  test::TempDir data{"pad mappings \xC3\xB1 \xE3\x83\x91\xE3\x83\x83\xE3\x83\x89"};
  test::ScopedEnv appdata{"APPDATA", data.text()};

  fs::path file() const { return path_from_text(gamecontrollerdb_path()); }
  std::string contents() const { return test::read_file(file()); }
};

TEST_F(PadMappings, FileLiesBesideTheSettings) {
  EXPECT_EQ(gamecontrollerdb_path(), data.text() + "/tidewell/gamecontrollerdb.txt");
  const test::ScopedEnv no_appdata("APPDATA", std::nullopt);
  EXPECT_EQ(gamecontrollerdb_path(), "");
  std::string message;
  EXPECT_EQ(add_pad_mappings(mapping(code_a, "Pad"), message), -1);
  EXPECT_EQ(message, "There is no place to keep the mapping.");
}

TEST_F(PadMappings, OneBadLineRefusesTheWholePaste) {
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  const std::string good = mapping(code_a, "Pad");
  const Case cases[] = {
      {"31 digits", "030000005e040000ea0200000000780,Pad,a:b0,", 1},
      {"33 digits", "030000005e040000ea02000000007801f,Pad,a:b0,", 1},
      {"not hexadecimal", "030000005e040000ea0200000000780g,Pad,a:b0,", 1},
      {"nothing after the code", "030000005e040000ea02000000007801,", 1},
      {"no second comma", "030000005e040000ea02000000007801,Pad a:b0", 1},
      {"no entry after the name", "030000005e040000ea02000000007801,Pad:x,", 1},
      {"bad line after good ones", good + "\n# a comment\n\n  \t\n" + mapping(code_b, "Other") + "\nnot a mapping\n",
       6},
      {"bad line before good ones", "\r\nx\n" + good, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(add_pad_mappings(c.text, message), -1);
    EXPECT_EQ(message, "Line " + std::to_string(c.line) +
                           " is not a mapping: it should start with the pad's 32-digit code, then its name, then "
                           "entries such as a:b0.");
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(PadMappings, LinesAreTrimmedAndAddedOnce) {
  const std::string a = mapping(code_a, "Pad A");
  const std::string b = mapping(code_b, "Pad B");
  std::string message;
  EXPECT_EQ(add_pad_mappings("  \t" + a + " \t\r\n# " + b + "\n" + a + "\n" + b, message), 2);
  EXPECT_EQ(message, "");
  EXPECT_EQ(contents(), a + "\n" + b + "\n");
  // Already saved: nothing changes.
  EXPECT_EQ(add_pad_mappings(b + "\n" + a + "\n", message), 0);
  EXPECT_EQ(contents(), a + "\n" + b + "\n");
}

TEST_F(PadMappings, OnlyCommentsCreateTheEmptyFile) {
  std::string message;
  EXPECT_EQ(add_pad_mappings("# nothing but a comment\n\n   \n", message), 0);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(contents(), "");
}

TEST_F(PadMappings, AFileWithoutItsLastLineBreakGetsOneFirst) {
  // Before, the first added line ran into the file's last line, spoiling both.
  const std::string old_line = mapping(code_b, "Old pad");
  data.write("tidewell/gamecontrollerdb.txt", "# mine\r\n" + old_line);
  const std::string a = mapping(code_a, "New pad");
  std::string message;
  EXPECT_EQ(add_pad_mappings(a, message), 1);
  EXPECT_EQ(contents(), "# mine\r\n" + old_line + "\n" + a + "\n");
}

TEST_F(PadMappings, AFileThatCannotBeReadIsLeftAlone) {
  fs::create_directories(file());  // a folder where the file should be
  std::string message;
  EXPECT_EQ(add_pad_mappings(mapping(code_a, "Pad"), message), -1);
  EXPECT_EQ(message, "The file could not be written: " + gamecontrollerdb_path());
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(PadMappings, ALineWithoutPlatformGetsThisPlatformsField) {
  std::string message;
  EXPECT_EQ(add_pad_mappings(std::string(code_a) + ",Pad,a:b0,b:b1", message), 1);
  const std::string platform = SDL_GetPlatform();
  EXPECT_EQ(contents(), std::string(code_a) + ",Pad,a:b0,b:b1,platform:" + platform + ",\n");
  // The same paste again is recognised as saved.
  EXPECT_EQ(add_pad_mappings(std::string(code_a) + ",Pad,a:b0,b:b1", message), 0);
  // A field of its own is kept; only the closing comma that SDL needs is added.
  EXPECT_EQ(add_pad_mappings(std::string(code_b) + ",Pad,a:b0,platform:Mac OS X", message), 1);
  EXPECT_NE(contents().find(std::string(code_b) + ",Pad,a:b0,platform:Mac OS X,\n"), std::string::npos);
}

TEST_F(PadMappings, ALineIsSavedOnlyAsALineOfItsOwn) {
  // Before, a pasted line counted as saved when the file held it anywhere, even commented out or
  // inside a longer line, and the whole file was searched again for every pasted line.
  const std::string a = mapping(code_a, "Pad A");
  const std::string b = mapping(code_b, "Pad B");
  data.write("tidewell/gamecontrollerdb.txt", "# " + a + "\n" + b + "x:b2,\n");
  std::string message;
  EXPECT_EQ(add_pad_mappings(a + "\n" + b + "\n" + a, message), 2) << message;
  EXPECT_EQ(contents(), "# " + a + "\n" + b + "x:b2,\n" + a + "\n" + b + "\n");
}

TEST_F(PadMappings, LinesPastWhatTheGameReadsAreNotSaved) {
  const std::string platform = SDL_GetPlatform();
  const auto pads = [&](std::uint64_t from, std::uint64_t to) {
    std::string file;
    for (std::uint64_t n = from; n < to; ++n) file += test::distinct_pad_line(n, platform);
    return file;
  };
  struct Case {
    const char* what;
    std::string file;
    std::string paste;
    int added;
  } cases[] = {
      {"a file at its line bound", pads(0, pad_mapping_file_lines), mapping(code_a, "One more"), -1},
      {"a megabyte of pads", test::distinct_pad_mappings(1 << 20, platform), mapping(code_a, "One more"), -1},
      {"a megabyte of pads, a saved line pasted", test::distinct_pad_mappings(1 << 20, platform),
       test::distinct_pad_line(7, platform), 0},
      {"a file one line below its bound", pads(1, pad_mapping_file_lines), mapping(code_a, "One more"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data.write("tidewell/gamecontrollerdb.txt", c.file);
    std::string message;
    EXPECT_EQ(add_pad_mappings(c.paste, message), c.added);
    if (c.added < 0) {
      EXPECT_EQ(message, "The mapping file is full, so nothing was saved: " + gamecontrollerdb_path());
      EXPECT_EQ(contents(), c.file);
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(contents().size(), c.file.size() + (c.added > 0 ? c.paste.size() + 1 : 0));
    }
  }
}

TEST(PadMappingLines, EachLineReachesSdlOnceWithinTheBounds) {
  const std::string a = mapping(code_a, "A");
  const std::string a2 = mapping(code_a, "A again");
  const std::string b = mapping(code_b, "B");
  struct Case {
    const char* what;
    std::string file;
    std::string text;
    bool cut;
  } cases[] = {
      {"comments, blanks and line ends", "# x\r\n\n \t\r\n  " + a + " \r\n\t" + b, a + "\n" + b + "\n", false},
      // SDL takes a pad's last line, so a repeated line stays where it stands last.
      {"a line given again", a + "\n" + a2 + "\n" + a + "\n" + b + "\n" + a2 + "\n", a + "\n" + b + "\n" + a2 + "\n",
       false},
      {"a file of exactly the byte bound", std::string(pad_mapping_file_bytes - b.size(), '\n') + b, b + "\n", false},
      // The line the bound cuts through is no mapping.
      {"a line through the byte bound", a + std::string(pad_mapping_file_bytes - a.size() - 1, '\n') + b, a + "\n",
       true},
      {"past the byte bound", std::string(pad_mapping_file_bytes, '\n') + b, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PadMappingLines lines = pad_mapping_lines(c.file);
    EXPECT_EQ(lines.text, c.text);
    EXPECT_EQ(lines.cut, c.cut);
  }
}

TEST(PadMappingLines, AMegabyteOfDistinctPadsIsReadUpToTheLineBound) {
  // Before, SDL was given every line, and its list costs the square of them: seconds at every start.
  std::string file = test::distinct_pad_mappings(1 << 20, "Windows");
  ASSERT_GE(file.size(), 1u << 20);
  // Repeats of lines within the bound do not count against it.
  const std::string first = test::distinct_pad_line(0, "Windows");
  file = first + first + file;
  const PadMappingLines lines = pad_mapping_lines(file);
  EXPECT_TRUE(lines.cut);
  EXPECT_EQ(lines.lines, pad_mapping_file_lines);
  EXPECT_EQ(lines.text, file.substr(2 * first.size(), lines.text.size()));
  EXPECT_EQ(lines.text.substr(lines.text.size() - first.size()),
            test::distinct_pad_line(pad_mapping_file_lines - 1, "Windows"));
}

// What the dialog saves, SDL uses at the next start: a pasted line without a platform field for
// the virtual pad renames it and swaps its south and east buttons.
TEST_F(PadMappings, SavedLinesTakeEffectAtTheNextStart) {
  ASSERT_TRUE(start_pads({}, ""));
  std::string guid;
  {
    test::VirtualPad probe(test::generic_pad);
    guid = probe.guid();
  }
  stop_pads();

  std::string message;
  ASSERT_EQ(add_pad_mappings(guid + ",Remapped pad,a:b1,b:b0,x:b2,y:b3,start:b6", message), 1) << message;
  ASSERT_TRUE(start_pads({}, ""));
  {
    test::VirtualPad pad(test::generic_pad);
    PadSticks sticks{};
    poll_pads(sticks);
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH);  // the joystick's button 0, now the pad's east
    EXPECT_EQ(poll_pads(sticks), GameButton::confirm);
    EXPECT_EQ(input_source_name(), "Remapped pad (playstation)");
  }
  stop_pads();
}

// A megabyte of distinct pads in the user's file: SDL gets its start, each line once, and a pad
// that the file maps again past the bound keeps the name SDL knows it by.
TEST_F(PadMappings, AMegabyteFileReachesThePadsUpToItsBound) {
  ASSERT_TRUE(start_pads({}, ""));
  std::string guid;
  std::string late_guid;
  std::string late_name;
  {
    test::VirtualPad probe(test::generic_pad);
    test::VirtualPad late(test::switch_pad);
    guid = probe.guid();
    late_guid = late.guid();
    PadSticks sticks{};
    poll_pads(sticks);
    late.press(SDL_GAMEPAD_BUTTON_SOUTH);
    poll_pads(sticks);
    late_name = input_source_name();
  }
  stop_pads();

  const std::string platform = SDL_GetPlatform();
  const std::string kept = guid + ",Kept name,a:b1,b:b0,platform:" + platform + ",\n";
  // A repeated line is dropped where it came first: the other line for the pad between its copies
  // must not win.
  data.write("tidewell/gamecontrollerdb.txt", kept + guid + ",Other name,a:b0,b:b1,platform:" + platform + ",\n" +
                                                  kept + test::distinct_pad_mappings(1 << 20, platform) + late_guid +
                                                  ",Past the bound,a:b0,platform:" + platform + ",\n");
  ASSERT_TRUE(start_pads({}, ""));
  {
    test::VirtualPad pad(test::generic_pad);
    test::VirtualPad late(test::switch_pad);
    PadSticks sticks{};
    poll_pads(sticks);
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH);  // the joystick's button 0, the kept line's east
    EXPECT_EQ(poll_pads(sticks), GameButton::confirm);
    EXPECT_EQ(input_source_name(), "Kept name (playstation)");
    late.press(SDL_GAMEPAD_BUTTON_SOUTH);
    poll_pads(sticks);
    EXPECT_EQ(input_source_name(), late_name);
  }
  stop_pads();
}

}  // namespace
}  // namespace ksn
