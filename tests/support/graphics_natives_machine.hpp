#pragma once
// A script machine with its graphics engine, built as the game host builds one: a game folder with
// a sheet of system pictures (sheet_fixture.hpp) and an assembled KESTRIN.IMG whose
// graphics classes declare their primitives as methods. Primitive N of a class is the method pN,
// declared with every arity from 0 to 8, so that a test passes exactly the arguments it means.
// Every graphics class has twelve instance variables (field 0 the uid).

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/graphics.hpp"
#include "graphics/natives/install_graphics.hpp"
#include "support/game_machine.hpp"
#include "support/script_machine.hpp"
#include "support/sheet_fixture.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

struct GraphicsClass {
  std::string_view name;
  std::int32_t primitives;  // numbers 0 .. primitives - 1 are declared
};

inline constexpr GraphicsClass graphics_classes[] = {
    {"Sprite", 19},         {"FontChar", 11},     {"FontCharEx", 1},      {"FontChar2", 2},     {"BG_Picture", 17},
    {"ActorPicture", 26},   {"ExtraPicture", 16}, {"GalleryPicture", 16}, {"StructPicture", 2}, {"StandExt", 1},
    {"EventPicture", 4},    {"CutInWindow", 2},   {"Balloon", 2},         {"LightBall", 2},     {"SnowEffect", 9},
    {"NodeMapNaviBase", 3}, {"ClockIcon", 4},     {"NodeMapIcon", 8},     {"R7Q_Script", 9},
};

// The assembler text of one graphics class.
inline std::string graphics_class_text(const GraphicsClass& c) {
  std::string text = "class " + std::string(c.name) + " : Object\nivars uid f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11\n";
  for (std::int32_t n = 0; n < c.primitives; ++n) {
    const std::string number = std::to_string(n);
    text += "method p" + number + " primitive " + number + "\n";
    std::string params;
    for (int k = 1; k <= 8; ++k) {
      params += (k > 1 ? ", a" : "a") + std::to_string(k);
      text += "method p" + number + "(" + params + ") primitive " + number + "\n";
    }
  }
  return text;
}

// Every graphics class but the left-out ones.
inline std::string graphics_classes_text(const std::set<std::string_view>& left_out = {}) {
  std::string text;
  for (const GraphicsClass& c : graphics_classes) {
    if (!left_out.contains(c.name)) text += graphics_class_text(c);
  }
  return text;
}

// Executable addresses (first build) of the engine tables that the icons and the clock read.
inline constexpr std::uint32_t hour_hands_at = 0x810ADEA4;     // engine 0x28B398
inline constexpr std::uint32_t light_levels_at = 0x810AD964;   // engine 0x28A8D8
inline constexpr std::uint32_t faces_at = 0x810AD9C4;          // engine 0x28A938
inline constexpr std::uint32_t second_faces_at = 0x810ADA24;   // engine 0x28A998
inline constexpr std::uint32_t layout_at = 0x810ADA84;         // engine 0x28A9F8
inline constexpr std::uint32_t marked_layout_at = 0x810ADC24;  // engine 0x28AB98
inline constexpr std::uint32_t character_names_at = 0x810DF000;

// Table contents: hour h turns the long hand to -2h half-turns (see hour_hand); the light of hour h is h / 32; the
// faces of hour h are subs h % 3 and (h + 1) % 3; layout entry (row g, column c) is 100 + 8g + c,
// in the marked table 200 + 8g + c, except row 6, column 0, which is -3 (no picture).
// Hour 7's entry is no number.
inline float hour_hand(int hour) {
  return hour == 7 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(-2 * hour);
}
inline float light_level(int hour) { return static_cast<float>(hour) / 32; }
inline std::int32_t layout_entry(bool marked, std::uint32_t g, std::uint32_t c) {
  if (g == 6 && c == 0) return -3;
  return static_cast<std::int32_t>((marked ? 200 : 100) + 8 * g + c);
}

inline std::string pattern(std::uint32_t width, std::uint32_t height,
                           const std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>& index) {
  std::string out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) out += static_cast<char>(index(x, y));
  }
  return out;
}

inline SheetPicture patterned(std::int64_t index, std::int64_t sub, std::uint32_t width, std::uint32_t height,
                              std::vector<Rgba> palette,
                              const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& at) {
  SheetPicture p = sheet_picture(index, sub, width, height);
  p.palette = std::move(palette);
  p.indices = pattern(width, height, at);
  return p;
}

