// The launcher window's portable decisions: sizes, switches, option rows and their layout, the
// header's texts and buttons, the Controls dialog's key rule, the game icon, the shortcut rule, the
// folder check's generations and the removal of the own copy.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "data/text_path.hpp"
#include "graphics/png_writer.hpp"
#include "input/controls.hpp"
#include "launcher/game_icon.hpp"
#include "launcher/launcher_check.hpp"
#include "launcher/launcher_controls.hpp"
#include "launcher/launcher_layout.hpp"
#include "launcher/program_icon.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "support/game_folder_writer.hpp"
#include "support/temp_dir.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ksn {
namespace {

namespace fs = std::filesystem;

// The scale is size * dpi / 96, rounded to the nearest pixel. 5 at 120 DPI is 6.25 and gives 6, 3
// is 3.75 and gives 4. The halves are the delicate cases: 1 at 144 DPI is 1.5 and gives 2, and -1
// gives -2, so an offset and its negative stay symmetric.
TEST(LauncherLayout, ScaleDipRoundsHalvesAwayFromZero) {
  struct Case {
    int size;
    unsigned dpi;
    int pixels;
  };
  for (const Case c : {Case{36, 96, 36}, {36, 144, 54}, {1, 144, 2}, {-1, 144, -2}, {5, 120, 6}, {3, 120, 4},
                       {7, 48, 4}, {12, 480, 60}}) {
    EXPECT_EQ(scale_dip(c.size, c.dpi), c.pixels) << c.size << " at " << c.dpi;
  }
  // A zero divisor gives -1 instead of a crash, as the Windows function MulDiv does.
  EXPECT_EQ(mul_div(5, 5, 0), -1);
}

TEST(LauncherLayout, EnvironmentSwitches) {
  struct DpiCase {
    const char* text;
    std::optional<unsigned> dpi;
  };
  // Both ends, 48 and 480, are accepted and their neighbours refused. The whole text must be a
  // number, so "96x" does not pass as 96. The null pointer is what getenv returns for a variable
  // that is not set.
  for (const DpiCase c : {DpiCase{"48", 48u}, {"480", 480u}, {"144", 144u}, {"47", std::nullopt}, {"481", std::nullopt},
                          {"", std::nullopt}, {"abc", std::nullopt}, {"96x", std::nullopt}, {nullptr, std::nullopt}}) {
    EXPECT_EQ(parse_launcher_dpi(c.text), c.dpi) << (c.text ? c.text : "(unset)");
  }
  struct PosCase {
    const char* text;
    std::optional<ScreenPoint> place;
  };
  // Negative coordinates are valid places, as on a monitor to the left of or above the main one. A
  // single number is not a place.
  for (const PosCase c : {PosCase{"10,20", ScreenPoint{10, 20}}, {"-5,-7", ScreenPoint{-5, -7}}, {"10", std::nullopt},
                          {"a,b", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}}) {
    EXPECT_EQ(parse_launcher_pos(c.text), c.place) << (c.text ? c.text : "(unset)");
  }
  // Settings mode has three tabs: 3 selects Controls, -1 and words the first.
  EXPECT_EQ(clamp_tab(parse_launcher_tab("3"), 3), 2);
  // The text counts tabs from 1 and the result counts from 0. What cannot be read falls back to
  // the first tab, so a bad value still selects an existing page.
  EXPECT_EQ(clamp_tab(parse_launcher_tab("-1"), 3), 0);
  EXPECT_EQ(clamp_tab(parse_launcher_tab("two"), 4), 0);
  EXPECT_EQ(clamp_tab(parse_launcher_tab(nullptr), 4), 0);
}

TEST(LauncherLayout, DefaultPlaceLeavesATwoThirdsGapBelow) {
  const ScreenRect work{0, 0, 1000, 700};
  // Across, the window is centred: (1000 - 400) / 2 = 300. Down, 700 - 100 leaves 600 free pixels,
  // of which one third, 200, goes above and two thirds below. The same sums hold for the oversized
  // window that follows: 100 - 200 / 2 = 0 and 50 - 300 / 3 = -50.
  EXPECT_EQ(default_window_place(work, 400, 100), (ScreenPoint{300, 200}));
  // Wider and taller than the work area: negative offsets from its edges.
  EXPECT_EQ(default_window_place({100, 50, 900, 650}, 1000, 900), (ScreenPoint{0, -50}));
}

TEST(LauncherLayout, TabKeys) {
  struct Case {
    int key;
    bool shift;
    int current, pages;
    std::optional<int> target;
  };
  // A digit selects the page with that number, so '2' gives index 1, and a digit past the last
  // page gives nothing: '4' works with four pages but not with three. 0x09 is the Tab key, which
  // wraps at both ends: back from page 0 to 3 with Shift, forward from 3 to 0 without.
  for (const Case c : {Case{'2', false, 0, 4, 1}, {'4', false, 0, 4, 3}, {'5', false, 0, 4, std::nullopt},
                       {'4', false, 0, 3, std::nullopt}, {0x09, true, 0, 4, 3}, {0x09, false, 3, 4, 0},
                       {'A', false, 0, 4, std::nullopt}}) {
    EXPECT_EQ(tab_key_target(c.key, c.shift, c.current, c.pages), c.target) << c.key << " of " << c.pages;
  }
}

// Rows are 36 pixels apart at 96 DPI, and bottom is the place where the next row would start, so
// three rows from 50 end at 158.
TEST(LauncherOptions, RowsStandOnTheirPitchAndColumns) {
  const int top = 50;
  const OptionLayout three = layout_option_rows({40, 30, 20}, 60, 10, top, 300, 1, 96);
  ASSERT_EQ(three.rows.size(), 3u);
  EXPECT_EQ(three.rows[0].label_y, top);
  EXPECT_EQ(three.rows[1].label_y, top + 36);
  EXPECT_EQ(three.rows[2].label_y, top + 72);
  EXPECT_EQ(three.bottom, top + 108);
  // Short labels: an 80-pixel label column, the label itself 72 wide; the drop-down at least 120.
  EXPECT_EQ(three.rows[0].label_width, 72);
  EXPECT_EQ(three.rows[0].combo_x, 10 + 80);
  EXPECT_EQ(three.rows[0].combo_width, 120);
  // The open list is at least as wide as its closed box, even when its texts need less.
  EXPECT_EQ(three.rows[0].list_width, 120);

  // A label wider than 55 % of the column is held to it.
  const OptionLayout wide = layout_option_rows({400}, 300, 0, 0, 300, 1, 96);
  EXPECT_EQ(wide.rows[0].combo_x, 165);
  // The box gets what the label column leaves, 300 - 165 = 135, though its texts want more. The
  // open list may stick out past the box: 300 for the text and 24 more make 324, so long choices
  // stay readable.
  EXPECT_EQ(wide.rows[0].combo_width, 300 - 165);
  EXPECT_EQ(wide.rows[0].list_width, 324);

  // Nine rows in two columns: the sixth (brightness) heads the second column.
  const OptionLayout nine = layout_option_rows(std::vector<int>(9, 50), 0, 0, 0, 624, 2, 96);
  EXPECT_EQ(nine.rows[4].label_y, 4 * 36);
  // Two columns share 624 pixels with a gap of 24 between them: (624 - 24) / 2 = 300 each, so the
  // second starts at 324.
  EXPECT_EQ(nine.rows[5].label_x, 300 + 24);
  EXPECT_EQ(nine.rows[5].label_y, 0);
  // The longer column sets the bottom: nine rows split into five and four.
  EXPECT_EQ(nine.bottom, 5 * 36);

  // Without rows the bottom is the top that was passed in, so what stands below moves up and
  // leaves no gap.
  EXPECT_EQ(layout_option_rows({}, 0, 0, 77, 300, 1, 96).bottom, 77);
  // At 144 DPI each number is scaled on its own.
  EXPECT_EQ(layout_option_rows({10, 10}, 0, 0, 0, 600, 1, 144).rows[1].label_y, 54);
}

TEST(LauncherOptions, TheThreeTabsCoverTheSettingsTable) {
  const std::vector<std::string> general = general_option_keys();
  EXPECT_EQ(general, (std::vector<std::string>{"ui_lang", "launcher", "updates", "splash"}));
  std::vector<std::string> all = general;
  // The keys of all three tabs are gathered before the check. It runs one way: a setting in the
  // table that no tab shows fails here, while a tab key without a table entry does not.
  for (const auto& keys : {display_option_keys(), controls_option_keys()}) all.insert(all.end(), keys.begin(), keys.end());
  for (const SettingChoice& choice : setting_choices()) {
    EXPECT_NE(std::find(all.begin(), all.end(), choice.key), all.end()) << choice.key;
  }
}

TEST(LauncherOptions, LanguageRowListsTheLangSubfolders) {
  test::TempDir dir("lang");
  const std::string root = test::write_game_folder(dir, "game");
  dir.write("game/lang/en/extracted/KESTRIN.IMG", "english image");
  dir.write("game/lang/fr/extracted/KESTRIN.IMG", "french image");
  dir.write("game/lang/notes.txt", "a file adds no choice");
  // Before the fix, a folder without its image was offered too: an empty one that a failed
  // addition left, or one that holds other files only.
  fs::create_directories(path_from_text(root) / "lang" / "de" / "extracted" / "graph");
  dir.write("game/lang/es/extracted/SCENARIO.CPK", "no image beside it");
  std::map<std::string, std::string> stored{{"lang", "fr"}, {"ui_lang", "es"}};
  LauncherHost host;
  // The lookup with [] gives an empty text for a key that was never stored, which is how an unset
  // option reads here.
  host.get = [&](const std::string& key) { return stored[key]; };

  OptionRowData lang = make_option_row("lang", root, host);
  std::vector<std::string> values = lang.values;
  // The first value, the empty one for the original game, has a fixed place and stays out of the
  // sort. The others come from a folder listing, whose order differs between file systems.
  std::sort(values.begin() + 1, values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"", "en", "fr"}));
  ASSERT_EQ(lang.labels.size(), 3u);
  EXPECT_EQ(lang.labels[0], "Original (Japanese)");
  EXPECT_EQ(lang.values[lang.index], "fr");
  // Labels and values run in parallel. This loop therefore reads lang.values as delivered and not
  // the sorted copy, which would pair labels with the wrong values.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(lang.labels[i], lang.values[i] == "en" ? "English (fan patch)" : "fr");
  }

  // With no game folder chosen the row still offers the original language.
  EXPECT_EQ(make_option_row("lang", "", host).values, std::vector<std::string>{""});
  const OptionRowData ui = make_option_row("ui_lang", root, host);
  EXPECT_EQ(ui.index, 2);
  EXPECT_EQ(ui.labels[0], "Automatic (Windows)");
  // An unknown key gives a row with neither label nor values instead of failing.
  const OptionRowData unknown = make_option_row("no_such_key", root, host);
  EXPECT_TRUE(unknown.label.empty());
  EXPECT_TRUE(unknown.values.empty());
  EXPECT_FALSE(make_option_row("vsync", root, host).values.empty());
}

