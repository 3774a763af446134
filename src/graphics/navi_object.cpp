// The node map's navigator: a paletted system picture into which the scripts paint grid cells in a
// few fixed palette colours.
//
// Published pictures never change (scenes on the present thread hold them), so painting goes into
// a private picture and the next tick publishes a copy of it.

#include <memory>

#include "graphics/graphics.hpp"

namespace ksn {

namespace {

constexpr std::int64_t navi_index = 194;
constexpr std::int64_t grid_columns = 65;

// The palette index that colour 0 .. 7 paints; a negative colour paints 247.
constexpr std::uint8_t navi_colours[8] = {252, 253, 251, 254, 249, 248, 250, 255};
constexpr std::uint8_t negative_colour = 247;

struct NaviObject final : ScreenObject {
  std::shared_ptr<Image> base_image;  // private, painted in place
  std::uint8_t palette[256][4] = {};  // R, G, B, A with A 0 .. 128
  std::int32_t dirty = 0;
  std::int32_t cell_size = 0, origin_x = 0, origin_y = 0, odd_column_shift = 0;

  std::unique_ptr<ScreenObject> clone() const override {
    auto copy = std::make_unique<NaviObject>(*this);
    if (base_image) copy->base_image = std::make_shared<Image>(*base_image);
    return copy;
  }

  void tick(double frames) override {
    tick_base(frames);
    if (dirty != 0 && base_image) {
      picture = std::make_shared<const Image>(*base_image);
      dirty = 0;
    }
  }

  void paint(std::int64_t cell, std::int64_t colour) {
    const std::uint8_t index = colour < 0 ? negative_colour : navi_colours[colour % 8];
    const std::int64_t column = cell % grid_columns;
    const std::int64_t row = cell / grid_columns;
    // Odd columns sit higher.
    const std::int64_t shift = column % 2 == 1 ? odd_column_shift : 0;
    for (std::int64_t i = 0; i < cell_size; ++i) {
      for (std::int64_t k = 0; k < cell_size; ++k) {
        const std::int64_t x = cell_size * column + origin_x + k;
        const std::int64_t y = cell_size * row + origin_y + i - shift;
        if (x < 0 || x >= base_image->width || y < 0 || y >= base_image->height) continue;
        std::uint8_t* pixel = &base_image->pixels[4 * (static_cast<std::size_t>(y) * base_image->width + x)];
        for (int c = 0; c < 4; ++c) pixel[c] = palette[index][c];
      }
    }
    dirty = 1;
  }
};

}  // namespace

std::int64_t Graphics::create_navi(std::int64_t layer) {
  auto navi = std::make_unique<NaviObject>();
  navi->layer = layer;
  // sysgraph_bitmap has checked that the palette and every row lie inside the file.
  if (const std::optional<SysgraphBitmap> bitmap = sysgraph_bitmap(texture_number(navi_index, 0))) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(sysgraph.data() + bitmap->offset);
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) navi->palette[i][c] = data[4 * i + c];
      navi->palette[i][3] = picture_alpha(data[4 * i + 3]);
    }
    auto image = std::make_shared<Image>();
    image->width = static_cast<std::int32_t>(bitmap->width);
    image->height = static_cast<std::int32_t>(bitmap->height);
    image->pixels.resize(std::size_t{bitmap->width} * bitmap->height * 4);
    std::uint8_t* out = image->pixels.data();
    for (std::uint32_t y = 0; y < bitmap->height; ++y) {
      const std::uint8_t* row = data + 1024 + std::size_t{bitmap->stride} * y;
      for (std::uint32_t x = 0; x < bitmap->width; ++x, out += 4) {
        for (int c = 0; c < 4; ++c) out[c] = navi->palette[row[x]][c];
      }
    }
    navi->base_image = image;
    navi->picture = std::make_shared<const Image>(*image);
    navi->src_w = image->width;
    navi->src_h = image->height;
    navi->cell_size = 4;
    navi->origin_x = 2;
    navi->origin_y = 6;
    navi->odd_column_shift = 2;
  }
  return add_object(std::move(navi));
}

void Graphics::paint_navi_cell(std::int64_t uid, std::int64_t cell, std::int64_t colour) {
  auto* navi = dynamic_cast<NaviObject*>(find_object(uid));
  if (navi == nullptr || !navi->base_image || cell < 0) return;
  navi->paint(cell, colour);
}

}  // namespace ksn
