// The program entry's portable rules: the command line, the window's first size and place, the
// display settings applier, and the present thread's loop over a fake window and presenter.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/settings_store.hpp"
#include "host/display_settings.hpp"
#include "host/entry_options.hpp"
#include "host/present_thread.hpp"
#include "render/display_values.hpp"
#include "render/software_renderer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

// Checks the start-up and display rules as plain function calls, then runs the present loop on a
// real thread against fakes. The settings tests work through process-wide state: config_set stores
// a value, apply_display_settings pushes it to the targets DisplayFixture installed, and the
// fixture's destructor puts the globals back for the next test. The loop tests build a PresentRun,
// start its thread, hand it scenes through the shared HostState and compare what the fakes
// recorded. A thread started there must be joined before its PresentRun goes away.
struct ValueCase {
  const char* line;
  const char* option;
  const char* value;
};

TEST(CommandLine, ValuesAreFoundByPlainSearch) {
  // The space after an option is optional, so "--scale3" reads as 3. A quoted value runs to the
  // closing quote, or to the end of the line when there is none; an unquoted one stops at a space.
  // In the last row the search lands inside the quoted folder, where the value no longer starts
  // with a quote, so the closing one stays in it. A missing option and one without a value both
  // give empty text.
  const ValueCase cases[] = {
      {"--scale 3", "--scale", "3"},
      {"--scale3", "--scale", "3"},
      {"--root \"C:\\My Games\\Kestrin\" --start", "--root", "C:\\My Games\\Kestrin"},
      {"--root \"C:\\no end", "--root", "C:\\no end"},
      {"--root   D:\\game --lang en", "--root", "D:\\game"},
      {"--root D:\\game", "--lang", ""},
      {"--lang", "--lang", ""},
      {"--lang   ", "--lang", ""},
      // Found inside another option's value, as a plain search does.
      {"--root \"D:\\x --lang fr\"", "--lang", "fr\""},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(command_line_value(c.line, c.option), c.value) << c.line << " / " << c.option;
  }
}

TEST(CommandLine, FlagsAndTheDirectStart) {
  // Flags are searched for in the same way, so a folder name that contains one switches it on.
  EXPECT_TRUE(read_start_options("--root \"D:\\--start here\"").start);
  EXPECT_TRUE(read_start_options("--reimport").direct());
  EXPECT_TRUE(read_start_options("--import E:\\old").direct());
  EXPECT_FALSE(read_start_options("--lang en --scale 2").direct());
  const StartOptions o = read_start_options("--save-dir S --skip-prologue --renderer software");
  EXPECT_EQ(o.save_dir, "S");
  EXPECT_TRUE(o.skip_prologue);
  EXPECT_EQ(o.renderer, "software");
  // An absent scale stays an empty optional, which is not the same as scale 1:
  // initial_client_placement falls back to the saved place or the work area only when it gets no
  // scale.
  EXPECT_FALSE(o.scale.has_value());
  EXPECT_FALSE(o.version);
  EXPECT_TRUE(read_start_options("--version").version);
  EXPECT_FALSE(read_start_options("--version").direct());
  EXPECT_FALSE(o.resources);
  EXPECT_TRUE(read_start_options("--resources").resources);
  EXPECT_FALSE(read_start_options("--resources").direct());
}

TEST(CommandLine, ScaleIsHeldToItsRange) {
  // Leading digits are enough ("3x" gives 3) and text without any gives the lower limit. The
  // eleven-digit number does not fit a 32-bit int and must still end at 16 rather than wrap round.
  const std::pair<const char*, int> cases[] = {{"0", 1},  {"-4", 1},   {"2", 2},           {"3x", 3},
                                               {"16", 16}, {"17", 16}, {"99999999999", 16}, {"x", 1}};
  for (const auto& [text, scale] : cases) EXPECT_EQ(window_scale_from_text(text), scale) << text;
  EXPECT_EQ(read_start_options("--scale 0").scale, 1);
}

