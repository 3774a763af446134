#pragma once
// The Windows virtual-key codes that the program names, as plain integers, so that portable code
// can map keys without the Windows headers. Key messages, the settings file ("key_" values) and
// the launcher's Controls dialog all carry these codes.

namespace ksn::vk {

inline constexpr int backspace = 8;
inline constexpr int tab = 9;
inline constexpr int enter = 13;
inline constexpr int shift = 16;
inline constexpr int control = 17;
inline constexpr int alt = 18;
inline constexpr int escape = 27;
inline constexpr int space = 32;
inline constexpr int page_up = 33;
inline constexpr int page_down = 34;
inline constexpr int end = 35;
inline constexpr int home = 36;
inline constexpr int left = 37;
inline constexpr int up = 38;
inline constexpr int right = 39;
inline constexpr int down = 40;
inline constexpr int insert = 45;
inline constexpr int del = 46;
inline constexpr int digit_0 = 48;   // through 57 for 9
inline constexpr int letter_a = 65;  // through 90 for Z; the code is the capital letter
inline constexpr int numpad_0 = 96;  // through 105 for the number pad's 9
inline constexpr int f1 = 112;       // through 135 for F24
inline constexpr int f8 = 119;
inline constexpr int f11 = 122;
inline constexpr int left_shift = 160;
inline constexpr int right_shift = 161;
inline constexpr int left_control = 162;
inline constexpr int right_control = 163;
inline constexpr int left_alt = 164;
inline constexpr int right_alt = 165;

}  // namespace ksn::vk
