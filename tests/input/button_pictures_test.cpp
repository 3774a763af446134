// Button and key pictures: the pad names of both families, the placeholder kinds in each family,
// the keyboard's key caps with their cache, the 4:1 reduction, blending, PNG loading with its size
// checks, the skin folder's loading and the shipped skins (drawn into a prompt PNG to look at).

#include "input/button_pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/text_path.hpp"
#include "graphics/png_writer.hpp"
#include "input/controls.hpp"
#include "support/temp_dir.hpp"

#ifndef KSN_SHIPPED_SKINS
#error "the test needs the path of port/skins"
#endif

namespace ksn {
namespace {

using Pixels = std::vector<std::uint8_t>;

Pixels solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Pixels p(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < p.size(); i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = a;
  }
  return p;
}

void write_picture(const test::TempDir& dir, const std::string& relative, const Pixels& pixels, int w, int h) {
  const std::string path = dir.file(relative);
  std::filesystem::create_directories(path_from_text(path).parent_path());
  write_png_rgba(path, pixels, w, h);
}

std::string shipped_font() { return test::read_file(path_from_text(KSN_SHIPPED_SKINS "/keycap.ttf")); }

// Sets the controls options for one test and puts the defaults back afterwards.
class WithOptions : public testing::Test {
 protected:
  void options(int glyphs, int confirm) { set_controls_options({PadFamily::playstation, confirm, glyphs}); }
  void TearDown() override { set_controls_options({}); }
};

// --- pad_glyph_name ---------------------------------------------------------------------------

struct NameCase {
  std::uint32_t bit;
  int family;
  int confirm;  // -1 automatic, 0 south, 1 east
  const char* name;
};

class PadGlyphName : public WithOptions, public testing::WithParamInterface<NameCase> {};

TEST_P(PadGlyphName, NamesTheFamilysButton) {
  const NameCase& c = GetParam();
  options(-1, c.confirm);
  EXPECT_EQ(pad_glyph_name(c.bit, c.family), c.name)
      << "bit 0x" << std::hex << c.bit << std::dec << " family " << c.family << " confirm " << c.confirm;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PadGlyphName,
    testing::Values(
        NameCase{GameButton::l, PadFamily::xbox, -1, "lb"}, NameCase{GameButton::l, PadFamily::playstation, -1, "l1"},
        NameCase{GameButton::r, PadFamily::xbox, -1, "rb"}, NameCase{GameButton::r, PadFamily::playstation, -1, "r1"},
        NameCase{GameButton::triangle, PadFamily::xbox, -1, "y"},
        NameCase{GameButton::triangle, PadFamily::playstation, -1, "triangle"},
        NameCase{GameButton::square, PadFamily::xbox, -1, "x"},
        NameCase{GameButton::square, PadFamily::playstation, -1, "square"},
        NameCase{GameButton::select, PadFamily::xbox, -1, "view"},
        NameCase{GameButton::select, PadFamily::playstation, -1, "share"},
        NameCase{GameButton::start, PadFamily::xbox, -1, "menu"},
        NameCase{GameButton::start, PadFamily::playstation, -1, "options"},
        // Automatic: the xbox family confirms south, the playstation family east.
        NameCase{GameButton::confirm, PadFamily::xbox, -1, "a"},
        NameCase{GameButton::cancel, PadFamily::xbox, -1, "b"},
        NameCase{GameButton::confirm, PadFamily::playstation, -1, "circle"},
        NameCase{GameButton::cancel, PadFamily::playstation, -1, "cross"},
        // South confirms.
        NameCase{GameButton::confirm, PadFamily::xbox, 0, "a"}, NameCase{GameButton::cancel, PadFamily::xbox, 0, "b"},
        NameCase{GameButton::confirm, PadFamily::playstation, 0, "cross"},
        NameCase{GameButton::cancel, PadFamily::playstation, 0, "circle"},
        // East confirms.
        NameCase{GameButton::confirm, PadFamily::xbox, 1, "b"}, NameCase{GameButton::cancel, PadFamily::xbox, 1, "a"},
        NameCase{GameButton::confirm, PadFamily::playstation, 1, "circle"},
        NameCase{GameButton::cancel, PadFamily::playstation, 1, "cross"},
        // No picture: the keyboard family, buttons without one, no button.
        NameCase{GameButton::confirm, PadFamily::keyboard, -1, ""},
        NameCase{GameButton::l, PadFamily::keyboard, 0, ""}, NameCase{GameButton::l2, PadFamily::xbox, -1, ""},
        NameCase{GameButton::up, PadFamily::playstation, -1, ""}, NameCase{0, PadFamily::xbox, -1, ""}));

// --- image_from_rgba and blend_over -----------------------------------------------------------

TEST(ImageFromRgba, WeightsColourByCoverageAndScalesAlpha) {
  // 6 x 5: the top-left 4 x 4 block is reduced; column 4, 5 and row 4 are dropped (bright green).
  Pixels p = solid(6, 5, 0, 255, 0, 255);
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::uint8_t* q = &p[(y * 6 + x) * 4];
    q[0] = r, q[1] = g, q[2] = b, q[3] = a;
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) set(x, y, 9, 9, 9, 0);  // transparent: its colour must not count
  set(0, 0, 200, 0, 0, 255);                             // full weight
  set(1, 0, 0, 100, 0, 51);                              // a fifth of the weight
  set(2, 3, 0, 0, 250, 255);                             // full weight
  // A = 1 + 0.2 + 1 = 2.2; red 200 / 2.2 = 90.9 -> 91; green 20 / 2.2 = 9.09 -> 9;
  // blue 250 / 2.2 = 113.6 -> 114; alpha 2.2 / 16 x 128 = 17.6 -> 18.
  const Picture image = image_from_rgba(p, 6, 5, 4);
  ASSERT_EQ(image->width, 1);
  ASSERT_EQ(image->height, 1);
  EXPECT_EQ(image->kind, 0);
  EXPECT_EQ(image->pixels, (Pixels{91, 9, 114, 18}));
}

