// The presenter's HLSL. The fixed parts are plain text; the bicubic, lanczos and blur filters are
// written out here tap by tap, so that no compiler has to unroll a loop.

#include "render/d3d11_shaders.hpp"

#include <cmath>
#include <cstdio>

namespace ksn {

namespace {

constexpr std::string_view common_text = R"hlsl(
cbuffer Item : register(b0) {
  float4 geo;
  float4 axes;
  float4 origin;
  int4 lim;
  float4 light;
};
cbuffer Tone : register(b1) {
  float4 tone;
  float4 shown_texels;  // width, height of the shown picture; uv per screen pixel across, down
};
Texture2D<float4> shown : register(t0);
Texture2D<float4> sprite : register(t1);
SamplerState shown_sampler : register(s0);

struct VOut {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

// Helpers are macros: some compilers cannot call functions of the shader's own. Those compilers
// also lack sqrt, sin, step, the ternary operator, discard and the derivatives; comparisons cast to
// float, pow and polynomials stand in for them.
// Brightness as a factor, then the gamma exponent; every presenting shader ends here.
#define FINISH(c) float4(pow(saturate((c) * tone.x), tone.y), 1.0)
#define SHOWN_AT(uv) shown.Sample(shown_sampler, (uv)).rgb
// A texel of the shown picture, clamped to it (hi: its last texel).
#define SHOWN_TEXEL(at) shown.Load(int3(clamp((at), int2(0, 0), hi), 0)).rgb
// The viewport's uv changes by these per screen pixel: the uv derivatives, which not every
// compiler offers.
#define UV_PER_PIXEL shown_texels.zw
)hlsl";

constexpr std::string_view vs_text = R"hlsl(
// One triangle that covers the viewport, from the vertex index alone.
VOut vs(uint id : SV_VertexID) {
  VOut o;
  float2 p = float2((id << 1) & 2, id & 2);
  o.pos = float4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
  o.uv = p;
  return o;
}
)hlsl";

constexpr std::string_view ps_text = R"hlsl(
float4 ps(VOut i) : SV_Target {
  return FINISH(SHOWN_AT(i.uv));
}
)hlsl";

constexpr std::string_view ps_sharp_text = R"hlsl(
// Sharp bilinear: a texel keeps its colour except within about one screen pixel of its edges.
float4 ps_sharp(VOut i) : SV_Target {
  float2 size = shown_texels.xy;
  float2 scale = max(1.0 / (UV_PER_PIXEL * size), 1.0);
  float2 at = i.uv * size;
  float2 base = floor(at);
  float2 off = at - base - 0.5;
  float2 range = 0.5 - 0.5 / scale;
  float2 f = (off - clamp(off, -range, range)) * scale + 0.5;
  return FINISH(SHOWN_AT((base + f) / size));
}
)hlsl";

constexpr std::string_view ps_cas_text = R"hlsl(
// Contrast-adaptive sharpening over the four neighbours one screen pixel away.
float4 ps_cas(VOut i) : SV_Target {
  float2 d = UV_PER_PIXEL;
  float3 c = SHOWN_AT(i.uv);
  float3 n = SHOWN_AT(i.uv + float2(0.0, -d.y));
  float3 s = SHOWN_AT(i.uv + float2(0.0, d.y));
  float3 e = SHOWN_AT(i.uv + float2(d.x, 0.0));
  float3 w = SHOWN_AT(i.uv + float2(-d.x, 0.0));
  float3 mn = min(c, min(min(n, s), min(e, w)));
  float3 mx = max(c, max(max(n, s), max(e, w)));
  float3 amp = pow(saturate(min(mn, 1.0 - mx) / max(mx, 0.0001)), 0.5);
  float3 k = -0.125 * amp;
  return FINISH((k * (n + s + e + w) + c) / (1.0 + 4.0 * k));
}
)hlsl";

