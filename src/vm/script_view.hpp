#pragma once
// The script's view of the screen: the scale and vertical origin that R7Q_Script sets. Written on
// the game host thread, read by the layout pass on the present thread and by the mouse support,
// hence atomic; no ordering with other values is needed.

#include <atomic>

namespace ksn {

inline std::atomic<double> script_screen_scale{1.0};
inline std::atomic<double> script_screen_origin_y{0.0};

}  // namespace ksn
