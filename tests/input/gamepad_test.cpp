// Pads read through SDL's virtual joysticks: the confirm side, the pad map, thresholds, sticks,
// pads coming and going, rumble, the first new button, the test pad and SDL's event queue.

#include "input/gamepad.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "input/virtual_pad.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

using test::VirtualPad;

// The map is moved into the closure, so the getter owns its settings and stays valid after this
// function returns. A missing name reads as empty, the same as an unset setting.
SettingGetter map_getter(std::map<std::string, std::string> settings) {
  return [settings = std::move(settings)](const std::string& key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
  };
}

// Members are built before SetUp and destroyed after TearDown, so both environment changes are in
// force for the whole time pads run. A VirtualPad local to a test body is gone before TearDown
// stops them.
class Pads : public testing::Test {
 protected:
  void SetUp() override { start({}); }
  // The pad map and the options are not tied to a start, so both are put back by hand for the next
  // test.
  void TearDown() override {
    stop_pads();
    load_pad_map(map_getter({}));
    set_controls_options({});
  }
  // Stopping first lets a test restart with other options although SetUp has already started the
  // pads. A failed ASSERT leaves only this helper: from SetUp it keeps the test body from running,
  // but a body that calls start carries on.
  void start(const ControlsOptions& options, std::string_view test_pad = "") {
    stop_pads();
    ASSERT_TRUE(start_pads(options, test_pad));
    ASSERT_TRUE(pads_available());
  }
  std::uint32_t poll() { return poll_pads(sticks); }

  test::TempDir data{"pads"};
  test::ScopedEnv appdata{"APPDATA", data.text()};
  // Clears a tap setting inherited from the surrounding environment; tests that want one set it
  // themselves.
  test::ScopedEnv no_tap{"KSN_FAKE_PAD_TAP", std::nullopt};
  PadSticks sticks{};
};

TEST_F(Pads, ConfirmSideFollowsThePadFamilyAndTheOption) {
  struct Case {
    const char* what;
    test::PadModel model;
    ControlsOptions options;
    bool south_confirms;
  };
  // Left to itself, an Xbox pad confirms with south and a PlayStation pad with east. Switch pads
  // and unknown types take the side of the fallback family, which is PlayStation unless set. A
  // confirm option of 0 (south) or 1 (east) overrides the family, as the last two rows show.
  const Case cases[] = {
      {"xbox, automatic", test::xbox_pad, {}, true},
      {"ps4, automatic", test::ps4_pad, {}, false},
      {"ps5, automatic", test::ps5_pad, {}, false},
      {"unknown type, fallback playstation", test::generic_pad, {}, false},
      {"switch, fallback playstation", test::switch_pad, {}, false},
      {"unknown type, fallback xbox", test::generic_pad, {PadFamily::xbox, -1, -1}, true},
      {"ps4, confirm south", test::ps4_pad, {PadFamily::playstation, 0, -1}, true},
      {"xbox, confirm east", test::xbox_pad, {PadFamily::playstation, 1, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.options);
    VirtualPad pad(c.model);
    // Nothing is held yet, so this poll only opens the new pad and shows that opening it presses
    // nothing.
    EXPECT_EQ(poll(), 0u);
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH);
    EXPECT_EQ(poll(), c.south_confirms ? GameButton::confirm : GameButton::cancel);
    pad.release(SDL_GAMEPAD_BUTTON_SOUTH);
    pad.press(SDL_GAMEPAD_BUTTON_EAST);
    EXPECT_EQ(poll(), c.south_confirms ? GameButton::cancel : GameButton::confirm);
  }
}