// A glyph cell drawn as a shape: a ring (cell 0), a cross (1), a bar (2) and a block (3); colour
// 15 inside the shape, 0 around it. Font 0 paints palette p as light blue-greys, font 1 as yellows.
inline FontTexture shape_font(int rows, bool second) {
  FontTexture font(rows);
  for (int p = 0; p < 4; ++p) {
    for (int v = 1; v < 16; ++v) {
      const auto k = static_cast<std::uint8_t>(40 * p + 8 * v);
      font.set_colour(p, v,
                      second
                          ? Rgba{255, static_cast<std::uint8_t>(120 + k / 2), 20, 255}
                          : Rgba{static_cast<std::uint8_t>(k / 2), static_cast<std::uint8_t>(100 + k / 2), 255, 255});
    }
  }
  const std::function<bool(int, int, int)> shapes[4] = {
      [](int, int x, int y) {
        const int d = (x - 18) * (x - 18) + (y - 21) * (y - 21);
        return d < 225 && d > 80;
      },
      [](int, int x, int y) { return std::abs(x - 18) < 4 || std::abs(y - 21) < 4; },
      [](int, int x, int y) { return std::abs(x - 18) < 5 && y > 4 && y < 38; },
      [](int, int x, int y) { return x > 4 && x < 32 && y > 6 && y < 36; },
  };
  for (int cell = 0; cell < 4; ++cell) {
    font.fill_cell(cell, [&shapes, cell](int x, int y) { return shapes[cell](cell, x, y) ? 15 : 0; });
  }
  return font;
}

// The sheet of the natives' tests and the scene: system pictures for sprites, the balloon, the
// clock and a number icon; character 2 ("body/ab", face "face/cd") and character 3 ("body/ef", the
// same face); the background "bg/001_00"; the event picture "epi/e1f_02b0"; the engine tables.
inline Sheet natives_sheet() {
  const Rgba clear{};
  Sheet sheet;
  sheet.pictures = {
      patterned(5, 0, 24, 24, {clear, {255, 150, 30, 255}},
                [](std::uint32_t x, std::uint32_t y) { return std::abs(int(x) - 12) + std::abs(int(y) - 12) < 12; }),
      patterned(6, 0, 32, 16, {{30, 200, 90, 255}, {20, 80, 40, 255}},
                [](std::uint32_t x, std::uint32_t) { return (x / 4) % 2; }),
      patterned(7, 0, 16, 16, {{200, 40, 160, 255}}, [](std::uint32_t, std::uint32_t) { return 0; }),
      patterned(215, 0, 64, 40, {clear, {250, 250, 250, 255}},
                [](std::uint32_t x, std::uint32_t y) { return x > 1 && x < 62 && y > 1 && y < 38; }),
      patterned(215, 1, 64, 40, {clear, {40, 40, 60, 255}},
                [](std::uint32_t x, std::uint32_t y) { return x < 3 || x > 60 || y < 3 || y > 36; }),
      patterned(215, 2, 64, 40, {clear, {220, 30, 30, 255}},
                [](std::uint32_t x, std::uint32_t y) { return x < 3 || x > 60 || y < 3 || y > 36; }),
      sheet_picture(168, 5, 8, 8),
      sheet_picture(169, 0, 10, 10),
      sheet_picture(169, 1, 10, 10),
      sheet_picture(169, 2, 10, 10),
      sheet_picture(170, 0, 2, 8),
      sheet_picture(171, 0, 2, 6),
  };
  sheet.tables = [](TableExecutable& exe) {
    for (int h = 0; h < 14; ++h) exe.put_u32(hour_hands_at + 4 * h, std::bit_cast<std::uint32_t>(hour_hand(h)));
    for (std::uint32_t h = 0; h < 24; ++h) {
      exe.put_u32(light_levels_at + 4 * h, std::bit_cast<std::uint32_t>(light_level(static_cast<int>(h))));
      exe.put_u32(faces_at + 4 * h, h % 3);
      exe.put_u32(second_faces_at + 4 * h, (h + 1) % 3);
    }
    for (std::uint32_t g = 0; g < 13; ++g) {
      for (std::uint32_t c = 0; c < 8; ++c) {
        exe.put_u32(layout_at + 4 * (8 * g + c), static_cast<std::uint32_t>(layout_entry(false, g, c)));
        exe.put_u32(marked_layout_at + 4 * (8 * g + c), static_cast<std::uint32_t>(layout_entry(true, g, c)));
      }
    }
    exe.put_string(character_names_at, "ab");
    exe.put_string(character_names_at + 8, "cd");
    exe.put_string(character_names_at + 16, "ef");
    exe.character_row(2, 1);
    exe.character_entry(1, 0, 0, character_names_at, character_names_at + 8);
    exe.character_row(3, 2);
    exe.character_entry(2, 0, 0, character_names_at + 16, character_names_at + 8);
  };
  // Bodies: a rounded figure in the canvas's upper middle; the face: a strip of eyes and mouths.
  const auto figure = [](int cx) {
    return [cx](int x, int y) -> std::uint8_t {
      const int dx = x - cx, head = (y - 200) * (y - 200) + dx * dx;
      if (head < 90 * 90) return 1;
      return y > 280 && y < 900 && std::abs(dx) < 150 + (y - 280) / 6 ? 2 : 0;
    };
  };
  const std::vector<Rgba> skin = {clear, {240, 200, 170, 255}, {60, 90, 200, 255}};
  const std::vector<Rgba> other = {clear, {200, 160, 120, 255}, {180, 40, 60, 255}};
  sheet.files = {
      picture_file("body/abx", skin, 900, figure(512)),
      picture_file("body/efx", other, 900, figure(512)),
      picture_file("face/cdx", {clear, {20, 20, 20, 255}}, 16, [](int x, int) { return x < 32 ? 1 : 0; }),
      {"face/cdz.zb", zb_record(10, 10, 0, 0, 1, 1, 1) + zb_record(100, 200, 0, 0, 21, 11, 3)},
      picture_file("bg/001_00", {{40, 60, 110, 255}, {70, 110, 170, 255}, {110, 160, 210, 255}}, 544,
                   [](int x, int y) {
                     return static_cast<std::uint8_t>(y < 180 ? 0 : y < 360 ? 1 : (x / 60) % 2 + 1);
                   }),
      picture_file("epi/e1f_02b0", {{1, 2, 3, 255}}, 4, [](int, int) { return 0; }),
      {std::string(font0_file), shape_font(42, false).file()},
      {std::string(font1_file), shape_font(42, true).file()},
  };
  sheet.sample_fonts = false;
  return sheet;
}