TEST(ImageFromRgba, TransparentAndOpaqueBlocks) {
  Pixels p = solid(8, 4, 77, 66, 55, 0);  // left block transparent
  for (int y = 0; y < 4; ++y)
    for (int x = 4; x < 8; ++x) std::fill_n(&p[(y * 8 + x) * 4], 4, std::uint8_t{255});
  const Picture image = image_from_rgba(p, 8, 4, 4);
  ASSERT_EQ(image->width, 2);
  EXPECT_EQ(image->pixels, (Pixels{0, 0, 0, 0, 255, 255, 255, 128}));
}

TEST(ImageFromRgba, FullSizeMapsAlphaOntoTheEnginesScale) {
  const Pixels p = {10, 20, 30, 255, 10, 20, 30, 0, 10, 20, 30, 127, 10, 20, 30, 1};
  const Picture image = image_from_rgba(p, 4, 1, 1);
  EXPECT_EQ(image->pixels, (Pixels{10, 20, 30, 128, 0, 0, 0, 0, 10, 20, 30, 64, 10, 20, 30, 1}));
}

TEST(ImageFromRgba, RefusesTooFewPixelsAndBadSizes) {
  const Pixels p(4 * 4 * 4 - 1);
  EXPECT_THROW(image_from_rgba(p, 4, 4, 1), std::runtime_error);
  EXPECT_THROW(image_from_rgba(p, 2, 2, 0), std::runtime_error);
  EXPECT_THROW(image_from_rgba(p, -1, 2, 1), std::runtime_error);
  EXPECT_EQ(image_from_rgba(p, 3, 3, 4)->pixels.size(), 0u);  // smaller than one block: 0 x 0
}

TEST(BlendOver, MixesColourByTheSourcesAlphaAndKeepsTheDestinationsAlpha) {
  Pixels destination = {100, 100, 100, 7, 1, 2, 3, 4};
  // a = 0.2: 100 x 0.8 + 200 x 0.2 = 120; 80 + 0 = 80; 80 + 10 = 90. The second source pixel is
  // cut short (two bytes), so the second destination pixel stays.
  const Pixels source = {200, 0, 50, 51, 255, 255};
  blend_over(destination, source);
  EXPECT_EQ(destination, (Pixels{120, 80, 90, 7, 1, 2, 3, 4}));

  Pixels opaque = {10, 20, 30, 0};
  blend_over(opaque, Pixels{200, 201, 202, 255});
  EXPECT_EQ(opaque, (Pixels{200, 201, 202, 0}));
}

// --- PNG loading ------------------------------------------------------------------------------