TEST_F(Pads, DefaultLayoutCoversEveryGameButton) {
  VirtualPad pad(test::xbox_pad);
  poll();
  struct Case {
    SDL_GamepadButton button;
    std::uint32_t bit;
  };
  // L2 and R2 have no row because they are trigger axes, covered by the threshold test. The last
  // two rows are pad buttons that press no game button.
  const Case cases[] = {
      {SDL_GAMEPAD_BUTTON_DPAD_UP, GameButton::up},
      {SDL_GAMEPAD_BUTTON_DPAD_DOWN, GameButton::down},
      {SDL_GAMEPAD_BUTTON_DPAD_LEFT, GameButton::left},
      {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, GameButton::right},
      {SDL_GAMEPAD_BUTTON_WEST, GameButton::square},
      {SDL_GAMEPAD_BUTTON_NORTH, GameButton::triangle},
      {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, GameButton::l},
      {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, GameButton::r},
      {SDL_GAMEPAD_BUTTON_START, GameButton::start},
      {SDL_GAMEPAD_BUTTON_BACK, GameButton::select},
      {SDL_GAMEPAD_BUTTON_LEFT_STICK, 0},
      {SDL_GAMEPAD_BUTTON_GUIDE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    pad.press(c.button);
    EXPECT_EQ(poll(), c.bit);
    // Released before the next row, since held buttons add up in the polled bits.
    pad.release(c.button);
  }
}

TEST_F(Pads, PadMapReplacesTheDefaultLayout) {
  load_pad_map(map_getter({{"pad_confirm", "south"}, {"pad_up", "north"}, {"pad_start", "nonsense"}}));
  // Entries are indexed by game-button row, where 4 is confirm, 0 is up and 12 is start, and hold
  // a pad-button row. An unknown name such as "nonsense" leaves -1, as does an index outside 0 to
  // 13.
  EXPECT_EQ(pad_map_entry(4), 0);
  EXPECT_EQ(pad_map_entry(0), 3);
  EXPECT_EQ(pad_map_entry(12), -1);
  EXPECT_EQ(pad_map_entry(-1), -1);
  EXPECT_EQ(pad_map_entry(14), -1);

  VirtualPad pad(test::ps4_pad);
  poll();
  // The PlayStation pad confirms with east by default; confirm now sits on south, and cancel keeps
  // the default layout of that side, which is south as well: south presses both.
  pad.press(SDL_GAMEPAD_BUTTON_SOUTH);
  EXPECT_EQ(poll(), GameButton::confirm | GameButton::cancel);
  pad.release(SDL_GAMEPAD_BUTTON_SOUTH);
  pad.press(SDL_GAMEPAD_BUTTON_EAST);
  // A mapped button replaces the default instead of adding to it: confirm has left east and
  // nothing else sits there.
  EXPECT_EQ(poll(), 0u);
  pad.release(SDL_GAMEPAD_BUTTON_EAST);
  pad.press(SDL_GAMEPAD_BUTTON_NORTH);
  // Triangle has no entry and stays on its default north, so it shares the button with up.
  EXPECT_EQ(poll(), GameButton::up | GameButton::triangle);
  pad.release(SDL_GAMEPAD_BUTTON_NORTH);
  pad.press(SDL_GAMEPAD_BUTTON_DPAD_UP);
  EXPECT_EQ(poll(), 0u);
  pad.release(SDL_GAMEPAD_BUTTON_DPAD_UP);
  pad.press(SDL_GAMEPAD_BUTTON_START);
  // The unusable pad_start value leaves start on its default button instead of leaving it without
  // one.
  EXPECT_EQ(poll(), GameButton::start);
}

TEST(PadTables, RowsNamesAndDefaults) {
  const auto table = pad_button_table();
  ASSERT_EQ(table.size(), 16u);
  const char* names[] = {"south",       "east",         "west",      "north",     "leftshoulder", "rightshoulder",
                         "lefttrigger", "righttrigger", "back",      "start",     "dpup",         "dpdown",
                         "dpleft",      "dpright",      "leftstick", "rightstick"};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(pad_button_name(i), names[i]);
    EXPECT_EQ(pad_button_row(names[i]), i);
  }
  EXPECT_EQ(pad_button_label(6), "Left trigger");
  EXPECT_EQ(pad_button_label(16), "");
  EXPECT_EQ(pad_button_name(-1), "");
  EXPECT_EQ(pad_button_row(""), -1);
  // Names are matched exactly, with upper and lower case told apart.
  EXPECT_EQ(pad_button_row("South"), -1);

  // The index is a game-button row and the value a pad-button row. The list ends in 9, 8 because
  // the game table has start before select while the pad table has back before start.
  const int south_side[] = {10, 11, 12, 13, 0, 1, 2, 3, 4, 5, 6, 7, 9, 8};
  for (int row = 0; row < 14; ++row) {
    EXPECT_EQ(default_pad_button(row, true), south_side[row]) << row;
    // Only confirm (row 4) and cancel (row 5) trade places between the two sides; the other twelve
    // rows are the same.
    const int east_side = row == 4 ? 1 : row == 5 ? 0 : south_side[row];
    EXPECT_EQ(default_pad_button(row, false), east_side) << row;
  }
  EXPECT_EQ(default_pad_button(14, true), -1);
}

