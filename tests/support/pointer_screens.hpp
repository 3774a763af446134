#pragma once
// Draw lists shaped like the game's pad-only screens, for the pointer mapping's tests: the system
// pictures as ten distinct placeholder pictures, and one builder per kind of screen that draws it
// from the state of its cursor. Positions are game units about the screen centre, ungrouped; every
// picture item is sized by its source size, which is what it shows at a script screen scale of 2.
// Tests make the game's side by changing the state after each press and drawing again.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/image.hpp"
#include "render/scene.hpp"
#include "support/draw_items.hpp"

namespace ksn::test {

// Slots: 0 pointer sprite, 1 tab, 2 notch, 3 grid corner, 4 to 7 arrows up, down, left, right,
// 8 page button or wide notch, 9 cancel button.
struct ScreenPictures {
  std::array<Picture, 10> system;
  Picture label;  // an ordinary picture: texts, icons, values

  ScreenPictures() {
    for (auto& p : system) p = std::make_shared<Image>();
    label = std::make_shared<Image>();
  }
};

// The plain highlight bar of the pad menus: a rectangle in orange light.
inline DrawItem highlight_bar(double x, double y, double w, double h, std::int64_t layer = 3) {
  DrawItem item = plain_item(w, h, x, y, {1.0, 0.5, 0.2}, 0.6);
  item.layer = layer;
  return item;
}

// A column of count labels 100 x 20 at x = 0, from y = -60 every 40 units, with the pointer sprite
// beside the label at cursor.
struct SpriteColumn {
  int count = 5;
  int cursor = 0;
  static constexpr double top = -60, pitch = 40;
  static double row_y(int i) { return top + pitch * i; }

  Scene draw(const ScreenPictures& pics) const {
    Scene s;
    s.items.push_back(picture_item(pics.label, 0, -120, 200, 24, 2));  // a title on another layer
    for (int i = 0; i < count; ++i) s.items.push_back(picture_item(pics.label, 0, row_y(i), 100, 20));
    s.items.push_back(picture_item(pics.system[0], -70, row_y(cursor), 16, 16));
    return s;
  }
};

// A grid of columns x rows labels 50 x 16, cells 70 wide and 30 high from (-70, -30), under the
// highlight bar (60 x 20) on the cell at (col, row).
struct BarGrid {
  int columns = 3, rows = 3;
  int col = 0, row = 0;
  static double cell_x(int c) { return -70 + 70.0 * c; }
  static double cell_y(int r) { return -30 + 30.0 * r; }

  Scene draw(const ScreenPictures& pics) const {
    Scene s;
    s.items.push_back(highlight_bar(cell_x(col), cell_y(row), 60, 20));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) s.items.push_back(picture_item(pics.label, cell_x(c), cell_y(r), 50, 16, 4));
    }
    return s;
  }
};

// The cell grid: four corner pictures round the cursor's cell, cells 50 x 50 from (-150, -50), two
// page buttons at (-215, 0) and (215, 0); with arrows, cells 42 x 44 from (-120, -10) and the four
// arrow buttons at (200, -90), (200, -30), (170, -60) and (230, -60).
struct CellGrid {
  bool arrows = false;
  int col = 0, row = 0;
  int columns = 6, rows = 4;
  double corner_alpha = 1;
  double cell_w() const { return arrows ? 42 : 50; }
  double cell_h() const { return arrows ? 44 : 50; }
  double cell_x(int c) const { return (arrows ? -120 : -150) + cell_w() * c; }
  double cell_y(int r) const { return (arrows ? -10 : -50) + cell_h() * r; }

  Scene draw(const ScreenPictures& pics) const {
    Scene s;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) s.items.push_back(picture_item(pics.label, cell_x(c), cell_y(r), 40, 40, 4));
    }
    const double cx = cell_x(col), cy = cell_y(row);
    for (const double dx : {-20.0, 20.0}) {
      for (const double dy : {-20.0, 20.0}) {
        s.items.push_back(picture_item(pics.system[3], cx + dx, cy + dy, 8, 8, 6, corner_alpha));
      }
    }
    if (arrows) {
      s.items.push_back(picture_item(pics.system[4], 200, -90, 20, 20));
      s.items.push_back(picture_item(pics.system[5], 200, -30, 20, 20));
      s.items.push_back(picture_item(pics.system[6], 170, -60, 20, 20));
      s.items.push_back(picture_item(pics.system[7], 230, -60, 20, 20));
    } else {
      s.items.push_back(picture_item(pics.system[8], -215, 0, 20, 20));
      s.items.push_back(picture_item(pics.system[8], 215, 0, 20, 20));
    }
    return s;
  }
};

// A settings page: tabs (80 x 40 source) at y = -100 from x = -90 every 70, the active one lit;
// rows at y = -40, -10, 20 and 50 with a label at x = -40; row 1 a slider of ten notches from
// x = 100 every 12 (value notches lit); row 2 a value at x = 150 stepped with left and right; a
// confirm row at y = 90 with its label at x = 0; the cancel button at (180, 110); the pointer
// sprite at x = -70 on the cursor's row (0 to 4, 4 being the confirm row).
struct TabbedPage {
  int tabs = 3;
  int active = 0;
  int cursor = 0;
  int slider = 3;
  int row_count = 4;  // rows above the confirm row; 0 draws a page without rows
  static constexpr int slider_row = 1;
  static constexpr double tab_y = -100;
  static double tab_x(int i) { return -90 + 70.0 * i; }
  static double row_y(int i) { return i < 4 ? -40 + 30.0 * i : 90; }
  static double notch_x(int j) { return 100 + 12.0 * j; }

  Scene draw(const ScreenPictures& pics) const {
    Scene s;
    for (int i = 0; i < tabs; ++i) {
      DrawItem tab = picture_item(pics.system[1], tab_x(i), tab_y, 80, 40);
      tab.light_r = tab.light_g = tab.light_b = i == active ? 1.0 : 0.5;
      s.items.push_back(tab);
    }
    if (row_count > 0) {
      for (int i = 0; i < row_count; ++i) s.items.push_back(picture_item(pics.label, -40, row_y(i), 60, 14));
      for (int j = 0; j < 10; ++j) {
        DrawItem notch = picture_item(pics.system[2], notch_x(j), row_y(slider_row), 8, 8);
        notch.light_r = j < slider ? 1.0 : 0.3;
        s.items.push_back(notch);
      }
      s.items.push_back(picture_item(pics.label, 150, row_y(2), 30, 14));
      s.items.push_back(picture_item(pics.label, 0, row_y(4), 60, 14));
    }
    s.items.push_back(picture_item(pics.system[9], 180, 110, 60, 16));
    s.items.push_back(picture_item(pics.system[0], -70, row_y(cursor), 16, 16));
    return s;
  }
};

}  // namespace ksn::test
