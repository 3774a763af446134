// One scene made by an assembled script: a background, sprites, text in both fonts, two
// characters and a balloon, moved by eased changes over a few ticks of the default tick hook and
// drawn by the software rasterizer. The frame is compared by CRC; graphics_natives_scene.png is left
// in the test's working folder for a person to look at when the CRC changes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/graphics_natives_machine.hpp"

namespace ksn {
namespace {

// Script lines for a class method, built from calls so that the scene reads as a list of steps.
class ScriptText {
 public:
  explicit ScriptText(std::vector<std::string> locals) {
    text_ = "class Scene : Object\nclassmethod build\n  locals";
    for (const std::string& l : locals) text_ += " " + l;
    text_ += "\n";
  }
  // local := Class new
  void make(const std::string& local, const std::string& cls) {
    line("push_const @" + cls);
    line("send new/0");
    line("pop_local " + local);
  }
  // local pN(args...), the answer dropped. Arguments are assembler constants: integers, floats, nil.
  void call(const std::string& local, int number, const std::vector<std::string>& args) {
    line("push_local " + local);
    for (const std::string& a : args) line(is_small(a) ? "push_int " + a : "push_const " + a);
    line("send p" + std::to_string(number) + "/" + std::to_string(args.size()));
    line("pop");
  }
  std::string done() { return text_ + "  push_nil\n  ret_top\n"; }

 private:
  static bool is_small(const std::string& a) {
    if (a.empty() || a.find_first_not_of("-0123456789") != std::string::npos) return false;
    const int v = std::stoi(a);
    return v >= -128 && v <= 127;
  }
  void line(const std::string& l) { text_ += "  " + l + "\n"; }
  std::string text_;
};

std::string scene_script() {
  ScriptText s({"bg", "star", "stripes", "ring", "cross", "bar", "block", "hero", "friend", "balloon"});
  s.make("bg", "BG_Picture");
  s.call("bg", 1, {"1", "0", "0", "0"});
  // Sprites: a star easing in from the left, a striped bar turning as it drops.
  s.make("star", "Sprite");
  s.call("star", 1, {"5", "0", "5"});
  s.call("star", 10, {"-200.0", "-40.0", "0", "0", "0"});
  s.call("star", 10, {"-120.0", "-40.0", "1", "20", "0"});
  s.call("star", 11, {"2.0", "2.0", "0", "0", "0"});
  s.make("stripes", "Sprite");
  s.call("stripes", 1, {"6", "0", "5"});
  s.call("stripes", 10, {"150.0", "60.0", "0", "0", "0"});
  s.call("stripes", 12, {"0.25", "0", "0", "0"});
  s.call("stripes", 9, {"0.5", "0", "10", "0"});
  // Text: two characters in font 0, two in font 1.
  s.make("ring", "FontChar");
  s.call("ring", 0, {"0x8140", "1", "8", "-60.0", "-100.0", "1.0", "1.0"});
  s.make("cross", "FontChar");
  s.call("cross", 0, {"0x8141", "0", "8", "-30.0", "-100.0", "1.0", "1.0"});
  s.make("bar", "FontChar2");
  s.call("bar", 0, {"0x8142", "0", "8", "30.0", "-100.0", "1.0", "1.0"});
  s.make("block", "FontChar2");
  s.call("block", 0, {"0x8143", "2", "8", "60.0", "-100.0", "1.0", "1.0"});
  s.call("block", 1, {"9"});
  // Two characters, shrunk and moved apart; the second slides in.
  s.make("hero", "ActorPicture");
  s.call("hero", 1, {"2", "0", "0", "6", "nil"});
  s.call("hero", 9, {"0.3", "0.3", "0", "0"});
  s.call("hero", 8, {"-280.0", "60.0", "0", "0"});
  s.make("friend", "ActorPicture");
  s.call("friend", 1, {"3", "0", "0", "6", "nil"});
  s.call("friend", 9, {"0.3", "0.3", "0", "0"});
  s.call("friend", 8, {"400.0", "60.0", "0", "0"});
  s.call("friend", 8, {"280.0", "60.0", "2", "10"});
  // The speech balloon, with its alternate frame.
  s.make("balloon", "Balloon");
  s.call("balloon", 1, {"1", "7"});
  return s.done();
}

TEST(GraphicsNativesScene, AScriptBuildsAndMovesAScene) {
  test::NativesGame game;
  game.scripts = scene_script();
  test::NativesMachine m{game};
  m.engine().smooth = true;
  test::call_class_method(m.vm(), "Scene", "build");
  for (int tick = 0; tick < 10; ++tick) m.vm().tick_hook(m.vm());

  const std::vector<std::uint8_t> frame = m.engine().render_frame();
  m.engine().save_screenshot(test::output_file("graphics_natives_scene.png"));
  ASSERT_EQ(m.engine().objects.size(), 10u) << m.engine().dump_objects();
  const auto crc = static_cast<std::uint32_t>(crc32(0, frame.data(), static_cast<uInt>(frame.size())));
  char text[16];
  std::snprintf(text, sizeof text, "%08X", crc);
  EXPECT_EQ(std::string(text), "FF3DD284") << m.engine().dump_objects();
}

}  // namespace
}  // namespace ksn
