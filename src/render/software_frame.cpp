// The graphics engine's software screenshots: the current objects built into a scene and drawn on
// the processor.

#include <string>

#include "graphics/graphics.hpp"
#include "graphics/png_writer.hpp"
#include "render/scene.hpp"
#include "render/software_renderer.hpp"

namespace ksn {

std::vector<std::uint8_t> Graphics::render_frame() {
  const std::shared_ptr<Scene> scene = build_scene();
  return render_software(*scene, smooth);
}

// write_png skips a path that cannot be written, so a failed shot leaves nothing behind.
void Graphics::save_screenshot(std::string_view path) {
  const std::vector<std::uint8_t> pixels = render_frame();
  write_png(std::string(path), pixels, frame_width, frame_height);
}

}  // namespace ksn