TEST(LauncherHeader, StatusLineForEachCheckResult) {
  const CheckRow ok{check_ok, "Game data", "fine"};
  const CheckRow warning{check_warning, "Sound", "no voices"};
  const CheckRow exe_error{check_error, "Executable", "encrypted"};
  const CheckRow data_error{check_error, "Game data", "KESTRIN.IMG is missing."};
  struct Case {
    bool checking;
    std::vector<CheckRow> rows;
    std::string text;
    int icon;
    bool bold;
  };
  // The order of precedence: a running check hides old results, even errors; no rows at all means
  // that no folder is chosen; an error wins over a warning wherever it stands in the list; a
  // warning changes the icon but not the sentence. An error on the executable asks for the
  // original folder, another error is shown as its title and message. Icon -1 is none, 0 ready, 1
  // warning, 2 error.
  const Case cases[] = {
      {true, {data_error}, "Checking your game folder...", -1, false},
      {false, {}, "Choose the folder of your own copy of the game to begin.", 1, false},
      {false, {ok, exe_error}, "Choose the original game folder, then add the English patch.", 2, true},
      {false, {warning, data_error}, "Game data: KESTRIN.IMG is missing.", 2, true},
      {false, {ok, warning}, "Your game is ready. In the game, F8 opens the options.", 1, false},
      {false, {ok}, "Your game is ready. In the game, F8 opens the options.", 0, false},
  };
  for (const Case& c : cases) {
    const HeaderStatus status = header_status(c.checking, c.rows);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.icon, c.icon) << c.text;
    EXPECT_EQ(status.bold, c.bold) << c.text;
  }
  EXPECT_EQ(choose_button_text({ok, exe_error}), "Choose original folder...");
  EXPECT_EQ(choose_button_text({data_error}), "Choose game folder...");
  // The repair buttons are for a folder that fails or is not chosen yet. While a check runs its
  // result is open, so they stay away.
  EXPECT_TRUE(repair_buttons_wanted(false, {data_error}));
  EXPECT_TRUE(repair_buttons_wanted(false, {}));
  EXPECT_FALSE(repair_buttons_wanted(true, {data_error}));
  // Warnings do not hold back the start. A running check, the second flag or an empty list of
  // results does, the last because nothing has been confirmed yet.
  EXPECT_TRUE(start_enabled(false, false, {ok, warning}));
  EXPECT_FALSE(start_enabled(false, true, {ok}));
  EXPECT_FALSE(start_enabled(true, false, {ok}));
  EXPECT_FALSE(start_enabled(false, false, {}));
}

