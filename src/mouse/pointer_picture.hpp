#pragma once
// The mouse pointer in the game's own style: the game's pointer sprite, turned to point to the
// upper left and scaled to the window, or a built-in arrow until that sprite is stored or when it
// cannot be used. The stored picture is shared by the game host thread (which stores it and blends
// it into screenshots) and the window thread (which builds the Windows cursor), under one mutex.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ksn {

// size x size pixels of red, green, blue, alpha (not premultiplied), rows from the top.
struct CursorBitmap {
  std::int32_t size = 0;
  std::int32_t hotspot_x = 1, hotspot_y = 1;
  std::vector<std::uint8_t> pixels;
};

class PointerPicture {
 public:
  // Keeps the first picture given: width x height pixels of R, G, B and the game's alpha 0..128,
  // from rgba (at least width x height x 4 bytes). True only on the call that stored it; a picture
  // without size or with fewer bytes than its size needs is refused.
  bool store(std::int32_t width, std::int32_t height, const std::uint8_t* rgba, std::size_t bytes);
  bool has_picture() const;
  // The stored picture turned and scaled; false (the bitmap untouched) when nothing is stored, the
  // size leaves no room for it (2 or less), or no part of it is opaque enough to show.
  bool render(std::int32_t size, CursorBitmap& out) const;
  // render, else the fallback arrow with the hotspot at (1, 1).
  CursorBitmap make_bitmap(std::int32_t size) const;
  // Blends a pointer of that size into an RGB frame (width x height x 3 bytes) with its hotspot at
  // (x, y); pixels outside the frame are skipped, and a frame shorter than its size is left alone.
  void composite(std::vector<std::uint8_t>& frame, int width, int height, int x, int y, int size) const;

  struct Sample {
    double r = 0, g = 0, b = 0, a = 0;
  };

 private:
  Sample sample(double x, double y) const;  // the caller holds mutex_

  mutable std::mutex mutex_;
  std::int32_t width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pixels_;  // premultiplied, alpha 0..255
};

// The built-in arrow, size x size x 4 bytes; fully transparent below 3 pixels, where the arrow's
// unit square has no room.
std::vector<std::uint8_t> draw_fallback_arrow(std::int32_t size);
double arrow_edge_distance(double x, double y);
bool inside_arrow(double x, double y);
// Pointer size for a picture height in window pixels: 24 at 544, at least 16.
std::int32_t pointer_size_for(int height);
// KSN_MOUSE_CURSOR_IN_SHOTS is exactly "1".
bool cursor_in_screenshots();

}  // namespace ksn