// Looks settings up in a map, and gives empty text for a missing key. Saved{} therefore acts as a
// program that has never stored its window's place.
struct Saved {
  std::map<std::string, std::string> values;
  std::string operator()(const std::string& key) const {
    const auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
};

TEST(WindowSizing, FromTheWorkAreaTheScaleOrTheSavedPlace) {
  const WorkArea work{0, 40, 1920, 1040};
  const auto anywhere = [](int, int, int, int) { return true; };
  const auto nowhere = [](int, int, int, int) { return false; };

  ClientPlacement p = initial_client_placement(std::nullopt, work, Saved{}, anywhere);
  // The height decides here: 80% of 1040 is 832, and 832 * 480 / 272 is 1468.2, cut to 1468. Going
  // by the width, 80% of 1920 is 1536, which would need a height of 870.
  EXPECT_EQ(p.width, 1468);
  EXPECT_EQ(p.height, 832);
  EXPECT_EQ(p.x, (1920 - 1468) / 2);
  // The work area's own origin counts: the window is centred at 40 + 104 = 144, not at 104.
  EXPECT_EQ(p.y, 40 + (1040 - 832) / 2);
  EXPECT_FALSE(p.default_position);

  const Saved saved{{{"ww", "1000"}, {"wh", "600"}, {"wx", "-5"}, {"wy", "20"}}};
  // A given scale wins over the saved size and place: 2 * 960 by 2 * 544. It is not cut to the
  // work area either, as 1088 is more than the 1040 available.
  p = initial_client_placement(2, work, saved, anywhere);
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1088);
  EXPECT_TRUE(p.default_position);

  p = initial_client_placement(std::nullopt, work, saved, anywhere);
  // A negative coordinate is kept as it is. Whether a saved place can be used is the callback's
  // answer, not a matter of sign.
  EXPECT_EQ(p.x, -5);
  EXPECT_EQ(p.y, 20);
  EXPECT_EQ(p.width, 1000);
  EXPECT_EQ(p.height, 600);
  // On no monitor, or too small: the work area decides.
  EXPECT_EQ(initial_client_placement(std::nullopt, work, saved, nowhere).width, 1468);
  const Saved narrow{{{"ww", "319"}, {"wh", "600"}}};
  EXPECT_EQ(initial_client_placement(std::nullopt, work, narrow, anywhere).width, 1468);
  // A tiny work area keeps half the picture's size.
  p = initial_client_placement(std::nullopt, {0, 0, 400, 300}, Saved{}, anywhere);
  // The minimum wins over fitting: 80% of 400 would be 320 wide, and the 480 used instead is wider
  // than the work area itself.
  EXPECT_EQ(p.width, 480);
  EXPECT_EQ(p.height, 272);
}

TEST(DisplaySettings, ValueRules) {
  // Percentages from 40 to 100 are taken. A value outside falls back to 1.0 instead of moving to
  // the nearest limit, so "39" gives 1.0 and not 0.4.
  const std::pair<const char*, double> scales[] = {{"39", 1.0}, {"40", 0.4}, {"100", 1.0}, {"101", 1.0}, {"75%", 0.75}};
  for (const auto& [text, v] : scales) EXPECT_DOUBLE_EQ(ui_scale_from_setting(text), v) << text;
  // 0 is the answer for text that names no usable scale; 5 is not lowered to 4, and "10" is not
  // read as its first digit.
  const std::pair<const char*, int> renders[] = {{"4", 4}, {"1", 1}, {"5", 0}, {"10", 0}, {"", 0}};
  for (const auto& [text, v] : renders) EXPECT_EQ(render_scale_number(text), v) << text;
  // The same fallback holds here: 49.9 gives the neutral 1.0, not 0.5, while the upper limit of
  // 200 is still accepted.
  EXPECT_DOUBLE_EQ(brightness_factor("49.9"), 1.0);
  EXPECT_DOUBLE_EQ(brightness_factor("200"), 2.0);
  EXPECT_DOUBLE_EQ(gamma_value("0.5"), 0.5);
  EXPECT_DOUBLE_EQ(gamma_value("2.01"), 1.0);
  EXPECT_EQ(aspect_number("whole"), 3);
  // A name that is not recognised, here because of its capital letter, gives 0 just as empty text
  // does.
  EXPECT_EQ(aspect_number("Fill"), 0);
  EXPECT_EQ(filter_number("lanczos"), 4);
  EXPECT_EQ(filter_number(""), 0);
}