TEST(LauncherHeader, ButtonTextsAndRow) {
  // A copy inside the emulator's folders is named after the emulator, since its last folder name
  // would tell the player little. Other copies show their last folder name, and a path that ends
  // in a slash has none, so it is shown whole.
  EXPECT_EQ(found_copy_text("C:\\Users\\me\\AppData\\Roaming\\Vita3K\\ux0\\app\\X"), "Use the copy found in your Vita3K");
  EXPECT_EQ(found_copy_text("D:/games/Kestrin copy"), "Use the copy found in Kestrin copy");
  EXPECT_EQ(found_copy_text("D:/games/"), "Use the copy found in D:/games/");
  // The working folder that holds the game shows as its full path, not as ".".
  EXPECT_EQ(folder_line_text("."), "Folder: " + text_from_path(std::filesystem::current_path()));
  EXPECT_EQ(folder_line_text(""), "No folder chosen yet.");
  const std::string absolute = text_from_path(std::filesystem::current_path() / "game");
  EXPECT_EQ(folder_line_text(absolute), "Folder: " + absolute);
  // A progress text takes the place of the offer for as long as it is not empty.
  EXPECT_EQ(update_button_text("", "v2.0"), "Get the new version, v2.0");
  EXPECT_EQ(update_button_text("Downloading... 40%", "v2.0"), "Downloading... 40%");

  EXPECT_EQ(header_height(16, 96), 52 + 30 + 14 + 10 + 32);
  // Found copy, choose (hidden), update; the start button's left edge at 400 limits the last.
  const auto places = layout_header_buttons({100, std::nullopt, 300}, 400, 16, 96);
  ASSERT_EQ(places.size(), 3u);
  // The result keeps one slot for each button passed in, and a hidden button leaves its slot
  // empty. The check comes first because reading an empty slot below would be undefined.
  ASSERT_TRUE(places[0] && places[2]);
  EXPECT_FALSE(places[1]);
  EXPECT_EQ(places[0]->x, 84);
  EXPECT_EQ(places[0]->y, 52 + 10 + 32);
  // The text width plus 32 for the padding: 100 + 32.
  EXPECT_EQ(places[0]->width, 132);
  // A hidden button takes no room: the third follows the first after a single gap of 10.
  EXPECT_EQ(places[2]->x, 84 + 132 + 10);
  // Its text would need 332 pixels, but from 226 up to the limit at 400, less the margin of 16,
  // there are 158 left.
  EXPECT_EQ(places[2]->width, 400 - 16 - 226);
  // Squeezed past the limit, a button keeps 60 pixels.
  EXPECT_EQ(layout_header_buttons({10}, 120, 16, 96)[0]->width, 60);
}

