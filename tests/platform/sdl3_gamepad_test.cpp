// The statically built SDL3 works on this target: a virtual gamepad is attached, one button is
// pressed and the gamepad API reads it back, as the game's pad polling will every tick.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "input/pad_libraries.hpp"

namespace {

class Sdl3Gamepad : public testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "0");
    ksn::keep_pad_libraries_loaded();
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_SetGamepadEventsEnabled(false);
  }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(Sdl3Gamepad, VirtualPadButtonReadsBack) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "ksn virtual pad";

  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u) << SDL_GetError();
  ASSERT_TRUE(SDL_IsGamepad(id));

  SDL_Gamepad* pad = SDL_OpenGamepad(id);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  SDL_Joystick* stick = SDL_GetGamepadJoystick(pad);

  SDL_UpdateGamepads();
  EXPECT_FALSE(SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_SOUTH));

  ASSERT_TRUE(SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_SOUTH, true)) << SDL_GetError();
  ASSERT_TRUE(SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 20000)) << SDL_GetError();
  SDL_UpdateGamepads();
  EXPECT_TRUE(SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_SOUTH));
  EXPECT_FALSE(SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_EAST));
  EXPECT_GT(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), 4000);

  SDL_CloseGamepad(pad);
  EXPECT_TRUE(SDL_DetachVirtualJoystick(id));
}

}  // namespace