class FakeRenderer final : public DisplayRenderer {
 public:
  void set_filter(int f) override { filter = f; }
  void set_vsync(bool on) override { vsync = on; }
  void set_tone(float b, float g) override {
    brightness = b;
    gamma = g;
  }
  void set_aspect(int a) override { aspect = a; }
  void set_render_scale(int s) override { scale = s; }
  // -1 is a value no test expects, so a setter that was not called can be told from one called
  // with 0.
  int filter = -1, aspect = -1, scale = -1;
  bool vsync = false;
  float brightness = 0, gamma = 0;
};

// Member order matters. The folder must exist before APPDATA is pointed at it, and members are
// destroyed in reverse, so the variable's guard goes before the folder does. The other four guards
// unset the overrides, which keeps the environment of whoever runs the tests from changing the
// results.
struct DisplayFixture {
  test::TempDir data;
  test::ScopedEnv appdata{"APPDATA", data.text()};
  test::ScopedEnv no_scale{"KSN_UI_SCALE", std::nullopt};
  test::ScopedEnv no_aspect{"KSN_ASPECT", std::nullopt};
  test::ScopedEnv no_filter{"KSN_FILTER", std::nullopt};
  test::ScopedEnv no_render{"KSN_RENDER", std::nullopt};
  bool fullscreen = false;
  std::vector<bool> requests;
  FakeRenderer renderer;
  DisplayFixture(bool with_renderer) {
    DisplayTargets t;
    t.has_window = [] { return true; };
    t.is_fullscreen = [this] { return fullscreen; };
    // The request is only noted; fullscreen does not change by itself. A test that wants the
    // window to have obeyed must set it.
    t.request_fullscreen = [this](bool on) { requests.push_back(on); };
    t.renderer = with_renderer ? &renderer : nullptr;
    set_display_targets(std::move(t));
  }
  ~DisplayFixture() {
    // The installed callbacks hold this fixture's address, so they have to be replaced before its
    // members are gone.
    set_display_targets({});
    aspect_mode = 0;
    show_fps = false;
    ui_scale = 1.0;
  }
};

TEST(DisplaySettings, TheWindowFollowsTheSettingBothWays) {
  DisplayFixture f(false);
  config_set("window", "fullscreen");
  apply_display_settings();
  config_set("window", "windowed");
  f.fullscreen = true;
  // Setting and window now disagree the other way round, which gives the second request, false.
  // The next call finds both windowed and adds nothing.
  apply_display_settings();
  f.fullscreen = false;
  apply_display_settings();  // already as asked: nothing posted
  EXPECT_EQ(f.requests, (std::vector<bool>{true, false}));
}

TEST(DisplaySettings, WithoutARendererOnlyTheInterfaceValuesApply) {
  DisplayFixture f(false);
  config_set("uiscale", "50");
  config_set("aspect", "whole");
  config_set("fps", "on");
  apply_display_settings();
  EXPECT_DOUBLE_EQ(ui_scale.load(), 0.5);
  // "whole" would be 3, so the 0 shows that the aspect setting was not applied.
  EXPECT_EQ(aspect_mode.load(), 0);
  EXPECT_FALSE(show_fps.load());
}