TEST(LauncherHeader, StatusIconStrokes) {
  // Icon -1, used while a check runs, draws nothing.
  EXPECT_TRUE(status_icon_strokes(0, 0, 22, -1).empty());
  const auto ok = status_icon_strokes(10, 20, 22, 0);
  ASSERT_EQ(ok.size(), 2u);
  // The strokes are laid out on a 22-pixel square and moved by the origin: 10 + 6 = 16 across and
  // 20 + 7 = 27 down.
  EXPECT_EQ(ok[0].x0, 16);
  EXPECT_EQ(ok[1].y1, 27);
  const auto warning = status_icon_strokes(0, 0, 44, 1);
  // At 44 pixels the drawing is twice as large, so 16 becomes 32.
  EXPECT_EQ(warning[1].y0, 32);
  // Red sits in the lowest byte and blue in the third, the order of a Windows COLORREF and the
  // reverse of the usual RRGGBB.
  EXPECT_EQ(status_colour(2), 200u | (60u << 8) | (70u << 16));
}

// Gives each test a settings store in memory behind the host's two callbacks. The bindings in
// force are kept outside the host, as key_for_button takes none, so a key changed by one test
// would reach the next. The defaults are therefore restored both before and after each test.
class ControlsKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    host.get = [this](const std::string& key) { return stored[key]; };
    host.set = [this](const std::string& key, const std::string& value) { stored[key] = value; };
    // Must come after both callbacks are set, because restoring writes through the host.
    restore_default_controls(host);
  }
  void TearDown() override { restore_default_controls(host); }
  std::map<std::string, std::string> stored;
  LauncherHost host;
};