constexpr std::string_view ps_item_text = R"hlsl(
// One item into the scene target: the smooth path of the software rasterizer in floats. Both
// results are made and one is chosen, so that the shader has no branch. A pixel outside the source
// rectangle gets alpha 0, which both blend states turn into the target's own colour: the same as a
// discard, which not every compiler takes.
float4 ps_item(VOut i) : SV_Target {
  float2 d = i.pos.xy - geo.xy;
  float u = geo.z * 0.5 + d.x * axes.x + d.y * axes.y;
  float v = geo.w * 0.5 + d.x * axes.z + d.y * axes.w;
  float inside = (float)(u >= 0.0) * (float)(v >= 0.0) * (float)(u < geo.z) * (float)(v < geo.w);

  float2 at = float2(origin.x + u - 0.5, origin.y + v - 0.5);
  float2 base = floor(at);
  float2 f = at - base;
  int2 b = int2(base);
  int2 lo = int2(lim.x, lim.z);
  int2 hi = int2(lim.y, lim.w);
  int2 p0 = clamp(b, lo, hi);
  int2 p1 = clamp(b + int2(1, 1), lo, hi);
  float4 t00 = sprite.Load(int3(p0.x, p0.y, 0));
  float4 t10 = sprite.Load(int3(p1.x, p0.y, 0));
  float4 t01 = sprite.Load(int3(p0.x, p1.y, 0));
  float4 t11 = sprite.Load(int3(p1.x, p1.y, 0));
  float4 t = lerp(lerp(t00, t10, f.x), lerp(t01, t11, f.x), f.y);
  // A picture's alpha byte 128 is opaque.
  float4 textured = float4(saturate(t.rgb * light.rgb), saturate(t.a * (255.0 / 128.0) * saturate(light.a)));
  float4 plain = saturate(light);
  float4 colour = lerp(textured, plain, (float)(origin.z > 0.5));
  return float4(colour.rgb, colour.a * inside);
}
)hlsl";

void append(std::string& out, const char* format, double a, double b, double c) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b, c);
  out += line;
}

std::string fill(std::string pattern, const std::string& value) {
  for (std::size_t at = pattern.find('#'); at != std::string::npos; at = pattern.find('#', at + value.size())) {
    pattern.replace(at, 1, value);
  }
  return pattern;
}

// The 16 texels around base, weighted by the product of the column's and the row's weight; the
// weights' sum is kept when normalise is set. names[k] fills the patterns' '#'.
std::string sixteen_taps(const std::string& weight_x, const std::string& weight_y, const char* const names[4],
                         bool normalise) {
  std::string out;
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) {
      char line[160];
      std::snprintf(line, sizeof line, "  w = %s * %s;\n  sum += SHOWN_TEXEL(b + int2(%d, %d)) * w;\n",
                    fill(weight_x, names[k]).c_str(), fill(weight_y, names[j]).c_str(), k - 1, j - 1);
      out += line;
      if (normalise) out += "  total += w;\n";
    }
  }
  return out;
}

constexpr std::string_view sixteen_head = R"hlsl(
  float2 size = shown_texels.xy;
  int2 hi = int2(size) - int2(1, 1);
  float2 at = i.uv * size - 0.5;
  float2 base = floor(at);
  float2 f = at - base;
  int2 b = int2(base);
  float3 sum = float3(0.0, 0.0, 0.0);
  float total = 0.0;
  float w = 0.0;
)hlsl";

std::string bicubic_text() {
  std::string text = "\nfloat4 ps_bicubic(VOut i) : SV_Target {";
  text += sixteen_head;
  // The four Catmull-Rom weights of each axis.
  for (const char* axis : {"x", "y"}) {
    text += fill("  float t# = f.#;\n  float4 c# = float4(-0.5 * t# * t# * t# + t# * t# - 0.5 * t#,\n"
                 "    1.5 * t# * t# * t# - 2.5 * t# * t# + 1.0,\n"
                 "    -1.5 * t# * t# * t# + 2.0 * t# * t# + 0.5 * t#,\n"
                 "    0.5 * t# * t# * t# - 0.5 * t# * t#);\n",
                 axis);
  }
  static const char* const lanes[4] = {"x", "y", "z", "w"};
  text += sixteen_taps("cx.#", "cy.#", lanes, false);
  text += "  return FINISH(sum);\n}\n";
  return text;
}