TEST(DisplaySettings, TheRendererGetsEveryValueAndTheOverridesWin) {
  DisplayFixture f(true);
  config_set("aspect", "fill");
  config_set("filter", "sharp");
  config_set("vsync", "off");
  config_set("fps", "On");  // compared exactly
  config_set("brightness", "150");
  config_set("gamma", "0.8");
  config_set("render", "2");
  // Set but empty still counts as an override: it beats the stored "fill" and gives 0. This is why
  // the fixture unsets the variables with nullopt and does not give them empty text.
  test::ScopedEnv aspect("KSN_ASPECT", "");
  apply_display_settings();
  EXPECT_EQ(f.renderer.aspect, 0);
  EXPECT_EQ(aspect_mode.load(), 0);
  EXPECT_EQ(f.renderer.filter, 1);
  EXPECT_FALSE(f.renderer.vsync);
  EXPECT_FALSE(show_fps.load());
  EXPECT_FLOAT_EQ(f.renderer.brightness, 1.5f);
  EXPECT_FLOAT_EQ(f.renderer.gamma, 0.8f);
  EXPECT_EQ(f.renderer.scale, 2);
}

TEST(DisplaySettings, TheEnvironmentScaleAtStart) {
  DisplayFixture f(false);
  {
    test::ScopedEnv scale("KSN_UI_SCALE", "150");
    apply_ui_scale_env();
    EXPECT_DOUBLE_EQ(ui_scale.load(), 1.5);
    // The variable is read by two rules. At start 150 is taken as 1.5; here it goes through the
    // setting's range of 40 to 100 and falls back to 1.0.
    apply_display_settings();  // out of the setting's range
    EXPECT_DOUBLE_EQ(ui_scale.load(), 1.0);
  }
  for (const char* text : {"0", "-20", "none"}) {
    // 0.7 is neither the default nor a fallback value, so finding it afterwards proves that the
    // bad text left the scale alone.
    ui_scale = 0.7;
    test::ScopedEnv scale("KSN_UI_SCALE", text);
    apply_ui_scale_env();
    EXPECT_DOUBLE_EQ(ui_scale.load(), 0.7) << text;
  }
}

// The present loop over fakes: each fake records what the loop asked of it.
class FakeWindow final : public PresentWindow {
 public:
  bool minimized() override { return minimised.load(); }
  void invalidate() override { ++invalidated; }
  void set_title(const std::string& t) override {
    std::lock_guard lock(mutex);
    titles.push_back(t);
  }
  // The loop's thread and the test's both touch these, hence the atomics and the mutex around
  // titles. Tests read titles without the lock only after stop has joined the thread.
  std::atomic<bool> minimised{false};
  std::atomic<int> invalidated{0};
  std::mutex mutex;
  std::vector<std::string> titles;
};

class FakePresenter final : public ScenePresenter {
 public:
  explicit FakePresenter(bool gpu) : gpu_(gpu) {}
  bool draws_scenes() const override { return gpu_; }
  bool shows_frames() const override { return shows.load(); }
  std::atomic<bool> shows{true};
  void present_items(const Scene& list) override { items = list.items.size(); ++scenes; }
  void present_pixels(const std::vector<std::uint8_t>& bgr) override { pixel_bytes = bgr.size(); ++frames; }
  void run_posted_work() override {
    // shows is cleared before the round is counted, so a test that sees it false may still read
    // the count from before this round.
    if (give_up_in_posted_work.load()) shows = false;
    ++posted_rounds;
  }
  std::atomic<bool> give_up_in_posted_work{false};
  std::atomic<std::size_t> items{0}, pixel_bytes{0};
  std::atomic<int> scenes{0}, frames{0}, posted_rounds{0};

 private:
  bool gpu_;
};

ScenePtr red_scene() {
  auto scene = std::make_shared<Scene>();
  DrawItem item;  // a plain red rectangle over the whole frame
  item.src_w = 480;
  item.src_h = 272;
  // Red keeps the item's default light; taking out the other two colours is what makes the byte
  // order visible in the centre pixel.
  item.light_g = item.light_b = 0;
  scene->items.push_back(item);
  return scene;
}