TEST_F(Pads, TriggerAndStickThresholds) {
  VirtualPad pad(test::xbox_pad);
  poll();
  struct Case {
    const char* what;
    SDL_GamepadAxis axis;
    int value;
    bool trigger;
    std::uint32_t bits;
  };
  // Both limits are exclusive: a trigger counts above 4000 and the left stick beyond 16000 in
  // either direction. SDL's y axis grows downward, so a negative value is up. The right stick
  // presses nothing even at full deflection.
  const Case cases[] = {
      {"left trigger at 4000", SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 4000, true, 0},
      {"left trigger at 4001", SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 4001, true, GameButton::l2},
      {"right trigger at 4001", SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 4001, true, GameButton::r2},
      {"left y at -16000", SDL_GAMEPAD_AXIS_LEFTY, -16000, false, 0},
      {"left y at -16001", SDL_GAMEPAD_AXIS_LEFTY, -16001, false, GameButton::up},
      {"left y at 16001", SDL_GAMEPAD_AXIS_LEFTY, 16001, false, GameButton::down},
      {"left x at -16001", SDL_GAMEPAD_AXIS_LEFTX, -16001, false, GameButton::left},
      {"left x at 16000", SDL_GAMEPAD_AXIS_LEFTX, 16000, false, 0},
      {"left x at 16001", SDL_GAMEPAD_AXIS_LEFTX, 16001, false, GameButton::right},
      {"right x at 32767", SDL_GAMEPAD_AXIS_RIGHTX, 32767, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.trigger) {
      pad.trigger(c.axis, c.value);
    } else {
      pad.stick(c.axis, c.value);
    }
    EXPECT_EQ(poll(), c.bits);
    // The axis goes back to rest so that its bit does not leak into the next row.
    if (c.trigger) {
      pad.trigger(c.axis, 0);
    } else {
      pad.stick(c.axis, 0);
    }
  }
  // The stick's up adds to the d-pad's own.
  pad.stick(SDL_GAMEPAD_AXIS_LEFTY, -20000);
  pad.press(SDL_GAMEPAD_BUTTON_DPAD_UP);
  EXPECT_EQ(poll(), GameButton::up);
}

TEST_F(Pads, StickValuesCountOnlyOnceAnAxisIsPastTheThreshold) {
  VirtualPad pad(test::ps5_pad);
  poll();
  for (const SDL_GamepadAxis axis :
       {SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, SDL_GAMEPAD_AXIS_RIGHTX, SDL_GAMEPAD_AXIS_RIGHTY}) {
    pad.stick(axis, 12000);
  }
  EXPECT_EQ(poll(), 0u);
  // 12000 is within the 16000 limit on all four axes, so the sticks read as centred and not as
  // small values.
  EXPECT_EQ(sticks, (PadSticks{0, 0, 0, 0}));

  pad.stick(SDL_GAMEPAD_AXIS_RIGHTY, 20000);
  EXPECT_EQ(poll(), 0u);  // the right stick presses nothing
  // One axis past the limit lets all four through, including those still inside it. Values are
  // divided by 256: 20000 gives 78 and 12000 gives 46.
  EXPECT_EQ(sticks, (PadSticks{46, 46, 46, 78}));

  // Division truncates toward zero; the full range gives -128 to 127.
  pad.stick(SDL_GAMEPAD_AXIS_LEFTX, -12000);
  pad.stick(SDL_GAMEPAD_AXIS_LEFTY, -32768);
  pad.stick(SDL_GAMEPAD_AXIS_RIGHTX, 32767);
  pad.stick(SDL_GAMEPAD_AXIS_RIGHTY, -255);
  EXPECT_EQ(poll(), GameButton::up);
  // -12000 / 256 is -46.875 and becomes -46, and -255 becomes 0; a right shift by 8 would give -47
  // and -1. Left x at -12000 is reported but is not past the limit, so up is the only bit.
  EXPECT_EQ(sticks, (PadSticks{-46, -128, 127, 0}));
}

