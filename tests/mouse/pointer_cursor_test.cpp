// The Windows cursor made from the pointer bitmaps, with their hotspots.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "mouse/pointer_cursor.hpp"

namespace ksn {
namespace {

TEST(PointerCursor, FallbackArrowBecomesACursorWithItsHotspot) {
  PointerPicture picture;
  for (const int size : {16, 24, 48}) {
    void* cursor = make_windows_cursor(picture.make_bitmap(size));
    ASSERT_NE(cursor, nullptr) << size;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(cursor), &info));
    EXPECT_EQ(info.xHotspot, 1u);
    EXPECT_EQ(info.yHotspot, 1u);
    // GetIconInfo hands out copies of both bitmaps that belong to the caller; destroying the
    // cursor does not free them.
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    destroy_windows_cursor(cursor);
  }
  // Size 8 calls for 8 * 8 * 4 = 256 bytes but the vector is empty, so the call must return null.
  CursorBitmap broken;
  broken.size = 8;  // no pixels
  EXPECT_EQ(make_windows_cursor(broken), nullptr);
}

// The cursor's colour bitmap holds the bitmap's colours unpremultiplied, beside their alpha.
TEST(PointerCursor, ColoursAreCopiedAsTheyAre) {
  CursorBitmap bitmap;
  bitmap.size = 2;
  // Four RGBA pixels. Premultiplied, the last one (40, 80, 120 at alpha 64) would come back as
  // about (10, 20, 30), which the comparison below would catch.
  bitmap.pixels = {255, 0, 0, 128, 10, 200, 30, 255, 0, 0, 0, 0, 40, 80, 120, 64};
  void* cursor = make_windows_cursor(bitmap);
  ASSERT_NE(cursor, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(static_cast<HICON>(cursor), &info));
  ASSERT_NE(info.hbmColor, nullptr);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = 2;
  // A negative height asks for the top row first, matching the order of bitmap.pixels.
  format.bmiHeader.biHeight = -2;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::uint8_t bgra[16] = {};
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, info.hbmColor, 0, 2, bgra, &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // Everything is released before the check on rows, because a failing ASSERT leaves the test at
  // once.
  DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  destroy_windows_cursor(cursor);
  ASSERT_EQ(rows, 2);
  // Pixel 2 has alpha 0, so its colours do not matter. GetDIBits gives blue first, hence the
  // swapped offsets 2 and 0.
  for (const int pixel : {0, 1, 3}) {  // red, green and blue of each pixel that shows
    SCOPED_TRACE(pixel);
    EXPECT_EQ(bgra[pixel * 4 + 2], bitmap.pixels[pixel * 4 + 0]);
    EXPECT_EQ(bgra[pixel * 4 + 1], bitmap.pixels[pixel * 4 + 1]);
    EXPECT_EQ(bgra[pixel * 4 + 0], bitmap.pixels[pixel * 4 + 2]);
  }
}

}  // namespace
}  // namespace ksn
