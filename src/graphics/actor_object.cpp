// Characters standing on screen.

#include "graphics/graphics.hpp"

namespace ksn {

std::optional<ActorDrawInfo> actor_draw_info(const ScreenObject&) { return std::nullopt; }

}  // namespace ksn