TEST(LoadPngImage, DecodesAtFullSize) {
  const test::TempDir dir("png-ü");
  const Pixels pixels = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255};
  write_picture(dir, "splash.png", pixels, 3, 2);
  const Picture image = load_png_image(dir.file("splash.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->pixels, (Pixels{255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 255, 64, 1, 2, 3, 128, 4, 5, 6, 128, 7, 8, 9, 128}));
}

TEST(LoadPngImage, RefusesMissingBrokenAndOversizedFiles) {
  const test::TempDir dir;
  write_picture(dir, "small.png", solid(2, 2, 1, 2, 3, 255), 2, 2);
  const Bytes good = test::read_file(path_from_text(dir.file("small.png")));
  // The header's width and height are bytes 16 .. 23 (big-endian), after the signature and the
  // IHDR chunk's length and type.
  auto with_size = [&](std::uint32_t w, std::uint32_t h) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) {
      b[16 + i] = static_cast<char>(w >> (24 - 8 * i));
      b[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"not a png", "GIF89a............................"},
      {"header cut short", good.substr(0, 20)},
      {"data cut short", good.substr(0, good.size() - 20)},
      {"far larger than the file", with_size(4000, 4000)},
      {"wider than the program takes", with_size(max_png_side + 1, 1)},
      {"more pixels than the program takes", with_size(max_png_side, 4097) + Bytes(9000, '\0')},
      {"no pixels", with_size(0, 2)},
  };
  RawPicture raw;
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_png_rgba(c.bytes, raw)) << c.what;
    dir.write("bad.png", c.bytes);
    EXPECT_FALSE(load_png_image(dir.file("bad.png"))) << c.what;
  }
  EXPECT_EQ(raw.width, 0) << "a refused file leaves the output alone";
  EXPECT_FALSE(load_png_image(dir.file("missing.png")));
  EXPECT_TRUE(decode_png_rgba(good, raw));
}

// --- the skin folder --------------------------------------------------------------------------

// A skin folder with one plain colour per picture, so that a test can tell them apart, and the
// shipped font.
class SkinFolder : public WithOptions {
 protected:
  void SetUp() override {
    for (const char* name : {"cross", "circle", "triangle", "square", "l1", "r1", "share_small", "options_small", "dpad_down"})
      picture("ps/" + std::string(name), 8, 8);
    for (const char* name : {"a", "b", "y", "x", "lb", "rb", "view", "menu", "dpad_down"})
      picture("xbox/" + std::string(name), 8, 8);
    write_picture(dir, "kbd/key.png", solid(112, 112, 40, 40, 40, 255), 112, 112);
    write_picture(dir, "kbd/key_wide.png", solid(176, 112, 40, 40, 40, 255), 176, 112);
    write_picture(dir, "kbd/sym_backspace.png", solid(112, 112, 200, 0, 0, 255), 112, 112);
    write_picture(dir, "kbd/sym_up.png", solid(100, 112, 200, 0, 0, 255), 100, 112);  // wrong size
    dir.write("keycap.ttf", shipped_font());
  }
  void picture(const std::string& key, int w, int h) {
    const auto n = static_cast<std::uint8_t>(++count);
    write_picture(dir, key + ".png", solid(w, h, n, n, n, 255), w, h);
  }
  std::size_t load() { return load_skins(store, dir.text()); }

  test::TempDir dir{"skins-ü"};
  GlyphStore store;
  int count = 0;
};

TEST_F(SkinFolder, LoadsPngFilesOfTheThreeSubfoldersOnly) {
  dir.write("ps/notes.txt", "not a picture");
  dir.write("ps/broken.png", "\x89PNG\r\n\x1a\n broken");
  write_picture(dir, "ps/upper.PNG", solid(4, 4, 1, 1, 1, 255), 4, 4);
  write_picture(dir, "other/stray.png", solid(4, 4, 1, 1, 1, 255), 4, 4);
  write_picture(dir, "ps/deeper/inner.png", solid(4, 4, 1, 1, 1, 255), 4, 4);

  EXPECT_EQ(load(), 9u + 9u + 4u);
  const Picture cross = skin_picture(store, "ps", "cross");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->width, 2) << "reduced 4:1";
  EXPECT_EQ(cross->pixels[3], 128);
  EXPECT_FALSE(skin_picture(store, "ps", "upper"));
  EXPECT_FALSE(skin_picture(store, "ps", "broken"));
  EXPECT_FALSE(skin_picture(store, "xbox", "cross"));
  // Only the keyboard's pictures are kept at full size as well.
  EXPECT_EQ(store.raw.size(), 4u);
  EXPECT_EQ(store.raw.at("kbd/key").width, 112);
  EXPECT_FALSE(store.font.empty());

  // A second load starts afresh.
  key_cap_picture(store, {"Z", ""}, false);
  std::filesystem::remove_all(path_from_text(dir.file("xbox")));
  EXPECT_EQ(load(), 9u + 4u);
  EXPECT_TRUE(store.key_caps.empty());
  EXPECT_FALSE(skin_picture(store, "xbox", "a"));
}

