#pragma once
// The HLSL text of the Direct3D 11 presenter: one vertex shader and seven pixel shaders, compiled
// at run time for shader model 4. Kept plain for every compiler the program meets: texels are read
// with explicit loads, there are no loops (the many-tap filters are written out tap by tap when the
// text is made), no arrays, no early returns and no calls of the text's own functions (helpers
// are macros).
//
// The item shader's constant buffer (register b0), 80 bytes, little-endian 32-bit fields:
//   0   geo     centre x, centre y (scene-target pixels), rw, rh (source size in texels)
//   16  axes    ux, uy, vx, vy: source texels per target pixel
//   32  origin  rx, ry (top-left texel of the source), plain (1 = a rectangle of colour), 0
//   48  lim     int lo_u, hi_u, lo_v, hi_v: the texel box reads are clamped to
//   64  light   r, g, b multipliers (a plain rectangle's colour), alpha
// The tone buffer (register b1), 32 bytes: brightness, 1 / gamma, and the part of the frame's width
// and height that the window shows when the frame covers it (the blurred-edges background); then
// the shown picture's width and height in texels and the uv step of one screen pixel (the filters
// need both, and not every compiler offers GetDimensions or the uv derivatives).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ksn {

struct ItemConstants {
  float geo[4];
  float axes[4];
  float origin[4];
  std::int32_t lim[4];
  float light[4];
};
static_assert(sizeof(ItemConstants) == 80, "the item buffer's layout is shared with the shader text");

struct ToneConstants {
  float brightness;
  float exponent;
  float show_w;
  float show_h;
  float texels_w;
  float texels_h;
  float uv_per_pixel_x;  // 1 / the viewport's width and height
  float uv_per_pixel_y;
};
static_assert(sizeof(ToneConstants) == 32, "the tone buffer's layout is shared with the shader text");

// The pixel shaders' entry points, in the order of the renderer's shader slots.
inline constexpr std::array<std::string_view, 7> pixel_shader_entries = {
    "ps", "ps_sharp", "ps_item", "ps_bicubic", "ps_lanczos", "ps_cas", "ps_blur",
};
inline constexpr std::string_view vertex_shader_entry = "vs";

// The text of one entry point: the shared declarations and that entry alone, so that a compiler
// that refuses one filter still compiles the others. An unknown entry gets the declarations only.
std::string presenter_shader_text(std::string_view entry);

}  // namespace ksn
