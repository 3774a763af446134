#pragma once
// Small pictures, items and engines for the scene builder and rasterizer tests. Pictures are made
// texel by texel; items are given either in game units (for scenes) or laid out in frame pixels
// about the frame's centre (for rasterize_item).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "graphics/graphics.hpp"
#include "graphics/screen_object.hpp"
#include "render/render_switches.hpp"
#include "render/software_renderer.hpp"
#include "support/draw_items.hpp"
#include "support/engine_fixture.hpp"
#include "support/picture_writer.hpp"
#include "support/temp_dir.hpp"

namespace ksn::test {

using Texel = std::array<std::uint8_t, 4>;  // R, G, B, A (A 0 .. 128)
using Rgb = std::array<std::uint8_t, 3>;

// A width x height picture; bytes, when given, cuts its pixel bytes short (nothing is kept
// behind them, so a read past the end is seen by AddressSanitizer).
inline Picture make_picture(int width, int height, const std::function<Texel(int x, int y)>& texel,
                            std::size_t bytes = static_cast<std::size_t>(-1), int kind = 0) {
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->kind = kind;
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Texel t = texel(x, y);
      pixels.insert(pixels.end(), t.begin(), t.end());
    }
  }
  if (bytes < pixels.size()) pixels.resize(bytes);
  image->pixels.assign(pixels.begin(), pixels.end());  // exactly as many bytes as kept
  return image;
}

// Texels whose channels tell where they are: (16x + 1, 16y + 2, 7x + 5y, opaque).
inline Texel coded_texel(int x, int y) {
  return {static_cast<std::uint8_t>(16 * x + 1), static_cast<std::uint8_t>(16 * y + 2),
          static_cast<std::uint8_t>(7 * x + 5 * y), 128};
}

inline Frame filled_frame(Rgb colour) {
  Frame frame(frame_bytes);
  for (std::size_t i = 0; i < frame.size(); i += 3) std::copy(colour.begin(), colour.end(), frame.begin() + i);
  return frame;
}

inline Rgb pixel_at(const Frame& frame, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * frame_width + x) * 3;
  return {frame[at], frame[at + 1], frame[at + 2]};
}

inline std::uint32_t frame_crc(const Frame& frame) {
  return static_cast<std::uint32_t>(crc32(0, frame.data(), static_cast<uInt>(frame.size())));
}

// Replaces the renderer's switches for one test.
class ScopedSwitches {
 public:
  explicit ScopedSwitches(const RenderSwitches& s) : old_(render_switches()) { set_render_switches(s); }
  ~ScopedSwitches() { set_render_switches(old_); }

 private:
  RenderSwitches old_;
};

// A screen object that emits the items it is given (the builder fills owner and the flags).
struct ItemsObject : ScreenObject {
  DrawList out;
  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<ItemsObject>(*this); }
  void emit(DrawList& list) const override { list.insert(list.end(), out.begin(), out.end()); }
};

// Adds an object named name emitting items; returns its uid.
inline std::int64_t add_items(Graphics& engine, std::string name, DrawList items) {
  auto object = std::make_unique<ItemsObject>();
  object->name = std::move(name);
  object->out = std::move(items);
  return engine.add_object(std::move(object));
}

}  // namespace ksn::test