TEST_F(Pads, TwoPadsOrTheirBitsAndTheFirstMovedStickCounts) {
  VirtualPad first(test::xbox_pad);
  VirtualPad second(test::ps4_pad);
  poll();
  first.press(SDL_GAMEPAD_BUTTON_WEST);
  second.press(SDL_GAMEPAD_BUTTON_NORTH);
  EXPECT_EQ(poll(), GameButton::square | GameButton::triangle);
  // Both changed in one poll: each took the source in turn, the later pad last.
  EXPECT_EQ(input_source_name(), "DualShock 4 Wireless Controller (playstation)");
  EXPECT_EQ(current_glyph_family(), PadFamily::playstation);

  second.stick(SDL_GAMEPAD_AXIS_LEFTX, 30000);
  EXPECT_EQ(poll(), GameButton::square | GameButton::triangle | GameButton::right);
  EXPECT_EQ(sticks, (PadSticks{117, 0, 0, 0}));
  first.stick(SDL_GAMEPAD_AXIS_RIGHTX, -30000);
  poll();
  // The sticks come from one pad and are not mixed: the second pad's left x is still at 30000, yet
  // its 117 is gone.
  EXPECT_EQ(sticks, (PadSticks{0, 0, -117, 0}));  // the first pad in opening order wins
  EXPECT_EQ(input_source_name(), "DualShock 4 Wireless Controller (playstation)");

  // Only a change of bits or a stick out takes the source.
  second.stick(SDL_GAMEPAD_AXIS_LEFTX, 0);
  first.stick(SDL_GAMEPAD_AXIS_RIGHTX, 0);
  // The second pad loses its right bit, and that change takes the source. The first pad's stick
  // only returns to rest without changing a bit, so it takes nothing.
  EXPECT_EQ(poll(), GameButton::square | GameButton::triangle);
  EXPECT_EQ(input_source_name(), "DualShock 4 Wireless Controller (playstation)");
  // Letting go counts as a change of bits too, so a release alone hands the source to the first
  // pad.
  first.release(SDL_GAMEPAD_BUTTON_WEST);
  poll();
  EXPECT_EQ(input_source_name(), "Xbox One Controller (xbox)");
  EXPECT_EQ(current_glyph_family(), PadFamily::xbox);
}

TEST_F(Pads, PadsAreOpenedAndDroppedAsTheyComeAndGo) {
  EXPECT_EQ(poll(), 0u);
  EXPECT_FALSE(rumble_pad(1.0, 250));

  VirtualPad first(test::generic_pad);
  // Pressed before the pad has been polled at all, to show that a button already held on arrival
  // is not lost.
  first.press(SDL_GAMEPAD_BUTTON_START);
  EXPECT_EQ(poll(), GameButton::start);  // opened and read in the same poll

  {
    VirtualPad second(test::xbox_pad);
    second.press(SDL_GAMEPAD_BUTTON_BACK);
    EXPECT_EQ(poll(), GameButton::start | GameButton::select);
    EXPECT_TRUE(rumble_pad(1.0, 250));
    // Rumble goes to a single pad, the one opened last, and not to all of them.
    EXPECT_EQ(second.rumbles, 1);
    EXPECT_EQ(first.rumbles, 0);
  }
  // The pad opened last is gone: its bits no longer count and rumble goes to the one before it.
  EXPECT_EQ(poll(), GameButton::start);
  EXPECT_TRUE(rumble_pad(1.0, 250));
  EXPECT_EQ(first.rumbles, 1);

  first.unplug();
  EXPECT_EQ(poll(), 0u);
  EXPECT_FALSE(rumble_pad(1.0, 250));

  // A pad that arrives after the others have left is opened and read like the first one was.
  VirtualPad again(test::generic_pad);
  again.press(SDL_GAMEPAD_BUTTON_START);
  EXPECT_EQ(poll(), GameButton::start);
}

TEST_F(Pads, RumbleReachesThePadWithTheStrengthOnBothMotors) {
  VirtualPad pad(test::ps5_pad);
  poll();
  struct Case {
    double strength;
    Uint16 motor;
  };
  // The strength is limited to 0 to 1, multiplied by 65535 and cut to a whole number: 0.5 gives
  // 32767.5 and so 32767, and 2.0 gives 65535. A negative strength becomes 0 and the call still
  // reports success.
  const Case cases[] = {{0.5, 32767}, {1.0, 65535}, {2.0, 65535}, {0.25, 16383}, {-1.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strength);
    EXPECT_TRUE(rumble_pad(c.strength, 250));
    EXPECT_EQ(pad.rumble_low, c.motor);
    EXPECT_EQ(pad.rumble_high, c.motor);
  }
}

