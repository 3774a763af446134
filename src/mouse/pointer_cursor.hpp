#pragma once
// The Windows cursor made from a pointer bitmap, for the game window. The handle is opaque here so
// that portable code never sees <windows.h>.

#include "mouse/pointer_picture.hpp"

namespace ksn {

// An HCURSOR of the bitmap with its hotspot (free it with destroy_windows_cursor); null when the
// bitmap is empty or its pixels do not cover its size, or when Windows refuses.
void* make_windows_cursor(const CursorBitmap& bitmap);
void destroy_windows_cursor(void* cursor);

}  // namespace ksn
