/*
 * Turns a square four-byte-per-pixel bitmap into a Windows cursor and frees such cursors. The
 * pixels are copied into a top-down 32-bit section, paired with a one-bit mask and handed to
 * CreateIconIndirect. Each failure path releases the bitmaps made so far and returns null.
 */
#include "mouse/pointer_cursor.hpp"

#include <windows.h>

#include <cstring>

namespace ksn {

void* make_windows_cursor(const CursorBitmap& bitmap) {
  const int n = bitmap.size;
  // The product is taken in size_t, so a large size cannot overflow int and slip past the check.
  if (n <= 0 || bitmap.pixels.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = n;
  header.bV5Height = -n;  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  HDC screen = GetDC(nullptr);
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) {
    if (colour) DeleteObject(colour);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n) * n; ++i) {
    // Red and blue change places: the source is R, G, B, A, while the masks above put blue in the
    // lowest byte.
    const std::uint8_t* p = &bitmap.pixels[i * 4];
    // Copied as they are: a 32-bit icon or cursor holds its colours unpremultiplied (as in the
    // icon file format), and Windows applies the alpha itself when it draws.
    out[i * 4 + 0] = p[2];
    out[i * 4 + 1] = p[1];
    out[i * 4 + 2] = p[0];
    out[i * 4 + 3] = p[3];
  }
  HBITMAP mask = CreateBitmap(n, n, 1, 1, nullptr);
  if (!mask) {
    DeleteObject(colour);
    return nullptr;
  }
  ICONINFO info{};
  // FALSE asks for a cursor; for an icon Windows would ignore the hotspot.
  info.fIcon = FALSE;
  info.xHotspot = static_cast<DWORD>(bitmap.hotspot_x);
  info.yHotspot = static_cast<DWORD>(bitmap.hotspot_y);
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON cursor = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted whether it succeeded or not.
  DeleteObject(mask);
  DeleteObject(colour);
  return cursor;
}

void destroy_windows_cursor(void* cursor) {
  if (cursor) DestroyCursor(static_cast<HCURSOR>(cursor));
}

}  // namespace ksn