TEST_F(SkinFolder, MissingFolderInstallsNoHook) {
  EXPECT_EQ(load_skins(store, dir.file("nowhere")), 0u);
  EXPECT_TRUE(store.font.empty());
  std::function<Picture(int, double)> hook;
  EXPECT_FALSE(install_button_pictures(hook, dir.file("nowhere")));
  EXPECT_FALSE(hook);

  EXPECT_TRUE(install_button_pictures(hook, dir.text()));
  ASSERT_TRUE(hook);
  options(PadFamily::xbox, -1);
  EXPECT_EQ(hook(2, 0), skin_picture(glyph_store(), "xbox", "a"));
}

struct KindCase {
  int glyphs;
  int confirm;
  int kind;
  double sign;
  const char* key;  // folder/name of the expected picture, or "" for none
};

class ButtonPicture : public SkinFolder, public testing::WithParamInterface<KindCase> {};

TEST_P(ButtonPicture, ShowsTheFamilysPicture) {
  const KindCase& c = GetParam();
  load();
  options(c.glyphs, c.confirm);
  const Picture got = button_picture(store, c.kind, c.sign);
  const std::string key = c.key;
  const Picture want = key.empty() ? nullptr : store.skins.at(key);
  EXPECT_EQ(got, want) << "family " << c.glyphs << " confirm " << c.confirm << " kind " << c.kind << " sign " << c.sign
                       << ": want " << key;
}

constexpr int xbox = PadFamily::xbox;
constexpr int ps = PadFamily::playstation;

INSTANTIATE_TEST_SUITE_P(
    Kinds, ButtonPicture,
    testing::Values(KindCase{ps, -1, 2, 0, "ps/circle"}, KindCase{ps, -1, 1, 0, "ps/cross"},
                    KindCase{ps, 0, 2, 0, "ps/cross"}, KindCase{ps, 0, 1, 0, "ps/circle"},
                    KindCase{xbox, -1, 2, 0, "xbox/a"}, KindCase{xbox, -1, 1, 0, "xbox/b"},
                    KindCase{xbox, 1, 2, 0, "xbox/b"}, KindCase{ps, -1, 3, 0, "ps/triangle"},
                    KindCase{xbox, -1, 4, 0, "xbox/x"}, KindCase{ps, -1, 5, 0, "ps/dpad_down"},
                    KindCase{xbox, -1, 5, 0, "xbox/dpad_down"}, KindCase{ps, -1, 6, 0, "ps/l1"},
                    KindCase{xbox, -1, 7, 0, "xbox/rb"},
                    // Kind 8: select for a negative sign, start otherwise; "_small" on playstation.
                    KindCase{xbox, -1, 8, -1, "xbox/view"}, KindCase{xbox, -1, 8, 1, "xbox/menu"},
                    KindCase{ps, -1, 8, -0.5, "ps/share_small"}, KindCase{ps, -1, 8, 0.5, "ps/options_small"},
                    KindCase{ps, -1, 8, 0, "ps/options_small"},
                    // The keyboard's d-pad is the playstation picture; no kind beyond 8.
                    KindCase{PadFamily::keyboard, -1, 5, 0, "ps/dpad_down"}, KindCase{ps, -1, 9, 0, ""},
                    KindCase{xbox, -1, -1, 0, ""}));