struct PresentRun {
  PresentParts parts;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::thread thread;
  explicit PresentRun(std::shared_ptr<ScenePresenter> presenter) {
    parts.state = std::make_shared<HostState>();
    parts.window = window;
    parts.presenter = std::move(presenter);
    parts.frame = std::make_shared<SoftwareFrame>();
    parts.show_title = true;
    parts.input_source = [] { return std::string("keyboard"); };
  }
  void start() {
    // The thread gets its own copy of the parts. The objects behind the pointers stay shared, so
    // minimised can change later, but replacing a member of parts after start does not reach the
    // loop.
    thread = std::thread([p = parts] { present_loop(p); });
  }
  // Publishes n scenes, each after the previous one was taken.
  void publish(int n) {
    // The state holds one waiting scene, so publishing again too early would replace it and the
    // exact counts in the tests would fail. The lock is released before each yield to let the loop
    // take the scene. Taken does not mean drawn: the last one may still be in work on return.
    // Without a running loop this never ends.
    for (int i = 0; i < n; ++i) {
      publish_scene(*parts.state, red_scene());
      for (;;) {
        {
          std::lock_guard lock(parts.state->scene_mutex);
          if (!parts.state->newest_scene) break;
        }
        std::this_thread::yield();
      }
    }
  }
  void stop() {
    // The quit must come first, or the join would wait for ever. After the join the fakes' plain
    // members can be read without locks.
    set_quit(*parts.state);
    thread.join();
  }
};

TEST(PresentLoop, TheSoftwareFrameIsSwappedInAsBlueGreenRed) {
  PresentRun run(nullptr);
  run.start();
  run.publish(61);
  run.stop();
  std::vector<std::uint8_t> pixels;
  {
    std::lock_guard lock(run.parts.frame->mutex);
    pixels = run.parts.frame->pixels;
  }
  ASSERT_EQ(pixels.size(), frame_bytes);
  // Row 272, column 480 of a 960 by 544 frame with three bytes a pixel: byte 784800. In red,
  // green, blue order the first byte there would be 255.
  const std::size_t centre = (272 * 960 + 480) * 3;
  EXPECT_EQ(pixels[centre], 0);        // blue
  EXPECT_EQ(pixels[centre + 2], 255);  // red
  EXPECT_GE(run.window->invalidated.load(), 60);
  ASSERT_EQ(run.window->titles.size(), 1u);
  EXPECT_TRUE(run.window->titles[0].starts_with("Kestrin (tidewell port) - game 0.0 fps, shown ")) << run.window->titles[0];
  EXPECT_NE(run.window->titles[0].find(", draw "), std::string::npos);
}

TEST(PresentLoop, AMinimisedWindowDropsTheScenes) {
  PresentRun run(nullptr);
  run.window->minimised = true;
  run.start();
  // More than the 60 scenes that bring a title in the other tests, so an empty list means that
  // dropped scenes set none.
  run.publish(70);
  run.stop();
  EXPECT_EQ(run.window->invalidated.load(), 0);
  EXPECT_TRUE(run.window->titles.empty());
  EXPECT_TRUE(run.parts.frame->pixels.empty());
}

// A minimised window draws no frame, and frames are what carry the work the window posted to the
// presenter (a resize, a repaint): the loop hands it a round for every scene it drops.
TEST(PresentLoop, WithoutAFrameToDrawThePresenterDoesThePostedWork) {
  auto gpu = std::make_shared<FakePresenter>(true);
  PresentRun run(gpu);
  run.window->minimised = true;
  run.start();
  run.publish(5);
  run.stop();
  EXPECT_EQ(gpu->scenes.load(), 0);
  // At least, not exactly: the loop also gives the presenter rounds when no scene has come.
  EXPECT_GE(gpu->posted_rounds.load(), 5);
}