std::string lanczos_text() {
  std::string text = "\nfloat4 ps_lanczos(VOut i) : SV_Target {";
  text += sixteen_head;
  // lanczos2(d) = 2 sin(pi d) sin(pi d / 2) / (pi d)^2, 0 from |d| = 2 on, 1 at d = 0. Weight m + 1
  // of an axis is lanczos2(m - f) for m = -1 .. 2 and f in [0, 1); with x = pi f / 2, s = sin x and
  // c = cos x, sin(pi (m - f)) = -(-1)^m 2 s c and sin(pi (m - f) / 2) is -c, -s, c, s, so the
  // numerators need only s and c, made by polynomials (error below 1e-7 on [0, pi / 2]). The 1e-12
  // on both sides of the division gives the limit 1 where d is 0.
  for (const char* axis : {"x", "y"}) {
    text += fill(
        "  float x# = 1.57079633 * f.#;\n  float q# = x# * x#;\n"
        "  float s# = x# * (1.0 - q# / 6.0 * (1.0 - q# / 20.0 * (1.0 - q# / 42.0 * (1.0 - q# / 72.0 * (1.0 - q# / 110.0)))));\n"
        "  float c# = 1.0 - q# / 2.0 * (1.0 - q# / 12.0 * (1.0 - q# / 30.0 * (1.0 - q# / 56.0 * (1.0 - q# / 90.0 * (1.0 - q# / 132.0)))));\n"
        "  float S# = 2.0 * s# * c#;\n"
        "  float l#0 = (-2.0 * S# * c# + 1e-12) / (9.8696044 * (1.0 + f.#) * (1.0 + f.#) + 1e-12);\n"
        "  float l#1 = (2.0 * S# * s# + 1e-12) / (9.8696044 * f.# * f.# + 1e-12);\n"
        "  float l#2 = (2.0 * S# * c# + 1e-12) / (9.8696044 * (1.0 - f.#) * (1.0 - f.#) + 1e-12);\n"
        "  float l#3 = (-2.0 * S# * s# + 1e-12) / (9.8696044 * (2.0 - f.#) * (2.0 - f.#) + 1e-12);\n",
        axis);
  }
  static const char* const numbers[4] = {"0", "1", "2", "3"};
  text += sixteen_taps("lx#", "ly#", numbers, true);
  text += "  return FINISH(sum / total);\n}\n";
  return text;
}

// The blurred-edges background: 40 taps on a golden-angle spiral around the point of the frame
// that the window's pixel stands for, darkened.
std::string blur_text() {
  std::string text = "\nfloat4 ps_blur(VOut i) : SV_Target {\n";
  text += "  float2 c = (i.uv - 0.5) * tone.zw + 0.5;\n  float3 sum = float3(0.0, 0.0, 0.0);\n";
  for (int k = 0; k < 40; ++k) {
    const double angle = k * 2.39996323;
    const double radius = 0.07 * std::sqrt((k + 0.5) / 40);
    append(text, "  sum += SHOWN_AT(c + float2(%.8f, %.8f)); // %.0f\n", radius * std::cos(angle),
           radius * std::sin(angle), k);
  }
  text += "  return FINISH(sum * (0.55 / 40.0));\n}\n";
  return text;
}

}  // namespace

std::string presenter_shader_text(std::string_view entry) {
  std::string text(common_text);
  if (entry == "vs") text += vs_text;
  if (entry == "ps") text += ps_text;
  if (entry == "ps_sharp") text += ps_sharp_text;
  if (entry == "ps_item") text += ps_item_text;
  if (entry == "ps_bicubic") text += bicubic_text();
  if (entry == "ps_lanczos") text += lanczos_text();
  if (entry == "ps_cas") text += ps_cas_text;
  if (entry == "ps_blur") text += blur_text();
  return text;
}

}  // namespace ksn