TEST_F(SkinFolder, KeyboardKindsDrawTheMappedKeysCap) {
  load();
  options(PadFamily::keyboard, -1);
  load_key_map([](const std::string&) { return std::string(); });  // the default keys

  // Select is Backspace: its symbol on the normal base.
  const Picture select = button_picture(store, 8, -1);
  ASSERT_TRUE(select);
  EXPECT_EQ(select, key_cap_picture(store, {"", "backspace"}, false));
  EXPECT_EQ(select->width, 28);
  // L is Q, on the wide base.
  const Picture l = button_picture(store, 6, 0);
  ASSERT_TRUE(l);
  EXPECT_EQ(l, key_cap_picture(store, {"Q", ""}, true));
  EXPECT_EQ(l->width, 44);
  // Confirm is Z.
  EXPECT_EQ(button_picture(store, 2, 0), key_cap_picture(store, {"Z", ""}, false));
  EXPECT_EQ(store.key_caps.size(), 3u);
}

// The bounding box of the pixels with any red, as left, top, right, bottom (inclusive).
std::array<int, 4> ink_box(const Image& image) {
  std::array<int, 4> box = {image.width, image.height, -1, -1};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.pixels[(y * image.width + x) * 4] > 0)
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
  return box;
}

TEST_F(SkinFolder, KeyCapLabelIsCentredAndRaised) {
  // Black bases: whatever is not black is the label.
  write_picture(dir, "kbd/key.png", solid(112, 112, 0, 0, 0, 255), 112, 112);
  write_picture(dir, "kbd/key_wide.png", solid(176, 112, 0, 0, 0, 255), 176, 112);
  load();
  for (const bool wide : {false, true}) {
    for (const char* label : {"W", "H", "F12", "Ctrl"}) {
      const Picture cap = key_cap_picture(store, {label, ""}, wide);
      ASSERT_TRUE(cap);
      const auto [left, top, right, bottom] = ink_box(*cap);
      ASSERT_GE(right, left) << label << " drew nothing";
      // Centred across on the base (advance widths), and 6 full-size pixels (1.5 here) above the
      // middle up and down (glyph boxes); a pixel of slack for the reduction and the side bearings.
      EXPECT_NEAR((left + right + 1) / 2.0, cap->width / 2.0, 1.0) << label << (wide ? " wide" : "");
      EXPECT_NEAR((top + bottom + 1) / 2.0, cap->height / 2.0 - 1.5, 1.0) << label << (wide ? " wide" : "");
      // The label is 80 pixels high at full size: capitals stand about 50 of them, 12 or 13 here.
      EXPECT_LE(bottom - top + 1, 16) << label;
      EXPECT_GE(bottom - top + 1, 11) << label;
    }
  }
  // The opaque middle of a stroke is the label's light grey.
  const Picture h = key_cap_picture(store, {"H", ""}, false);
  bool found_grey = false;
  for (std::size_t i = 0; i < h->pixels.size(); i += 4)
    if (h->pixels[i + 3] == 128) found_grey = found_grey || (h->pixels[i] == 244 && h->pixels[i + 2] == 244);
  EXPECT_TRUE(found_grey);
}

