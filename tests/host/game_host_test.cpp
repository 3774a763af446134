// Headless runs of the fixture game through run_game: its end, its shots, scripted presses that
// reach the scripts, script errors with and without the save readers, failed starts and the splash.
// The clock is a fake, so a run of 150 ticks takes no time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/settings_store.hpp"
#include "data/write_error.hpp"
#include "data/text_path.hpp"
#include "host/crash_report.hpp"
#include "host/dialogs.hpp"
#include "host/game_host.hpp"
#include "host/sound_side.hpp"
#include "sound/sound.hpp"
#include "host/skin_button_pictures.hpp"
#include "host_fakes.hpp"
#include "support/fixture_game.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

using test::read_text;

class SplashPictures final : public ButtonPictures {
 public:
  Picture load_png_image(const std::string&) override { return picture; }
  Picture picture = std::make_shared<Image>(Image{8, 4, 0, std::vector<std::uint8_t>(128, 100)});
};

class FailingPads final : public PadSide {
 public:
  void start(const ControlsOptions&, const std::string&) override {}
  std::uint32_t poll(std::array<int, 4>&) override {
    if (++polls == 50) throw std::runtime_error("the pads went away");
    return 0;
  }
  void rumble(double, int) override {}
  int polls = 0;
};

// One headless run: the fixture game in a folder with a non-ASCII name, its own data and save
// folders, fakes for everything around the host, and every message box answered with No.
struct HeadlessGame {
  test::TempDir game{"game-\xE3\x82\xB2"};
  test::TempDir data{"data"};
  test::TempDir saves{"saves"};
  test::TempDir shots{"shots"};
  std::string root = test::write_fixture_game(game);
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  std::shared_ptr<HostState> state = std::make_shared<HostState>();
  std::shared_ptr<HeadlessWindow> window = std::make_shared<HeadlessWindow>();
  std::shared_ptr<HeadlessPresent> present = std::make_shared<HeadlessPresent>();
  std::shared_ptr<PadSide> pads = std::make_shared<test::FakePads>();
  std::shared_ptr<ButtonPictures> buttons;
  std::shared_ptr<MouseSupport> mouse;
  SoundFactory make_sound;
  std::vector<std::pair<std::string, unsigned>> boxes;

  HeadlessGame() {
    set("APPDATA", data.text());
    for (const char* name : {"KSN_SHOTS", "KSN_PRESSES", "KSN_TEST_STARTFAIL", "KSN_NO_SPLASH", "KSN_SPLASH",
                             "KSN_SAVE_DIR", "KSN_PROFILE", "KSN_PROFILE_PRIMS", "KSN_SAMPLE", "KSN_SCRIPT_DIR"}) {
      set(name, std::nullopt);
    }
    set_message_answerer([this](const std::string& text, unsigned type) {
      boxes.emplace_back(text, type);
      return answer_no;
    });
  }
  ~HeadlessGame() { set_message_answerer(nullptr); }

  void set(const char* name, std::optional<std::string_view> value) {
    env.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }

  GameReport run() {
    HostServices s;
    s.state = state;
    s.clock = std::make_shared<test::FakeClock>();
    s.window = window;
    s.present = present;
    s.pads = pads;
    s.buttons = buttons;
    s.mouse = mouse;
    s.make_sound = make_sound;
    s.save_dir_option = saves.text();
    return run_game(root, s);
  }

  std::string crash_text() const { return read_text(data.path() / "tidewell" / "crash.txt"); }
};

// The game's sound side on a null device: every mixed block goes into a queue of its own and is
// measured there, with what was sounding when it was mixed.
class MeasuredSound final : public GameSoundSide {
 public:
  using GameSoundSide::GameSoundSide;
  struct Block {
    bool music = false, effect = false, voice = false;
    int peak = 0;
    int mouth = -1;
  };
  // A music change is loaded on a worker while the old track plays on; the headless run's clock does
  // not move with the worker, so each block is mixed once the changes asked for are in.
  void mix(std::int16_t* out, int frames) override {
    system()->wait_for_tracks();
    GameSoundSide::mix(out, frames);
  }
  void push_samples(const std::int16_t* samples, std::size_t count) override {
    Block b;
    for (std::size_t i = 0; i < count; ++i) b.peak = std::max(b.peak, std::abs(static_cast<int>(samples[i])));
    {
      SoundSystem& s = *system();
      std::lock_guard lock(s.state_mutex);
      b.music = s.music.stream && !s.music.stream->ended;
      b.effect = !s.effects.empty();
      b.voice = s.voices[0].playing;
    }
    b.mouth = lip_sync(0);
    blocks.push_back(b);
    queue.push_samples(samples, count);
  }
  std::size_t queued_samples() override { return queue.queued_samples(); }
  std::size_t cushion() override { return queue.cushion.load(); }
  void start_output(std::shared_ptr<HostState>) override {}