struct NativesGame {
  Sheet sheet = natives_sheet();
  std::set<std::string_view> left_out;  // graphics classes the image does not have
  std::string scripts;                  // further classes
};

inline NativesGame game_without(std::set<std::string_view> classes) {
  NativesGame game;
  game.left_out = std::move(classes);
  return game;
}

class NativesMachine : public GameMachine {
 public:
  // Builds the machine; install_graphics runs unless install is false.
  explicit NativesMachine(const NativesGame& game, bool install = true)
      : GameMachine({.image = graphics_classes_text(game.left_out) + game.scripts},
                    [&game](const TempDir& dir) { write_sheet_game(dir, game.sheet); }) {
    bind_method(vm(), "Class", "new", 0, MethodSide::instance, 0,
                [](VM& v, Thread&, const Value& self, NativeArgs) {
                  return v.make_object(self.as<ClassObj>());
                });
    if (install) engine_ = install_graphics(vm());
  }

  Graphics& engine() { return *vm().graphics; }

  // A new script object of the class, all fields Nil.
  Value make(std::string_view class_name) { return vm().make_object(vm().find_class(class_name)); }
  // Calls primitive number of the receiver's class with exactly these arguments.
  Value call(const Value& receiver, std::int32_t number, std::vector<Value> args = {}) {
    return call_on(receiver, "p" + std::to_string(number), std::move(args));
  }
  // A new object of the class after primitive number with these arguments (a creation native).
  Value made(std::string_view class_name, std::int32_t number, std::vector<Value> args) {
    const Value object = make(class_name);
    call(object, number, std::move(args));
    return object;
  }

  static Value& field(const Value& object, std::size_t k) { return object.as<ObjObj>()->ivars.at(k); }
  // The screen object whose uid field 0 holds, or null.
  ScreenObject* object(const Value& script_object) {
    const Value& uid = field(script_object, 0);
    return uid.is(ValueKind::Integer) ? engine().find_object(uid.as_integer()) : nullptr;
  }

 private:
  std::shared_ptr<Graphics> engine_;
};

inline Value integer(std::int64_t v) { return make_integer(v); }
inline Value real(double v) { return make_float(v); }
inline const Value nil{};

}  // namespace ksn::test
