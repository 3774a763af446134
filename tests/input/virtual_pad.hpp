#pragma once
// A virtual SDL pad for the gamepad tests: attached while the pads are up, driven through its own
// joystick handle, and unplugged when it goes out of scope. Its rumble callback records what
// reached it.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace ksn::test {

struct PadModel {
  const char* name;
  std::uint16_t vendor;
  std::uint16_t product;
};

inline constexpr PadModel xbox_pad{"Xbox One Controller", 0x045E, 0x02EA};
inline constexpr PadModel ps4_pad{"DualShock 4 Wireless Controller", 0x054C, 0x09CC};
inline constexpr PadModel ps5_pad{"DualSense Wireless Controller", 0x054C, 0x0CE6};
inline constexpr PadModel switch_pad{"Nintendo Switch Pro Controller", 0x057E, 0x2009};
inline constexpr PadModel generic_pad{"Generic USB Gamepad", 0x1234, 0x5678};

class VirtualPad {
 public:
  explicit VirtualPad(const PadModel& model) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.vendor_id = model.vendor;
    desc.product_id = model.product;
    desc.name = model.name;
    desc.userdata = this;
    desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
      auto* pad = static_cast<VirtualPad*>(self);
      pad->rumble_low = low;
      pad->rumble_high = high;
      ++pad->rumbles;
      return true;
    };
    id_ = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id_, 0u) << SDL_GetError();
    stick_ = SDL_OpenJoystick(id_);
    pad_ = SDL_OpenGamepad(id_);
    EXPECT_NE(pad_, nullptr) << SDL_GetError();
  }
  ~VirtualPad() { unplug(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  void press(SDL_GamepadButton button, bool down = true) {
    EXPECT_TRUE(SDL_SetJoystickVirtualButton(stick_, button, down)) << SDL_GetError();
  }
  void release(SDL_GamepadButton button) { press(button, false); }

  // Sticks read back as the raw value.
  void stick(SDL_GamepadAxis axis, int value) {
    EXPECT_TRUE(SDL_SetJoystickVirtualAxis(stick_, axis, static_cast<Sint16>(value))) << SDL_GetError();
  }

  // A trigger's raw range -32768 to 32767 reads back as 0 to 32767: the raw value is chosen so that
  // SDL reports exactly value.
  void trigger(SDL_GamepadAxis axis, int value) {
    const int near = 2 * value - 32768;
    for (int raw = std::max(near - 2, -32768); raw <= std::min(near + 2, 32767); ++raw) {
      SDL_SetJoystickVirtualAxis(stick_, axis, static_cast<Sint16>(raw));
      SDL_UpdateGamepads();
      if (SDL_GetGamepadAxis(pad_, axis) == value) return;
    }
    ADD_FAILURE() << "no raw value gives trigger value " << value;
  }

  void unplug() {
    if (id_ == 0) return;
    if (pad_ != nullptr) SDL_CloseGamepad(pad_);
    if (stick_ != nullptr) SDL_CloseJoystick(stick_);
    SDL_DetachVirtualJoystick(id_);
    id_ = 0;
    pad_ = nullptr;
    stick_ = nullptr;
  }

  SDL_JoystickID id() const { return id_; }

  std::string guid() const {
    char text[33];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id_), text, sizeof text);
    return text;
  }

  int rumbles = 0;
  Uint16 rumble_low = 0;
  Uint16 rumble_high = 0;

 private:
  SDL_JoystickID id_ = 0;
  SDL_Joystick* stick_ = nullptr;
  SDL_Gamepad* pad_ = nullptr;
};

}  // namespace ksn::test