  SampleQueue queue{false};
  std::vector<Block> blocks;
};

TEST(HeadlessGame, MusicAnEffectAndAVoiceLineReachTheQueue) {
  HeadlessGame g;
  std::shared_ptr<MeasuredSound> sound;
  g.make_sound = [&sound](const std::string& folder) {
    sound = std::make_shared<MeasuredSound>(folder);
    return sound;
  };
  ASSERT_EQ(g.run().end, GameEnd::normal);
  ASSERT_TRUE(sound);
  int music = 0, effect = 0, voice = 0;
  std::set<int> mouths;
  for (const MeasuredSound::Block& b : sound->blocks) {
    if (b.peak == 0) continue;
    music += b.music && !b.effect && !b.voice;
    effect += b.effect && !b.music && !b.voice;
    voice += b.voice && !b.music && !b.effect;
    if (b.voice) mouths.insert(b.mouth);
  }
  EXPECT_GT(music, 0);
  EXPECT_GT(effect, 0);
  EXPECT_GT(voice, 0);
  // The line's mouth bytes run 0, 1, 2, 3 in steps of four bytes: the mouth follows the line.
  EXPECT_EQ(mouths, (std::set<int>{0, 1, 2, 3}));
  EXPECT_FALSE(sound->blocks.back().voice);
}

TEST(HeadlessGame, RunsToItsEndTakesItsShotsAndHearsThePresses) {
  HeadlessGame g;
  g.set("KSN_SHOTS", "10:" + g.shots.file("early.png") + ";100:" + g.shots.file("late.png"));
  g.set("KSN_PRESSES", "20:0x20:1;60:0x800:1");
  const GameReport report = g.run();

  EXPECT_EQ(report.end, GameEnd::normal) << report.error;
  EXPECT_EQ(report.report_path, "");
  EXPECT_TRUE(g.boxes.empty());
  // The confirm press reached the scripts: they saved.
  EXPECT_TRUE(fs::is_regular_file(g.saves.path() / "vita_system.bin"));
  EXPECT_FALSE(fs::exists(g.data.path() / "tidewell" / "crash.txt"));

  // Kept in the tests' output folder to be looked at.
  test::keep_output(g.shots.path() / "early.png", "headless_early.png");
  test::keep_output(g.shots.path() / "late.png", "headless_late.png");
  const std::string early = test::read_file(g.shots.path() / "early.png");
  const std::string late = test::read_file(g.shots.path() / "late.png");
  // Tick 10: the background's checkerboard alone; tick 100: the ring that the confirm press of
  // tick 20 put on it, left of the centre.
  EXPECT_EQ(crc_of(early), 0xC1C69852u);
  EXPECT_EQ(crc_of(late), 0x902F51ADu);

  // The end: quit set, the window asked to close, the present thread gone on its own.
  EXPECT_TRUE(g.state->quit_flag.load());
  ASSERT_FALSE(g.window->messages().empty());
  EXPECT_EQ(g.window->messages().back(), WindowMessage::close);
  EXPECT_TRUE(g.present->wait_ended());
  EXPECT_EQ(g.state->published_tick.load(), test::fixture_game_ticks);
}

// Before the fix, the fixture game's executable held no texture tables, so a run with a client
// area (where the tick fetches the pointer's system pictures) stopped on a script error.
TEST(HeadlessGame, RunsWithAWindowSizeAndTheMousePath) {
  HeadlessGame g;
  g.state->client_width = 1280;
  g.state->client_height = 720;
  g.state->pointer_x = 640;
  g.state->pointer_y = 360;
  g.state->pointer_known = true;
  const GameReport report = g.run();
  EXPECT_EQ(report.end, GameEnd::normal) << report.error;
  EXPECT_TRUE(g.boxes.empty());
}

// The calls the host makes on the mouse support's states, in order.
class StateWatchingMouse final : public MouseSupport {
 public:
  void start_states() override { calls.emplace_back("start"); }
  void reset_menu_state() override { calls.emplace_back("menu reset"); }
  void reset_pointer_state() override { calls.emplace_back("pointer reset"); }
  std::vector<std::string> calls;
};

// A run starts the mouse states with their first values. A reset there (the hand-over to the
// keyboard) would count a pointer resting over the first menu as not moved, so that menu would
// not follow it.
TEST(HeadlessGame, TheMouseStatesStartWithTheirFirstValuesNotAReset) {
  HeadlessGame g;
  const auto mouse = std::make_shared<StateWatchingMouse>();
  g.mouse = mouse;
  EXPECT_EQ(g.run().end, GameEnd::normal);
  ASSERT_FALSE(mouse->calls.empty());
  EXPECT_EQ(mouse->calls.front(), "start");
}