TEST_F(SkinFolder, KeyCapsAreCachedAndNeedTheirBase) {
  load();
  const Picture first = key_cap_picture(store, {"A", ""}, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(key_cap_picture(store, {"A", ""}, false), first);
  EXPECT_NE(key_cap_picture(store, {"A", ""}, true), first);
  EXPECT_NE(key_cap_picture(store, {"B", ""}, false), first);
  EXPECT_EQ(store.key_caps.count("A||n"), 1u);
  EXPECT_EQ(store.key_caps.count("A||w"), 1u);

  store.raw.erase("kbd/key");
  EXPECT_FALSE(key_cap_picture(store, {"C", ""}, false));
  EXPECT_EQ(store.key_caps.count("C||n"), 0u) << "a cap without its base is not cached";
}

TEST_F(SkinFolder, SymbolsNeedTheirSizeAndLabelsTheFont) {
  load();
  const Picture bare = image_from_rgba(store.raw.at("kbd/key").pixels, 112, 112, 4);
  // A symbol of the wrong size is left out; a symbol without a picture too.
  EXPECT_EQ(key_cap_picture(store, {"", "up"}, false)->pixels, bare->pixels);
  EXPECT_EQ(key_cap_picture(store, {"", "tab"}, false)->pixels, bare->pixels);
  // The 112 x 112 symbol covers the middle 112 columns of the wide base (columns 32 .. 143, so
  // output columns 8 .. 35): red there, the base's grey outside.
  const Picture wide = key_cap_picture(store, {"", "backspace"}, true);
  ASSERT_EQ(wide->width, 44);
  EXPECT_EQ(wide->pixels[(3 * 44 + 7) * 4], 40);
  EXPECT_EQ(wide->pixels[(3 * 44 + 8) * 4], 200);
  EXPECT_EQ(wide->pixels[(3 * 44 + 35) * 4], 200);
  EXPECT_EQ(wide->pixels[(3 * 44 + 36) * 4], 40);

  // Without a usable font, labelled keys are the bare base. Before the font's table directory was
  // checked, a truncated font drew from offsets past its end.
  const Bytes font_file = shipped_font();
  for (const Bytes& font : {Bytes(), Bytes("not a font at all, just some bytes"), font_file.substr(0, font_file.size() / 2),
                            font_file.substr(0, 11)}) {
    store.font = font;
    store.key_caps.clear();
    EXPECT_EQ(key_cap_picture(store, {"Q", ""}, false)->pixels, bare->pixels) << "font of " << font.size() << " bytes";
  }
}

// --- the shipped skins ------------------------------------------------------------------------

TEST(ShippedSkins, HoldEveryPictureAskedForAndDrawAPrompt) {
  GlyphStore store;
  ASSERT_GT(load_skins(store, KSN_SHIPPED_SKINS), 0u);
  for (const char* name : {"cross", "circle", "triangle", "square", "l1", "r1", "share_small", "options_small", "dpad_down"})
    EXPECT_TRUE(skin_picture(store, "ps", name)) << "ps/" << name;
  for (const char* name : {"a", "b", "y", "x", "lb", "rb", "view", "menu", "dpad_down"})
    EXPECT_TRUE(skin_picture(store, "xbox", name)) << "xbox/" << name;
  for (const char* name : {"key", "key_wide"}) {
    const RawPicture& base = store.raw.at(std::string("kbd/") + name);
    EXPECT_GE(base.width, 112) << name;
    EXPECT_GE(base.height, 112) << name;
  }
  for (const SymbolLabel& s : key_symbol_labels()) {
    const auto found = store.raw.find(std::string("kbd/sym_") + s.symbol);
    ASSERT_NE(found, store.raw.end()) << s.symbol;
    EXPECT_EQ(found->second.width, 112) << s.symbol;
    EXPECT_EQ(found->second.height, 112) << s.symbol;
  }
  EXPECT_FALSE(store.font.empty());

  // One prompt in every family: confirm and cancel on each pad, then key caps of a letter, a
  // symbol and a wide key, on a mid grey strip, drawn 3 times larger for a person to look at.
  std::vector<Picture> row;
  for (const int family : {PadFamily::playstation, PadFamily::xbox}) {
    for (const std::uint32_t bit : {GameButton::confirm, GameButton::cancel})
      row.push_back(skin_picture(store, family == PadFamily::xbox ? "xbox" : "ps", pad_glyph_name(bit, family)));
  }
  row.push_back(key_cap_picture(store, key_cap_info('Z'), false));
  row.push_back(key_cap_picture(store, key_cap_info(8), false));
  row.push_back(key_cap_picture(store, key_cap_info(13), false));
  row.push_back(key_cap_picture(store, key_cap_info('Q'), true));
  row.push_back(key_cap_picture(store, key_cap_info(112), true));
  constexpr int zoom = 3;
  constexpr int gap = 4;
  int width = gap;
  int height = 0;
  for (const Picture& p : row) {
    ASSERT_TRUE(p);
    width += p->width + gap;
    height = std::max(height, p->height);
  }
  height += 2 * gap;
  Pixels strip = solid(width * zoom, height * zoom, 120, 128, 140, 255);
  int left = gap;
  for (const Picture& p : row) {
    for (int y = 0; y < p->height * zoom; ++y)
      for (int x = 0; x < p->width * zoom; ++x) {
        const std::uint8_t* s = &p->pixels[((y / zoom) * p->width + x / zoom) * 4];
        std::uint8_t* d = &strip[(((gap * zoom) + y) * width * zoom + left * zoom + x) * 4];
        for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((d[c] * (128 - s[3]) + s[c] * s[3]) / 128);
      }
    left += p->width + gap;
  }
  const std::string shot = test::output_file("button_pictures_prompt.png");
  write_png_rgba(shot, strip, width * zoom, height * zoom);
  RawPicture back;
  EXPECT_TRUE(decode_png_rgba(test::read_file(path_from_text(shot)), back));
  EXPECT_EQ(back.width, width * zoom);
}

}  // namespace
}  // namespace ksn