TEST_F(ControlsKeys, AssignKeyRefusesReservedAndTakenKeys) {
  const auto table = game_button_table();
  // A binding is stored under "key_" and the button's name.
  const std::string row0 = std::string("key_") + table[0].name;
  EXPECT_EQ(assign_key(0, 0x1B, host), "");  // Esc keeps the old key
  EXPECT_TRUE(stored[row0].empty());
  // 0x78 is F9. A refusal returns the sentence to show and stores nothing; an empty return means
  // that there is nothing to report, both for a key that was assigned and for Esc.
  EXPECT_EQ(assign_key(0, 0x78, host),
            "F9 belongs to the window (Esc quits, F8 settings, F9 screenshot, F10 dump, F11 full screen).");
  EXPECT_TRUE(stored[row0].empty());

  // Takes the key in force for row 3, so the test holds whatever the default table says.
  const int taken = key_for_button(table[3].bit);
  EXPECT_EQ(assign_key(0, taken, host), key_display_name(taken) + " is already " + table[3].label +
                                            ". Give that one another key first.");
  EXPECT_TRUE(stored[row0].empty());

  constexpr int vk_f2 = 0x71;
  EXPECT_EQ(assign_key(0, vk_f2, host), "");
  // The setting holds the key code as decimal text: 0x71 is 113.
  EXPECT_EQ(stored[row0], "113");
  // The new key is in force at once, without loading the settings again.
  EXPECT_EQ(key_for_button(table[0].bit), vk_f2);
  // Now row 0 holds F2: another row asking for it names row 0.
  EXPECT_NE(assign_key(5, vk_f2, host).find(table[0].label), std::string::npos);

  restore_default_controls(host);
  // Restoring writes two settings for each button. The exact count also shows that the assignments
  // above left no other entry in the store.
  EXPECT_EQ(stored.size(), 2u * game_button_count);
  // A default is stored as an empty text and not as the key's number.
  for (const auto& [key, value] : stored) EXPECT_TRUE(value.empty()) << key;
  EXPECT_EQ(key_for_button(table[0].bit), table[0].default_key);
}

TEST(ControlsDialogLayout, FourteenRowsInTwoColumns) {
  const ControlsLayout layout = layout_controls_dialog(14, 60);
  // Fourteen rows split evenly into seven and seven.
  EXPECT_EQ(layout.rows_per_column, 7);
  // The label column is the text width plus 12 but at least 100: 60 + 12 is below that, while 150
  // + 12 gives the 162 checked last.
  EXPECT_EQ(layout.label_width, 100);
  EXPECT_EQ(layout.column_width, 470);
  // Each column takes its 470 and a gap of 24, so two make 988, and 40 come off at the edge: 948.
  EXPECT_EQ(layout.client_width, 2 * 494 - 40);
  EXPECT_EQ(layout.client_height, 32 * 7 + 130);
  EXPECT_EQ(layout_controls_dialog(14, 150).label_width, 162);
}

// The icon's image as a BMP file, so that stb_image can read it back as an independent reader.
std::vector<std::uint8_t> decode_ico_image(const Bytes& ico, int& width, int& height) {
  // An icon file with one image starts with a 6-byte header and a 16-byte directory entry. After
  // these 22 bytes comes the bitmap, without the file header that a BMP has.
  Bytes dib = ico.substr(22);
  // The height field of a bitmap in an icon counts the colour rows and the mask rows together, so
  // a picture 2 high says 4. A BMP reader would look for twice the rows, so the field is halved.
  // Two bytes are enough for the sizes used here.
  const std::uint32_t h2 = static_cast<std::uint8_t>(dib[8]) | static_cast<std::uint8_t>(dib[9]) << 8;
  dib[8] = static_cast<char>((h2 / 2) & 0xFF);
  dib[9] = static_cast<char>((h2 / 2) >> 8);
  Bytes bmp = "BM";
  const std::uint32_t size = static_cast<std::uint32_t>(14 + dib.size());
  // The rest of the 14-byte BMP file header: the file's size, the reserved field and the start of
  // the pixels, 14 + 40 = 54.
  for (const std::uint32_t v : {size, 0u, 54u}) {
    for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  bmp += dib;
  int channels = 0;
  // The last argument asks for four channels, so the result is RGBA and can be compared with the
  // source pixels directly.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bmp.data()), static_cast<int>(bmp.size()),
                                          &width, &height, &channels, 4);
  // A picture that cannot be decoded gives an empty list, which then differs from the expected
  // pixels.
  if (pixels == nullptr) return {};
  // The pixels are copied before stb's own buffer is released.
  std::vector<std::uint8_t> out(pixels, pixels + 4 * width * height);
  stbi_image_free(pixels);
  return out;
}