// No poll comes first here: first_new_pad_button finds and opens the pad itself. It compares the
// buttons held now with those held at its previous call and returns a pad-button row, or -1 when
// nothing is new.
TEST_F(Pads, FirstNewPadButtonReportsOnlyFreshPresses) {
  VirtualPad pad(test::xbox_pad);
  pad.press(SDL_GAMEPAD_BUTTON_START);
  EXPECT_EQ(first_new_pad_button(), 9);   // held before the first call
  EXPECT_EQ(first_new_pad_button(), -1);  // still held
  pad.press(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
  pad.press(SDL_GAMEPAD_BUTTON_NORTH);
  // North is row 3 and d-pad right row 13. One call marks both as seen although it reports just
  // one, so row 13 never turns up later; the -1 after start is released confirms it.
  EXPECT_EQ(first_new_pad_button(), 3);  // the lowest new row
  // A trigger past its limit counts as a button here, as row 7.
  pad.trigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 4001);
  EXPECT_EQ(first_new_pad_button(), 7);
  pad.release(SDL_GAMEPAD_BUTTON_START);
  // This call has to see start released; only then does the next press count as new.
  EXPECT_EQ(first_new_pad_button(), -1);
  pad.press(SDL_GAMEPAD_BUTTON_START);
  EXPECT_EQ(first_new_pad_button(), 9);

  // The user's pad map does not matter here.
  load_pad_map(map_getter({{"pad_confirm", "rightstick"}}));
  pad.press(SDL_GAMEPAD_BUTTON_SOUTH);
  EXPECT_EQ(first_new_pad_button(), 0);
}

TEST_F(Pads, TestPadHoldsSouthForEightPollsFromTheTapPoll) {
  const test::ScopedEnv tap("KSN_FAKE_PAD_TAP", "3");
  // Replaces the pads that SetUp started, this time with the built-in test pad.
  start({}, "xbox");
  for (int poll_number = 1; poll_number <= 12; ++poll_number) {
    SCOPED_TRACE(poll_number);
    // Eight polls starting with the third are numbers 3 to 10, so the loop runs on to 12 to see
    // the button let go. South reads as confirm because the test pad is an Xbox model.
    const bool held = poll_number >= 3 && poll_number <= 10;
    EXPECT_EQ(poll(), held ? GameButton::confirm : 0u);
  }
  EXPECT_EQ(input_source_name(), "Xbox One Controller (xbox)");
}

TEST_F(Pads, TestPadKindsGiveTheirFamilies) {
  struct Case {
    const char* kind;
    const char* source;
  };
  // The Switch and generic pads have no family of their own and show the default fallback,
  // PlayStation.
  const Case cases[] = {
      {"ps5", "DualSense Wireless Controller (playstation)"},
      {"ps4", "DualShock 4 Wireless Controller (playstation)"},
      {"switch", "Nintendo Switch Pro Controller (playstation)"},
      {"other", "Generic USB Gamepad (playstation)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const test::ScopedEnv tap("KSN_FAKE_PAD_TAP", "1");
    start({}, c.kind);
    // A tap at poll 1 makes the first poll a change of bits, which is what hands the source to the
    // test pad.
    EXPECT_NE(poll(), 0u);
    EXPECT_EQ(input_source_name(), c.source);
  }
}

TEST_F(Pads, NothingPilesUpInSdlsEventQueue) {
  {
    VirtualPad pad(test::xbox_pad);
    for (int i = 0; i < 20; ++i) {
      // Alternating press and release while the axis moves makes fresh SDL events in each round.
      // The pad's removal at the end of the block adds more, which the poll after it has to clear.
      pad.press(SDL_GAMEPAD_BUTTON_SOUTH, i % 2 == 0);
      pad.stick(SDL_GAMEPAD_AXIS_LEFTX, i * 1000);
      poll();
    }
  }
  poll();
  // With no buffer and a peek action, SDL_PeepEvents removes nothing and returns the number of
  // queued events.
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST), 0);
}

TEST_F(Pads, StoppedPadsReadNothing) {
  VirtualPad pad(test::xbox_pad);
  pad.press(SDL_GAMEPAD_BUTTON_SOUTH);
  pad.stick(SDL_GAMEPAD_AXIS_LEFTX, 30000);
  // Shows that the pad was being read before the stop, so the zeros below are not just those of an
  // idle pad.
  EXPECT_NE(poll(), 0u);
  pad.unplug();
  stop_pads();
  EXPECT_FALSE(pads_available());
  // Filled with non-zero values to prove that a poll clears the caller's sticks even when pads are
  // stopped, instead of leaving old values in place.
  sticks = {1, 2, 3, 4};
  EXPECT_EQ(poll(), 0u);
  EXPECT_EQ(sticks, (PadSticks{0, 0, 0, 0}));
  EXPECT_EQ(first_new_pad_button(), -1);
  EXPECT_FALSE(rumble_pad(1.0, 250));
  stop_pads();  // a second stop does nothing
}

}  // namespace
}  // namespace ksn