TEST(PresentLoop, APresenterTakesTheScenesOrThePixels) {
  auto gpu = std::make_shared<FakePresenter>(true);
  PresentRun a(gpu);
  // A global that the loop's thread reads, so it is set before the start and put back after the
  // join.
  show_fps = true;
  a.start();
  a.publish(60);
  a.stop();
  show_fps = false;
  EXPECT_EQ(gpu->scenes.load(), 60);
  EXPECT_GT(gpu->items.load(), 1u);  // the overlay came after the scene's item (0 FPS: "0", "F", "P", "S")
  ASSERT_EQ(a.window->titles.size(), 1u);
  EXPECT_NE(a.window->titles[0].find("gpu scene, input: keyboard, frame 0"), std::string::npos);

  auto present = std::make_shared<FakePresenter>(false);
  PresentRun b(present);
  b.start();
  b.publish(3);
  b.stop();
  EXPECT_EQ(present->frames.load(), 3);
  EXPECT_EQ(present->pixel_bytes.load(), frame_bytes);
  EXPECT_EQ(b.window->invalidated.load(), 0);  // the presenter shows the frame, not GDI
}

// A presenter whose every frame fails, as a lost device's would.
class FailingPresenter final : public ScenePresenter {
 public:
  bool draws_scenes() const override { return true; }
  // The exception leaves present_loop and is turned into text by present_thread_body, which is why
  // the test using this class runs that function and not start.
  void present_items(const Scene&) override { throw std::runtime_error("the device was removed"); }
  void present_pixels(const std::vector<std::uint8_t>&) override {}
};

// A presenter that has given up (its device lost for good) leaves the frames to the window: the
// software frame is swapped in and the window asked to paint it, and the presenter gets nothing.
TEST(PresentLoop, APresenterThatGaveUpLeavesTheFramesToTheWindow) {
  for (const bool gpu : {true, false}) {
    SCOPED_TRACE(gpu ? "drawing the scenes" : "taking the pixels");
    auto presenter = std::make_shared<FakePresenter>(gpu);
    // Cleared before the thread starts, so that not even the first scene can reach the presenter.
    presenter->shows = false;
    PresentRun run(presenter);
    run.start();
    run.publish(3);
    run.stop();
    EXPECT_EQ(presenter->scenes.load() + presenter->frames.load(), 0);
    EXPECT_GE(run.window->invalidated.load(), 3);
    std::lock_guard lock(run.parts.frame->mutex);
    EXPECT_EQ(run.parts.frame->pixels.size(), frame_bytes);
  }
}

// A presenter that gives up while no scene comes (in the work a repaint posted, while the settings
// window holds the game) leaves the window the last scene it drew, as the software frame, and asks
// for one paint at once; the rounds without a scene after it ask for none.
TEST(PresentLoop, APresenterThatGivesUpWithoutAFrameHasTheWindowPaintTheLastScene) {
  auto gpu = std::make_shared<FakePresenter>(true);
  PresentRun run(gpu);
  run.start();
  // publish returns once the scene is taken, so the wait on the presenter's count is needed before
  // anything is checked or the presenter gives up.
  run.publish(1);
  while (gpu->scenes.load() < 1) std::this_thread::yield();
  EXPECT_EQ(run.window->invalidated.load(), 0);
  gpu->give_up_in_posted_work = true;
  while (gpu->shows.load()) std::this_thread::yield();
  // This count may be from just before the round that gave up was added. One more could then be
  // that same round; two more guarantee a later one without a scene, which must not ask for
  // another paint.
  const int rounds = gpu->posted_rounds.load();
  while (gpu->posted_rounds.load() < rounds + 2) std::this_thread::yield();
  run.stop();
  EXPECT_EQ(run.window->invalidated.load(), 1);
  EXPECT_EQ(gpu->scenes.load(), 1);
  std::lock_guard lock(run.parts.frame->mutex);
  const std::vector<std::uint8_t>& pixels = run.parts.frame->pixels;
  ASSERT_EQ(pixels.size(), frame_bytes);
  const std::size_t centre = (272 * 960 + 480) * 3;
  EXPECT_EQ(pixels[centre], 0);        // blue
  EXPECT_EQ(pixels[centre + 2], 255);  // red
}