// Reads four bytes with the lowest first, starting from the top one. The cast stops a byte of 0x80
// or more from being sign-extended into the higher bits. The caller must leave four bytes from the
// offset on.
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

TEST(GameIcon, EncodedIconReadsBackWithStb) {
  const int w = 3;
  const int h = 2;
  std::vector<std::uint8_t> rgba(4 * w * h);
  // The 24 bytes all differ, so swapped channels, a shifted row or an upside-down picture cannot
  // pass unseen.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(17 * i + 5);
  const Bytes ico = encode_ico(rgba, w, h);
  // 62 bytes of headers are 6 + 16 + 40. Then come 4 bytes a pixel and the mask, whose one-bit
  // rows are padded to 4 bytes: 62 + 24 + 8 = 94 for this picture.
  EXPECT_EQ(ico.size(), 62u + 4 * w * h + 4 * h);
  // Offset 14 is the image's byte count in the directory entry: 40 + 16 * 2 = 72, the same as 94
  // less the 22 bytes in front.
  EXPECT_EQ(le32(ico, 14), 40u + (4 * w + 4) * h);
  int rw = 0;
  int rh = 0;
  EXPECT_EQ(decode_ico_image(ico, rw, rh), rgba);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);

  EXPECT_EQ(encode_ico(std::vector<std::uint8_t>{1, 2, 3, 4}, 1, 1).size(), 70u);
  const Bytes big = encode_ico(std::vector<std::uint8_t>(4 * 256 * 256, 9), 256, 256);
  // The directory entry has one byte each for width and height. 256 does not fit, and the icon
  // format writes it as 0.
  EXPECT_EQ(big[6], 0);
  EXPECT_EQ(big[7], 0);
  // The true width stands in the bitmap header, 4 bytes after its start at 22. The height follows
  // at 30, doubled for the mask.
  EXPECT_EQ(le32(big, 26), 256u);
  EXPECT_EQ(le32(big, 30), 512u);
  // Too few pixels, an empty side and a side past the cap give no icon.
  EXPECT_TRUE(encode_ico(std::vector<std::uint8_t>(4 * 5), 3, 2).empty());
  EXPECT_TRUE(encode_ico({}, 0, 4).empty());
  EXPECT_TRUE(encode_ico(std::vector<std::uint8_t>(4 * (max_icon_side + 1)), max_icon_side + 1, 1).empty());
}

