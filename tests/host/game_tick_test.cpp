// The tick over fakes: its pacing against an injected clock, the start gate behind a splash, the
// sound it mixes, the mouse turned into touch state, and the buttons it hands the scripts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "host/game_host.hpp"
#include "host/game_tick.hpp"
#include "host/sound_signals.hpp"
#include "host_fakes.hpp"
#include "render/display_values.hpp"
#include "render/viewport.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

using namespace std::chrono_literals;
using test::TickRig;

constexpr HostTime period = std::chrono::microseconds(tick_period_us);

TEST(TickPacing, OnTimeTicksWaitOnePeriodEach) {
  TickRig rig;
  VM vm;
  const HostTime start = rig.clock->now();
  for (int i = 1; i <= 3; ++i) {
    vm.tick = i;
    rig.clock->advance(5ms);  // the scripts' work
    game_tick(rig.context, vm);
  }
  EXPECT_EQ(rig.clock->now() - start, 3 * period);
  EXPECT_EQ(rig.state->published_tick.load(), 3);
}

struct LateCase {
  HostTime late;  // how far past its deadline the tick starts its wait
  bool restarts;
};

class TickLateness : public testing::TestWithParam<LateCase> {};

// A tick far behind starts afresh from now; one a little behind keeps the deadline, so the next
// ticks run without waiting until they have caught up.
TEST_P(TickLateness, RestartsOnlyWhenFarBehind) {
  TickRig rig;
  VM vm;
  const HostTime start = rig.clock->now();
  vm.tick = 1;
  rig.clock->advance(period + GetParam().late);
  game_tick(rig.context, vm);
  const HostTime after_late = rig.clock->now();
  if (GetParam().restarts) {
    EXPECT_EQ(rig.context.deadline, after_late);
  } else {
    EXPECT_EQ(rig.context.deadline, start + period);
    // The next tick's deadline is already behind it: no wait, until the lateness is made up.
    vm.tick = 2;
    game_tick(rig.context, vm);
    EXPECT_EQ(rig.clock->now(), after_late);
    EXPECT_LT(rig.clock->waits.back(), 0ns);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TickLateness,
                         testing::Values(LateCase{100ms, true}, LateCase{50ms, false}, LateCase{83ms, false},
                                         LateCase{84ms, true}));

TEST(TickPacing, TabInFrontSkipsTheWait) {
  TickRig rig;
  VM vm;
  rig.window->tab_held = true;
  const HostTime start = rig.clock->now();
  vm.tick = 1;
  game_tick(rig.context, vm);
  EXPECT_EQ(rig.clock->now(), start);
  EXPECT_EQ(rig.context.deadline, start);
  EXPECT_TRUE(rig.clock->waits.empty());
}

TEST(TickPacing, TheSettingsWindowHoldsTheTickAndRestartsThePacing) {
  TickRig rig;
  VM vm;
  const HostTime start = rig.clock->now();
  rig.state->settings_open = true;
  // The window closes during the third wait; the game's time is not caught up afterwards.
  rig.clock->after_sleep = [&] {
    if (rig.clock->sleeps == 3) rig.state->settings_open = false;
  };
  vm.tick = 1;
  game_tick(rig.context, vm);
  EXPECT_EQ(rig.clock->sleeps, 3);
  const HostTime held = start + 3 * 16ms;
  EXPECT_EQ(rig.clock->now(), held + period);  // one whole period after the window closed
  EXPECT_EQ(rig.context.deadline, held + period);
  EXPECT_EQ(rig.context.worst_in_window, 0.0);  // the hold is no long frame
  EXPECT_EQ(rig.state->published_tick.load(), 1);
}

TEST(TickPacing, TheQuitFlagEndsTheSettingsWait) {
  TickRig rig;
  VM vm;
  rig.state->settings_open = true;
  // Nothing closes the window here, so the quit flag ends the wait.
  rig.state->quit_flag = true;
  vm.tick = 1;
  vm.budget = 1000;
  game_tick(rig.context, vm);
  EXPECT_EQ(vm.budget, 0);
  EXPECT_EQ(rig.context.deadline, rig.clock->now());
}

TEST(TickStartGate, TheFirst31TicksRunUnpacedAndTheFadeRunsOnceAtTheGate) {
  TickRig rig;
  VM vm;
  int fades = 0;
  rig.context.started = false;
  rig.context.splash_fade = [&] {
    ++fades;
    rig.clock->advance(4s);
  };
  rig.state->audio_hold = true;
  const HostTime start = rig.clock->now();
  for (vm.tick = 1; vm.tick < start_gate_ticks; ++vm.tick) game_tick(rig.context, vm);
  EXPECT_EQ(rig.clock->now(), start);  // no pacing
  EXPECT_EQ(fades, 0);
  EXPECT_EQ(rig.sound->mixes, start_gate_ticks - 1);  // one block mixed and dropped per tick
  EXPECT_EQ(rig.sound->pushes, 0);
  EXPECT_EQ(rig.state->published_tick.load(), 0);
  EXPECT_TRUE(rig.state->audio_hold.load());

  game_tick(rig.context, vm);  // tick 31: the gate
  EXPECT_EQ(fades, 1);
  EXPECT_TRUE(rig.context.started);
  EXPECT_FALSE(rig.state->audio_hold.load());
  EXPECT_EQ(rig.state->published_tick.load(), start_gate_ticks);
  // The pacing starts after the fade, not from the start of the run.
  EXPECT_EQ(rig.clock->now(), start + 4s + period);
  // So does the title's rate: the first 60 ticks of the game give 60 a second, without the fade.
  for (++vm.tick; vm.tick < start_gate_ticks + 60; ++vm.tick) game_tick(rig.context, vm);
  EXPECT_NEAR(rig.state->game_fps.load(), 60 / (59 * 16667 / 1e6), 1e-6);
}

struct SoundCase {
  const char* what;
  bool no_audio;
  std::int64_t banked;
  std::size_t queued;
  std::size_t cushion;
  int mixes, pushes;
  std::int64_t banked_after;
};

class TickSound : public testing::TestWithParam<SoundCase> {};

TEST_P(TickSound, MixesWhatTheQueueNeeds) {
  const SoundCase& c = GetParam();
  TickRig rig;
  VM vm;
  rig.context.no_audio = c.no_audio;
  rig.state->banked_mixes = c.banked;
  rig.sound->queued = c.queued;
  rig.sound->cushion_samples = c.cushion;
  vm.tick = 1;
  game_tick(rig.context, vm);
  EXPECT_EQ(rig.sound->mixes, c.mixes) << c.what;
  EXPECT_EQ(rig.sound->pushes, c.pushes) << c.what;
  EXPECT_EQ(rig.state->banked_mixes.load(), c.banked_after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickSound,
    testing::Values(SoundCase{"a banked block and a full queue: nothing", false, 2, 4410, 4410, 0, 0, 1},
                    SoundCase{"a banked block but a short queue: mix", false, 1, 4000, 4410, 1, 1, 1},
                    SoundCase{"empty queue: three blocks reach the cushion", false, 0, 0, 4410, 3, 3, 0},
                    SoundCase{"a grown cushion: five blocks at most", false, 0, 0, 13230, 5, 5, 0},
                    SoundCase{"two blocks fill the cushion", false, 0, 1500, 4410, 2, 2, 0},
                    SoundCase{"no audio: one block, dropped", true, 0, 0, 4410, 1, 0, 0}));

TEST(KeepAlive, MixesAheadUnlessHeldOrFull) {
  HostState state;
  test::FakeSound sound;
  std::vector<std::int16_t> buffer;
  pump_audio(state, sound, buffer);
  EXPECT_EQ(sound.pushes, 1);
  EXPECT_EQ(state.banked_mixes.load(), 1);
  state.audio_hold = true;
  pump_audio(state, sound, buffer);
  EXPECT_EQ(sound.pushes, 1);
  state.audio_hold = false;
  sound.queued = keepalive_queue_limit;
  pump_audio(state, sound, buffer);
  EXPECT_EQ(sound.pushes, 1);
}

struct TouchCase {
  const char* what;
  double move;       // distance from the press point at release
  int held;          // ticks between press and release
  bool tap;
  bool drag;
};

class TouchFromMouse : public testing::TestWithParam<TouchCase> {};

TEST_P(TouchFromMouse, TapsAndDrags) {
  const TouchCase& c = GetParam();
  TouchState touch;
  update_touch(touch, 10, 20, true, 100);
  update_touch(touch, 10 + c.move, 20, true, 100 + c.held);
  update_touch(touch, 10 + c.move, 20, false, 100 + c.held);
  EXPECT_EQ(touch.tap_tick == 100 + c.held, c.tap) << c.what;
  EXPECT_EQ(touch.finished_drag_id == 1, c.drag) << c.what;
  EXPECT_FALSE(touch.down);
  EXPECT_DOUBLE_EQ(touch.x, 10 + c.move);
}

INSTANTIATE_TEST_SUITE_P(Cases, TouchFromMouse,
                         testing::Values(TouchCase{"still, 40 ticks", 0, 40, true, false},
                                         TouchCase{"6.0 units, 40 ticks", 6.0, 40, true, false},
                                         TouchCase{"6.0 units, 41 ticks", 6.0, 41, false, false},
                                         TouchCase{"6.01 units", 6.01, 5, false, true}));

TEST(TouchFromMouse, DragsAreNumberedAndTheFinishedIdClearsWhileOneRuns) {
  TouchState touch;
  update_touch(touch, 0, 0, true, 1);
  update_touch(touch, 20, 0, true, 2);
  EXPECT_EQ(touch.drag_id, 1);
  update_touch(touch, 20, 0, false, 3);
  EXPECT_EQ(touch.finished_drag_id, 1);
  update_touch(touch, 0, 0, true, 4);
  update_touch(touch, 0, 30, true, 5);
  EXPECT_EQ(touch.drag_id, 2);
  EXPECT_EQ(touch.finished_drag_id, 0);
  update_touch(touch, 0, 30, false, 6);
  EXPECT_EQ(touch.finished_drag_id, 2);
  EXPECT_EQ(touch.tap_tick, -100);
}

TEST(TickMouse, ThePointerBecomesGameUnitsAboutTheCentre) {
  TickRig rig;
  VM vm;
  aspect_mode = 0;
  rig.state->client_width = 1920;
  rig.state->client_height = 1200;  // fit: a 1920 x 1088 picture 56 pixels down
  rig.state->pointer_x = 960 + 40;  // 40 pixels right of the centre: 10 units
  rig.state->pointer_y = 56 + 544 - 80;
  rig.state->pointer_down = 1;
  vm.tick = 7;
  game_tick(rig.context, vm);
  EXPECT_NEAR(vm.touch.x, 10.0, 1e-9);
  EXPECT_NEAR(vm.touch.y, -20.0, 1e-9);
  EXPECT_TRUE(vm.touch.down);
  EXPECT_EQ(vm.touch.press_tick, 7);

  // A lost capture forgets the press: no tap comes of it.
  rig.state->pointer_reset = true;
  rig.state->pointer_down = 0;
  vm.tick = 8;
  game_tick(rig.context, vm);
  EXPECT_FALSE(vm.touch.down);
  EXPECT_EQ(vm.touch.tap_tick, -100);
}

// Recognises a menu while asked to, and keeps what the tick handed it.
class FakeMouse final : public MouseSupport {
 public:
  bool drive_menu(VM&, const Scene&, const PointerInput& in, std::uint32_t& bits) override {
    inputs.push_back(in);
    bits = menu_bits;
    return in_menu;
  }
  std::uint32_t pointer_to_pad(const Scene&, const PointerPictures&, const PointerInput& in) override {
    inputs.push_back(in);
    return pad_bits;
  }
  char pointer_mode() const override { return mode; }
  void reset_menu_state() override { ++menu_resets; }
  void reset_pointer_state() override {
    ++pointer_resets;
    if (on_pointer_reset) on_pointer_reset();
  }

  bool pressed_seen() const {
    return std::any_of(inputs.begin(), inputs.end(), [](const PointerInput& in) { return in.pressed; });
  }

  std::function<void()> on_pointer_reset;  // what the window's thread does meanwhile
  bool in_menu = false;
  std::uint32_t menu_bits = 0x20, pad_bits = 0x1000;
  char mode = '-';
  int menu_resets = 0, pointer_resets = 0;
  std::vector<PointerInput> inputs;
};

// A fake mouse support on the rig, over a window the size of the picture, with the pointer at
// its centre.
std::shared_ptr<FakeMouse> mouse_at_the_centre(TickRig& rig) {
  auto mouse = std::make_shared<FakeMouse>();
  rig.context.mouse = mouse;
  rig.context.last_scene = std::make_shared<Scene>();
  aspect_mode = 0;
  rig.state->client_width = 960;
  rig.state->client_height = 544;
  rig.state->pointer_x = 480;
  rig.state->pointer_y = 272;
  return mouse;
}

TEST(TickMouse, TheMouseSupportGetsThePointerAndGivesPadBits) {
  TickRig rig;
  VM vm;
  const auto mouse = mouse_at_the_centre(rig);
  rig.state->pointer_known = true;
  rig.state->pointer_down = 1;
  rig.state->right_click = true;
  rig.state->wheel_steps = -2;

  vm.tick = 1;
  game_tick(rig.context, vm);
  ASSERT_EQ(mouse->inputs.size(), 2u);  // no menu: the pointer mapping had its turn
  const PointerInput& in = mouse->inputs[1];
  EXPECT_TRUE(in.inside && in.down && in.pressed && in.right);
  EXPECT_EQ(in.wheel, -2);
  EXPECT_EQ(rig.state->mouse_pad_bits.load(), 0x1000u);
  EXPECT_FALSE(rig.state->mouse_in_menu.load());
  EXPECT_FALSE(rig.state->right_click.load());
  EXPECT_EQ(rig.state->wheel_steps.load(), 0);

  mouse->in_menu = true;
  vm.tick = 2;
  game_tick(rig.context, vm);
  ASSERT_EQ(mouse->inputs.size(), 3u);
  EXPECT_FALSE(mouse->inputs[2].pressed);  // held, not pressed again
  EXPECT_FALSE(mouse->inputs[2].right);
  EXPECT_EQ(rig.state->mouse_pad_bits.load(), 0x20u);
  EXPECT_TRUE(rig.state->mouse_in_menu.load());
  const int pointer_resets = mouse->pointer_resets;

  // A new key takes over: both mouse states are reset.
  rig.state->key_bits = 0x40;
  vm.tick = 3;
  game_tick(rig.context, vm);
  EXPECT_EQ(mouse->menu_resets, 1);
  EXPECT_EQ(mouse->pointer_resets, pointer_resets + 2);  // the new key, then the menu took over again

  // Outside the picture nothing is pressed.
  rig.state->pointer_x = 2000;
  rig.state->pointer_down = 0;
  vm.tick = 4;
  game_tick(rig.context, vm);
  EXPECT_FALSE(mouse->inputs.back().inside);
}

// The pointer is nowhere until it has moved into the window, and again once it has left: at the
// picture's centre it is then not inside, so no row is lit under it and no press counts.
TEST(TickMouse, APointerThatIsNotThereIsNotInside) {
  TickRig rig;
  VM vm;
  const auto mouse = mouse_at_the_centre(rig);
  std::vector<bool> inside;
  for (const bool known : {false, true, false}) {
    rig.state->pointer_known = known;
    rig.state->right_click = true;
    vm.tick += 1;
    game_tick(rig.context, vm);
    inside.push_back(mouse->inputs.back().inside);
    EXPECT_EQ(mouse->inputs.back().right, known);
  }
  EXPECT_EQ(inside, (std::vector<bool>{false, true, false}));
}

// The window procedure's click: the pointer is inside the picture, so it cancels a request to
// forget the mouse and latches the press; the button is up again before the tick looks.
void click(HostState& s) {
  s.pointer_reset = false;
  press_pointer(s);
  release_pointer(s);
}

// Focus lost with no button held: the latched click is dropped and the tick asked to forget.
void lose_focus(HostState& s) {
  drop_pointer(s);
  s.pointer_reset = true;
}

// A click that lands while the tick forgets the mouse (it took the request to before) is a new
// click: the next tick sees it pressed.
TEST(TickMouse, AClickWhileTheTickForgetsThePointerReachesTheNextTick) {
  TickRig rig;
  VM vm;
  const auto mouse = mouse_at_the_centre(rig);
  rig.state->pointer_known = true;
  lose_focus(*rig.state);
  mouse->on_pointer_reset = [&] { click(*rig.state); };
  vm.tick = 1;
  game_tick(rig.context, vm);
  EXPECT_TRUE(mouse->inputs.empty());  // forgotten: the mouse support was not driven
  mouse->on_pointer_reset = nullptr;
  vm.tick = 2;
  game_tick(rig.context, vm);
  EXPECT_TRUE(mouse->pressed_seen());
}

// The same race on two threads: the window's thread asks the tick to forget the mouse, and the
// moment the tick has taken the request it clicks, over and over, while the tick runs freely.
// Every click reaches the game as one press: none is lost, and none is seen twice (as a tap and
// then as the held button). The window's thread looks a moment, as its click comes quickly, and
// then sleeps until the tick has counted on: a yield on a machine busy with other work would hand
// the core to that work a whole slice at a time, for each of the 20,000 clicks.
TEST(TickMouse, NoClickIsLostWhileTheTickForgetsThePointer) {
  TickRig rig;
  VM vm;
  const auto mouse = mouse_at_the_centre(rig);
  HostState& s = *rig.state;
  s.pointer_known = true;
  constexpr int clicks = 20000;
  std::atomic<int> ticks{0}, presses{0};
  std::atomic<bool> stop{false};
  std::thread tick_thread([&] {
    while (!stop.load()) {
      ++vm.tick;
      game_tick(rig.context, vm);
      if (mouse->pressed_seen()) ++presses;
      mouse->inputs.clear();
      ++ticks;
      ticks.notify_all();
    }
  });
  const auto wait_until = [&](const auto& done) {
    for (int look = 0; look < (1 << 17); ++look) {
      if (done()) return;
    }
    for (int now = ticks.load(); !done(); now = ticks.load()) ticks.wait(now);
  };
  for (int i = 0; i < clicks; ++i) {
    lose_focus(s);
    wait_until([&] { return !s.pointer_reset.load(); });  // the tick took it: it forgets now
    click(s);
    const int seen = ticks.load();
    wait_until([&] { return ticks.load() >= seen + 2; });  // the tick after the forgetting one
  }
  stop = true;
  tick_thread.join();
  EXPECT_EQ(presses.load(), clicks);
}

// A key held and a click latched during the splash's fade: the fade takes the click along with the
// key (and ends early for them), so the game's first tick sees no press of the button.
TEST(TickStartGate, TheClickThatEndsTheSplashDoesNotReachTheGame) {
  TickRig rig;
  VM vm;
  const auto mouse = mouse_at_the_centre(rig);
  rig.state->pointer_known = true;
  const auto picture = std::make_shared<Image>(Image{4, 2, 0, std::vector<std::uint8_t>(32, 128)});
  const HostTime start = rig.clock->now();
  int looks = 0;
  rig.context.started = false;
  rig.context.splash_fade = [&] {
    fade_splash(*rig.state, *rig.clock, start, picture, [&] {
      if (++looks == 60) {  // about a second in, when input ends the splash
        press_keys(*rig.state, 0x40);
        click(*rig.state);
      }
      return take_splash_input(*rig.state, *rig.pads);
    });
  };
  vm.tick = start_gate_ticks;
  game_tick(rig.context, vm);
  EXPECT_TRUE(rig.context.started);
  EXPECT_LT(rig.clock->now() - start, 2s) << "the input did not end the splash";
  EXPECT_FALSE(mouse->inputs.empty());
  EXPECT_FALSE(mouse->pressed_seen());
  EXPECT_FALSE(vm.touch.down);
  EXPECT_EQ(rig.state->key_bits.load(), 0x40u);  // the held key is still held
}

TEST(TickRumble, OnlyAnOnRequestRumbles) {
  test::FakePads pads;
  rumble_request(pads, 0.5, true);
  rumble_request(pads, 0.7, false);
  ASSERT_EQ(pads.rumbles.size(), 1u);
  EXPECT_EQ(pads.rumbles[0], std::make_pair(0.5, 250));
}

TEST(TickInput, NewPadButtonsHideTheCursorAndNewKeysDoNot) {
  TickRig rig;
  VM vm;
  rig.state->mouse_active = true;
  rig.state->key_bits = 0x20;
  vm.tick = 1;
  game_tick(rig.context, vm);
  EXPECT_TRUE(rig.window->messages().empty());
  EXPECT_FALSE(rig.state->mouse_active.load());

  rig.pads->bits = 0x40;
  rig.pads->sticks = {1, -2, 3, -4};
  vm.tick = 2;
  game_tick(rig.context, vm);
  ASSERT_EQ(rig.window->messages().size(), 1u);
  EXPECT_EQ(rig.window->messages()[0], WindowMessage::hide_cursor);
  EXPECT_EQ(rig.state->pad_bits.load(), 0x40u);
  EXPECT_EQ(vm.analog, (std::array<std::int32_t, 4>{1, -2, 3, -4}));

  // Held buttons are not new.
  vm.tick = 3;
  game_tick(rig.context, vm);
  EXPECT_EQ(rig.window->messages().size(), 1u);
}

TEST(TickInput, ReadInputBitsMixesEverySourceAndTheScriptedPresses) {
  HostState state;
  state.key_bits = 0x1;
  state.pad_bits = 0x2;
  state.mouse_pad_bits = 0x4;
  const std::vector<ScriptedPress> presses{{0x20, 62, 60}, {0x800, 100, 100}};
  struct Row {
    std::int64_t tick;
    std::uint32_t bits;
  };
  for (const Row& r : {Row{59, 0x7}, Row{60, 0x27}, Row{62, 0x27}, Row{63, 0x7}, Row{100, 0x807}}) {
    state.published_tick = r.tick;
    EXPECT_EQ(read_input_bits(state, presses), r.bits) << "tick " << r.tick;
  }
}

// A key that goes down and up between two reads (a quick tap, or a tick that ran long) reaches the
// game for one read; a held key for as long as it is held; a key that focus or a dialog took away
// not at all.
TEST(TickInput, AKeyTappedBetweenTwoReadsReachesTheGameOnce) {
  HostState state;
  const std::vector<ScriptedPress> none;
  press_keys(state, 0x40);
  release_keys(state, 0x40);
  EXPECT_EQ(read_input_bits(state, none), 0x40u);
  EXPECT_EQ(read_input_bits(state, none), 0u);

  press_keys(state, 0x20);
  EXPECT_EQ(read_input_bits(state, none), 0x20u);
  EXPECT_EQ(read_input_bits(state, none), 0x20u);
  press_keys(state, 0x40);  // a second key over the held one, released before the read
  release_keys(state, 0x40);
  EXPECT_EQ(read_input_bits(state, none), 0x60u);
  release_keys(state, 0x20);
  EXPECT_EQ(read_input_bits(state, none), 0u);

  press_keys(state, 0x10);
  release_keys(state, 0x10);
  drop_keys(state);
  EXPECT_EQ(read_input_bits(state, none), 0u);
}

// The tick sees a tapped key as new keyboard input, and a click over before the tick as a press
// and then a release; a click that focus took away is not seen.
TEST(TickInput, ATapAndAQuickClickBetweenTwoTicksAreSeen) {
  TickRig rig;
  VM vm;
  const auto mouse = mouse_at_the_centre(rig);
  rig.state->pointer_known = true;
  mouse->in_menu = true;
  press_pointer(*rig.state);
  release_pointer(*rig.state);  // before the tick
  vm.tick = 1;
  game_tick(rig.context, vm);
  ASSERT_FALSE(mouse->inputs.empty());
  EXPECT_TRUE(mouse->inputs.back().down && mouse->inputs.back().pressed);
  vm.tick = 2;
  game_tick(rig.context, vm);
  EXPECT_FALSE(mouse->inputs.back().down);

  press_pointer(*rig.state);
  drop_pointer(*rig.state);
  vm.tick = 3;
  game_tick(rig.context, vm);
  EXPECT_FALSE(mouse->inputs.back().down);

  const int menu_resets = mouse->menu_resets;
  press_keys(*rig.state, 0x40);
  release_keys(*rig.state, 0x40);
  read_input_bits(*rig.state, {});  // the script machine's read at the tick's start
  vm.tick = 4;
  game_tick(rig.context, vm);
  EXPECT_EQ(mouse->menu_resets, menu_resets + 1);
}

TEST(TickStatistics, SixtyTicksGiveTheRateAndTheWorstFrame) {
  TickRig rig;
  VM vm;
  for (vm.tick = 1; vm.tick <= 60; ++vm.tick) {
    if (vm.tick == 30) rig.clock->advance(20ms);  // one slow frame
    game_tick(rig.context, vm);
  }
  // The slow frame is made up by the next ticks, and the window closes before the 60th tick's
  // wait: 59 periods.
  const double seconds = 59 * 16667 / 1e6;
  EXPECT_NEAR(rig.state->game_fps.load(), 60 / seconds, 1e-6);
  EXPECT_NEAR(rig.state->worst_frame_ms.load(), 16.667 + 20, 1e-6);
}

TEST(TickQuit, TheQuitFlagStopsTheScriptsWithoutAScene) {
  TickRig rig;
  VM vm;
  vm.budget = 99;
  rig.state->quit_flag = true;
  vm.tick = 5;
  game_tick(rig.context, vm);
  EXPECT_EQ(vm.budget, 0);
  EXPECT_EQ(rig.state->published_tick.load(), 0);
}

TEST(SoundSignals, ReadTheStateAndKeepItAlive) {
  auto state = std::make_shared<HostState>();
  const HostSignals signals = host_signals(state);
  std::weak_ptr<HostState> watched = state;
  state->published_tick = 42;
  state->settings_open = true;
  state.reset();
  ASSERT_FALSE(watched.expired());
  EXPECT_EQ(signals.tick(), 42);
  EXPECT_TRUE(signals.settings());
  EXPECT_FALSE(signals.quit());
}

// The letterbox rule through which the tick maps the pointer onto the picture.
TEST(PictureRect, FollowsTheAspectMode) {
  struct Row {
    int w, h, aspect;
    PixelRect rect;
  };
  for (const Row& r : {Row{1920, 1200, 0, {0, 56, 1920, 1088}}, Row{1000, 544, 0, {20, 0, 960, 544}},
                       Row{1920, 1200, 1, {-98, 0, 2117, 1200}}, Row{1920, 1200, 2, {0, 0, 1920, 1200}},
                       Row{2000, 1200, 3, {40, 56, 1920, 1088}}, Row{900, 500, 3, {9, 0, 882, 500}},
                       Row{0, 0, 0, {0, 0, 0, 0}}}) {
    EXPECT_EQ(viewport_rect(r.w, r.h, r.aspect), r.rect) << r.w << "x" << r.h << " mode " << r.aspect;
  }
}

}  // namespace
}  // namespace ksn