TEST(PresentLoop, AFailedFrameGoesToTheCrashPathAndAQuitDoesNot) {
  PresentRun failing(std::make_shared<FailingPresenter>());
  std::atomic<int> failures{0};
  std::string failure;
  // The callback writes to locals of this test by reference, and failure is a plain string, so it
  // may be read only after the join.
  failing.thread = std::thread([p = failing.parts, &failures, &failure] {
    present_thread_body(p, [&failures, &failure](const std::string& text) {
      ++failures;
      failure = text;
    });
  });
  // This returns even though the frame fails, because the scene leaves the state before it is
  // drawn.
  failing.publish(1);
  failing.thread.join();  // the failed frame ended the loop
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(failure, "the present thread stopped: the device was removed");

  PresentRun quitting(std::make_shared<FakePresenter>(true));
  std::atomic<int> none{0};
  quitting.thread = std::thread([p = quitting.parts, &none] { present_thread_body(p, [&none](const std::string&) { ++none; }); });
  quitting.publish(2);
  quitting.stop();
  EXPECT_EQ(none.load(), 0);
}

TEST(PresentLoop, TitlesAreCutToTheirLimits) {
  // 1e300 alone prints as 301 digits, far past the limit, so the text has to be cut.
  EXPECT_EQ(software_title(1e300, 1e300, 1e300, 1e300, 1).size(), 159u);
  EXPECT_EQ(gpu_title(60, 60, std::string(400, 'x'), 1).size(), 259u);
  // 4.25 is exact in binary and lies halfway, so it is rounded to the even digit, 4.2.
  EXPECT_EQ(software_title(59.94, 60, 4.25, 9, 1234),
            "Kestrin (tidewell port) - game 59.9 fps, shown 60.0 fps, draw 4.2 ms, worst 9.0 ms, frame 1234");
  std::vector<std::uint8_t> out;
  // Only whole triples are swapped; the two bytes left over are copied in their old order.
  rgb_to_bgr({1, 2, 3, 4, 5}, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{3, 2, 1, 4, 5}));
}

TEST(PresentLoop, GpuShotTextAndCompareLine) {
  struct Case {
    const char* text;
    bool shot;
    std::int64_t frame;
    const char* path;
  };
  // An empty number before the colon reads as frame 0, while text with no colon at all gives no
  // shot.
  const Case cases[] = {
      {"600:C:\\shots\\a.png", true, 600, "C:\\shots\\a.png"},  // split at the first colon only
      {"-5:x.png", true, -5, "x.png"},
      {":x.png", true, 0, "x.png"},
      {"600", false, 0, ""},
  };
  for (const Case& c : cases) {
    const auto shot = parse_gpu_shot(c.text);
    ASSERT_EQ(shot.has_value(), c.shot) << c.text;
    // The optional may not be read when empty, so the frame and path in the row without a shot are
    // not compared.
    if (!shot) continue;
    EXPECT_EQ(shot->frame, c.frame) << c.text;
    EXPECT_EQ(shot->path, c.path) << c.text;
  }
  // The differences are 0, 1, 9, 0, 0, 10, 0, 0, taken without sign: 20 / 8 is the mean of 2.5,
  // the largest is 10, and two of eight are over 8, which is 25%. The 5000 bytes are 4.88 KB, cut
  // to 4.
  const std::vector<std::uint8_t> software{10, 20, 30, 40, 0, 255, 7, 7};
  const std::vector<std::uint8_t> gpu{10, 21, 39, 40, 0, 245, 7, 7};
  EXPECT_EQ(gpu_compare_line(software, gpu, 12, 5000),
            "GPUCMP items=12 mean=2.500 max=10 over8=25.000% uploaded=4KB\n");
  // Frames of different sizes cannot be compared byte by byte, so the line is empty.
  EXPECT_EQ(gpu_compare_line(software, {1, 2}, 12, 0), "");
}

}  // namespace
}  // namespace ksn
