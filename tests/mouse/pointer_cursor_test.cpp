// The Windows cursor made from the pointer bitmaps, with their hotspots.

#include <gtest/gtest.h>

#include <windows.h>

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
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    destroy_windows_cursor(cursor);
  }
  CursorBitmap broken;
  broken.size = 8;  // no pixels
  EXPECT_EQ(make_windows_cursor(broken), nullptr);
}

}  // namespace
}  // namespace ksn