// The present thread outlives run_game and holds the state itself: with no other owner left, it
// still ends cleanly, and only then is the state freed.
TEST(HeadlessGame, ThePresentThreadKeepsTheStateAliveAfterTheRun) {
  HeadlessGame g;
  std::weak_ptr<HostState> watched = g.state;
  HostServices s;
  s.state = std::exchange(g.state, nullptr);
  s.clock = std::make_shared<test::FakeClock>();
  s.present = g.present;
  s.pads = g.pads;
  EXPECT_EQ(run_game(g.root, std::move(s)).end, GameEnd::normal);
  EXPECT_TRUE(g.present->wait_ended());
  for (int i = 0; i < 200 && !watched.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(watched.expired());
}

struct ErrorCase {
  const char* what;
  const char* presses;
  const char* frame;  // the innermost frame of the trace
  bool moves_saves;
};

class HeadlessScriptError : public testing::TestWithParam<ErrorCase> {};

TEST_P(HeadlessScriptError, ReportsAndMovesSavesOnlyForTheSaveReaders) {
  const ErrorCase& c = GetParam();
  HeadlessGame g;
  g.saves.write("vita_slot1.body", "slot");
  g.saves.write("keep.txt", "k");
  g.set("KSN_PRESSES", c.presses);
  config_set("launcher", "skip");
  const GameReport report = g.run();

  EXPECT_EQ(report.end, GameEnd::script_error) << c.what;
  EXPECT_THAT(report.error, StartsWith("uncaught script exception in thread main: "));
  EXPECT_THAT(report.error, HasSubstr(std::string("\n    at ") + c.frame + " (instruction"));
  ASSERT_FALSE(report.report_path.empty());
  EXPECT_EQ(path_from_text(report.report_path), g.data.path() / "tidewell" / "crash.txt");

  const std::string text = g.crash_text();
  EXPECT_THAT(text, StartsWith(crash_version_line() + "A script stopped the game: " + report.error));
  // The press held at published tick 30 is read by the scripts' tick 31; the start press before
  // it printed its bits in the game's layout (0x800 becomes 8).
  EXPECT_THAT(text, HasSubstr("\nscript tick 31\nout: 8\n"));
  EXPECT_EQ(fs::is_regular_file(g.saves.path() / "vita_slot1.body"), !c.moves_saves) << c.what;
  EXPECT_TRUE(fs::is_regular_file(g.saves.path() / "keep.txt"));
  EXPECT_EQ(config_get("launcher"), "skip");  // a script error does not reset the launcher

  ASSERT_EQ(g.boxes.size(), 1u);
  if (c.moves_saves) {
    EXPECT_FALSE(report.saves_moved_to.empty());
    EXPECT_TRUE(fs::is_regular_file(path_from_text(report.saves_moved_to) / "vita_slot1.body"));
    EXPECT_THAT(text, HasSubstr("\nThe save files were moved to " + report.saves_moved_to + "\n"));
    EXPECT_THAT(g.boxes[0].first, StartsWith("The game could not read its save data and stopped:\n"));
  } else {
    EXPECT_EQ(report.saves_moved_to, "");
    EXPECT_THAT(text, testing::Not(HasSubstr("moved")));
    EXPECT_THAT(g.boxes[0].first, StartsWith("The game stopped because of an error in its scripts:\n" +
                                             report.error.substr(0, 40)));
  }
  EXPECT_THAT(g.boxes[0].first, HasSubstr("A report of what happened was saved in:\n" + report.report_path));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadlessScriptError,
                         testing::Values(ErrorCase{"a plain script error", "10:0x800:1;30:0x80:1", "FixtureFailure.fail", false},
                                         ErrorCase{"the save reader failed", "10:0x800:1;30:0x10:1", "GameParam.restore",
                                                   true}));

TEST(HeadlessGame, AFailureWhileTheGameRunsIsAStoppedGameNotAFailedStart) {
  HeadlessGame g;
  g.pads = std::make_shared<FailingPads>();
  config_set("launcher", "skip");
  const GameReport report = g.run();
  EXPECT_EQ(report.end, GameEnd::script_error);
  EXPECT_THAT(report.error, HasSubstr("the pads went away"));
  EXPECT_EQ(config_get("launcher"), "skip");
  EXPECT_THAT(g.crash_text(), HasSubstr("A script stopped the game: "));
}

TEST(HeadlessGame, TheStartFailSwitchIsAFailedStartThatResetsTheLauncher) {
  HeadlessGame g;
  g.set("KSN_TEST_STARTFAIL", "1");
  config_set("launcher", "skip");
  const GameReport report = g.run();
  EXPECT_EQ(report.end, GameEnd::failed_start);
  EXPECT_EQ(config_get("launcher"), "");
  EXPECT_EQ(g.crash_text(), crash_version_line() + "The game could not start: test: the game's data could not be "
                            "read\nPlease send this file with a description of what you were doing: " +
                                std::string(KSN_TEST_ISSUE_TRACKER) + "\n");
  ASSERT_EQ(g.boxes.size(), 1u);
  EXPECT_THAT(g.boxes[0].first, StartsWith("The game could not start:\ntest: the game's data could not be read\n\n"
                                           "The copy of the game may be damaged or incomplete."));
  EXPECT_TRUE(g.state->quit_flag.load());
  EXPECT_TRUE(g.present->wait_ended());
}

// A failed start whose store of the launcher setting fails (a full disk) promises no launcher: its one
// box says to hold Shift, and no settings box comes before it.
TEST(HeadlessGame, AFailedStartThatCannotStoreTheLauncherSaysToHoldShift) {
  HeadlessGame g;
  g.set("KSN_TEST_STARTFAIL", "1");
  config_set("launcher", "skip");
  int settings_boxes = 0;
  set_settings_warning_box([&](const std::string&) { ++settings_boxes; });
  set_write_fault_for_tests([](const std::filesystem::path& path) {
    return path.filename() == "config.ini" ? disk_full_error() : std::error_code();
  });
  const GameReport report = g.run();
  set_write_fault_for_tests(nullptr);
  set_settings_warning_box(nullptr);
  EXPECT_EQ(report.end, GameEnd::failed_start);
  EXPECT_EQ(config_get("launcher"), "skip");
  EXPECT_EQ(settings_boxes, 0);
  ASSERT_EQ(g.boxes.size(), 1u);
  EXPECT_THAT(g.boxes[0].first, StartsWith("The game could not start:\ntest: the game's data could not be read\n\n"
                                           "The copy of the game may be damaged or incomplete. To open the launcher, "
                                           "hold Shift while the program starts"));
}

TEST(HeadlessGame, AFolderWithoutTheGameIsAFailedStart) {
  HeadlessGame g;
  test::TempDir empty;
  g.root = empty.text();
  const GameReport report = g.run();
  EXPECT_EQ(report.end, GameEnd::failed_start);
  EXPECT_FALSE(report.error.empty());
  EXPECT_THAT(g.crash_text(), HasSubstr("The game could not start: " + report.error));
}

// The present side sees the slot as it stands when it starts.
class FirstScene final : public PresentSide {
 public:
  void start(std::shared_ptr<HostState> state) override {
    std::lock_guard lock(state->scene_mutex);
    first = state->newest_scene;
  }
  ScenePtr first;
};

TEST(HeadlessGame, TheSplashIsUpBeforeThePresentSideStartsUnlessTheSettingTurnsItOff) {
  for (const bool off : {false, true}) {
    HeadlessGame g;
    auto pictures = std::make_shared<SplashPictures>();
    auto present = std::make_shared<FirstScene>();
    g.buttons = pictures;
    g.set("KSN_SPLASH", g.game.write("splash.png", "picture"));
    config_set("splash", off ? "off" : "on");
    HostServices s;
    s.state = g.state;
    s.clock = std::make_shared<test::FakeClock>();
    s.present = present;
    s.pads = g.pads;
    s.buttons = pictures;
    EXPECT_EQ(run_game(g.root, s).end, GameEnd::normal);
    if (off) {
      EXPECT_FALSE(present->first);
    } else {
      ASSERT_TRUE(present->first);
      ASSERT_EQ(present->first->items.size(), 1u);
      EXPECT_EQ(present->first->items[0].picture, pictures->picture);
      EXPECT_EQ(present->first->items[0].alpha, 1.0);
    }
  }
}

// The entry's button-picture service reads the shipped skins: pictures for the pad's placeholders
// and the splash through the same PNG loader; a folder without skins gives no hook.
TEST(SkinButtonPictures, ShippedSkinsGivePicturesAndAMissingFolderNone) {
  auto pictures = skin_button_pictures();
  test::TempDir empty("no-skins");
  EXPECT_FALSE(pictures->load_skins(text_from_path(empty.path())));
  ASSERT_TRUE(pictures->load_skins(KSN_SHIPPED_SKINS));
  const Picture confirm = pictures->button_picture(1, 0);
  ASSERT_TRUE(confirm);
  EXPECT_GT(confirm->width, 0);
  EXPECT_TRUE(pictures->load_png_image(std::string(KSN_SHIPPED_SKINS) + "/ps/cross.png"));
  EXPECT_FALSE(pictures->load_png_image(text_from_path(empty.path() / "missing.png")));
}

}  // namespace
}  // namespace ksn