// kestrin.ico beside the program's sources is the picture the project draws, as its writer makes
// it; a change of the drawing without a new file (or the other way round) shows here. The picture
// itself is a rounded square: clear corners, an opaque middle, the sky, the sun and the bird.
TEST(ProgramIcon, TheResourceIsTheDrawnPicture) {
  const std::vector<std::uint8_t> pixels = draw_program_icon(program_icon_side);
  const Bytes committed = test::read_file(path_from_text(KSN_PROGRAM_ICON));
  // Compared through a bool, so a failure prints the hint on the next line and not the bytes of
  // both icons.
  EXPECT_TRUE(committed == encode_ico(pixels, program_icon_side, program_icon_side))
      << "src/host/kestrin.ico is not what ksn_program_icon_writer makes";
  int w = 0;
  int h = 0;
  const std::vector<std::uint8_t> read = decode_ico_image(committed, w, h);
  // The sizes and the pixels must agree before the lambda below computes offsets from them.
  ASSERT_EQ(w, program_icon_side);
  ASSERT_EQ(h, program_icon_side);
  ASSERT_EQ(read, pixels);
  const auto at = [&](int x, int y) { return &read[(static_cast<std::size_t>(y) * w + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(w - 1, h - 1)[3], 0);
  // Four rows down in the middle of the top edge the square is already opaque, so the clear part
  // is confined to the corners.
  EXPECT_EQ(at(w / 2, 4)[3], 255);
  std::map<std::uint32_t, int> colours;
  for (std::size_t i = 0; i < read.size(); i += 4) {
    // Counts opaque pixels by colour, packed as RRGGBB; partly transparent ones on the edges are
    // left out.
    if (read[i + 3] == 255) ++colours[read[i] << 16 | read[i + 1] << 8 | read[i + 2]];
  }
  // The sun and the bird are flat colours covering a fair part of the picture each.
  EXPECT_GE(colours[244u << 16 | 184u << 8 | 90u], w * h / 40);
  // At least one pixel in twenty, and one in forty for the colour above. These are lower bounds,
  // so small changes of the drawing pass.
  EXPECT_GE(colours[206u << 16 | 104u << 8 | 52u], w * h / 20);
  EXPECT_TRUE(draw_program_icon(0).empty());
}

TEST(GameIcon, MadeOnceFromTheGameFolder) {
  test::SetupEnvironment environment;
  test::TempDir dir("icon");
  test::GameFolderParts parts = test::complete_game();
  // The game folder is complete except for its icon, so the empty result below can come from that
  // alone.
  parts.icon = false;
  const std::string root = test::write_game_folder(dir, "game", parts);
  EXPECT_EQ(make_game_icon(root), "");  // no icon0.png
  dir.write("game/sce_sys/icon0.png", "not a picture");
  // A file that is no picture gives no icon either, and does not throw.
  EXPECT_EQ(make_game_icon(root), "");

  // Four pixels with four different alpha values, which shows that transparency survives the way
  // from PNG to icon.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 64, 9, 9, 9, 1};
  write_png_rgba(dir.file("game/sce_sys/icon0.png"), rgba, 2, 2);
  const std::string path = make_game_icon(root);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(read_file_bytes(path), encode_ico(rgba, 2, 2));
  // The file is set five hours back, so that a second write would show as a newer time however
  // coarse the file system's clock is.
  const fs::file_time_type old_time = fs::file_time_type::clock::now() - std::chrono::hours(5);
  fs::last_write_time(path_from_text(path), old_time);
  const fs::file_time_type stored_time = fs::last_write_time(path_from_text(path));  // at the file system's resolution
  EXPECT_EQ(make_game_icon(root), path);
  EXPECT_EQ(fs::last_write_time(path_from_text(path)), stored_time);  // equal bytes are not written again

  // A picture past the cap is refused from its header alone.
  write_png_rgba(dir.file("game/sce_sys/icon0.png"), std::vector<std::uint8_t>(4 * (max_icon_side + 1)),
                 max_icon_side + 1, 1);
  EXPECT_EQ(make_game_icon(root), "");  // no icon from it; the old icon file is left as it was
  EXPECT_EQ(read_file_bytes(path), encode_ico(rgba, 2, 2));
  // Without a game folder there is no picture to read.
  EXPECT_EQ(make_game_icon(""), "");
}

TEST(Shortcuts, OnlyTheProgramsOwnShortcutIsRepointed) {
  const std::string own = "C:\\Games\\Kestrin\\kestrin.exe";
  struct Case {
    ShortcutInfo link;
    bool repoint;
    const char* why;
  };
  // A shortcut is repointed when its target has the program's file name at another path, it
  // carries no arguments and its working folder is the target's own. One deviation is enough to
  // leave it alone, since it may be the user's own setup. Paths compare without regard to case, so
  // the second link already counts as correct.
  const Case cases[] = {
      {{"D:\\Old\\kestrin.exe", "", "D:\\Old"}, true, "moved program"},
      {{"C:\\GAMES\\Kestrin\\KESTRIN.EXE", "", "C:\\Games\\Kestrin"}, false, "same program in another case"},
      {{"D:\\Old\\kestrin.exe", "--root D:\\game", "D:\\Old"}, false, "arguments the user added"},
      {{"D:\\Old\\kestrin.exe", "", "D:\\Saves"}, false, "another working folder"},
      {{"D:\\Other\\other.exe", "", "D:\\Other"}, false, "another program"},
      {{"", "", ""}, false, "no target"},
  };
  for (const Case& c : cases) EXPECT_EQ(should_repoint_shortcut(c.link, own), c.repoint) << c.why;
}

TEST(DeleteCopy, LinksInsideAreRemovedNotFollowed) {
  test::TempDir dir("delete");
  // The witness: this file lies outside the copy and is reached from inside it by two links.
  const std::string outside = dir.write("outside/keep.txt", "user file");
  dir.write("copy/a.bin", "x");
  dir.write("copy/sub/b.bin", "y");
  std::error_code ec;
  fs::create_directory_symlink(path_from_text(dir.file("outside")), path_from_text(dir.file("copy/sub/link")), ec);
  // Creating links can need a privilege, on Windows for instance. Without them the test would
  // prove nothing, so it is skipped rather than passed.
  if (ec) GTEST_SKIP() << "no symbolic links here";
  fs::create_symlink(path_from_text(outside), path_from_text(dir.file("copy/file_link")), ec);
  EXPECT_TRUE(remove_tree_without_following(dir.file("copy")));
  EXPECT_FALSE(fs::exists(path_from_text(dir.file("copy"))));
  EXPECT_TRUE(fs::exists(path_from_text(outside)));
  // A tree that is not there counts as removed, so deleting twice is no error.
  EXPECT_TRUE(remove_tree_without_following(dir.file("missing")));
}

TEST(FolderCheck, NewerCheckCancelsTheOlder) {
  // The runner's thread starter and its way of posting are replaced by lists. No real thread runs,
  // and the test decides when and in which order each piece of work is done.
  std::vector<std::function<void()>> threads;
  std::vector<std::unique_ptr<CheckResult>> posted;
  int checks_started = 0;
  FolderCheckRunner runner(
      [&](const std::string& root, const CheckRowObserver& observer) {
        ++checks_started;
        std::vector<CheckRow> rows{{check_ok, "Game data", root}};
        // Reporting a row is the point where an outdated check is stopped, so the first one never
        // gets as far as its return.
        observer(rows[0]);
        if (root == "throws") throw std::runtime_error("cannot read the folder");
        // Something that is not a std::exception carries no text; the message then shows "?" in
        // its place.
        if (root == "throws other") throw 42;
        return rows;
      },
      [&](std::function<void()> work) {
        threads.push_back(std::move(work));
        return true;
      },
      [&](std::unique_ptr<CheckResult> result) {
        posted.push_back(std::move(result));
        return true;
      });
  EXPECT_EQ(runner.start("first"), 1);
  // The second start comes before the first work has run, which makes generation 1 outdated by the
  // time threads[0] is called.
  EXPECT_EQ(runner.start("second"), 2);
  threads[0]();  // the older check stops at its first row and posts nothing
  threads[1]();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]->generation, 2);
  EXPECT_EQ(posted[0]->rows[0].message, "second");

  runner.start("throws");
  threads[2]();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1]->rows.back().status, check_error);
  // The row seen before the exception is dropped: a failed check posts its error alone, so a good
  // row cannot stand beside it.
  EXPECT_EQ(posted[1]->rows.size(), 1u);
  EXPECT_EQ(posted[1]->rows.back().message,
            "This folder could not be checked (cannot read the folder). Choose another folder, or check that you can "
            "read it.");
  runner.start("throws other");
  threads[3]();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[2]->rows.back().message,
            "This folder could not be checked (?). Choose another folder, or check that you can read it.");
  // All four checks did begin, the cancelled one too, so the missing result comes from the
  // cancellation and not from a check that never ran.
  EXPECT_EQ(checks_started, 4);
}

// The starter throws as std::thread does when the system has no threads left. The exception must
// not leave start(): the error is posted before start() returns, under the generation it returns,
// so the window gets an answer and does not wait for a check that never began.
TEST(FolderCheck, AThreadThatCannotStartIsReported) {
  std::vector<std::unique_ptr<CheckResult>> posted;
  FolderCheckRunner runner([](const std::string&, const CheckRowObserver&) { return std::vector<CheckRow>{}; },
                           [](std::function<void()>) -> bool { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
                           [&](std::unique_ptr<CheckResult> result) {
                             posted.push_back(std::move(result));
                             return true;
                           });
  EXPECT_EQ(runner.start("root"), 1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]->generation, 1);
  EXPECT_EQ(posted[0]->rows.at(0).status, check_error);
  EXPECT_EQ(posted[0]->rows.at(0).message, "The folder check could not be started.");
}

}  // namespace
}  // namespace ksn
