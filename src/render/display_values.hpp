#pragma once
// The display values that the display-settings applier stores on one thread (the window thread
// or, from the in-game options menu, the game host thread) and the present thread and the tick
// read: atomic, with no ordering between them.

#include <atomic>

namespace ksn {

inline std::atomic<bool> show_fps{false};
inline std::atomic<int> aspect_mode{0};  // 0 fit, 1 fill, 2 stretch, 3 whole, 4 blurred edges
inline std::atomic<double> ui_scale{1.0};
inline std::atomic<int> ui_layer{4};

// Frame pixels per game unit.
inline constexpr double view_scale = 2.0;

}  // namespace ksn
