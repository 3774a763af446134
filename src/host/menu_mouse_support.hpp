#pragma once
// The game host's mouse support for the menus: the menu driver and the pointer picture behind the
// host's MouseSupport seam. The program's entry makes one with menu_mouse_support and hands it to
// the host; the window keeps the same object to build its cursor from cursor_bitmap.

#include <memory>

#include "host/host_seams.hpp"
#include "mouse/menu_mouse.hpp"
#include "mouse/pointer_picture.hpp"
#include "mouse/pointer_to_pad.hpp"

namespace ksn {

class MenuMouseSupport : public MouseSupport {
 public:
  void start_states() override {
    menu_.state = MenuMouseState{};
    pad_ = PointerPadState{};
  }
  void reset_menu_state() override { menu_.state.reset(); }
  void reset_pointer_state() override { pad_.reset(); }
  bool drive_menu(VM& vm, const Scene& list, const PointerInput& in, std::uint32_t& bits) override;
  MenuHighlight highlight() const override;
  // The screens the menu driver does not know: pad bits by what is drawn.
  std::uint32_t pointer_to_pad(const Scene& list, const PointerPictures& pictures, const PointerInput& in) override;
  char pointer_mode() const override { return pad_.mode; }
  bool store_cursor_picture(const Image& image) override;
  bool cursor_in_shots() const override { return cursor_in_screenshots(); }
  void composite_cursor(std::vector<std::uint8_t>& frame, int width, int height, int x, int y, int size) override {
    pointer_.composite(frame, width, height, x, y, size);
  }
  int cursor_size(int height) const override { return pointer_size_for(height); }

  // The pointer bitmap for the window's cursor (any thread).
  CursorBitmap cursor_bitmap(int size) const { return pointer_.make_bitmap(size); }
  MenuMouse& menu() { return menu_; }
  const PointerPadState& pad_state() const { return pad_; }

 private:
  MenuMouse menu_;
  PointerPicture pointer_;
  PointerPadState pad_;
};

// The mouse support of the game, with PortMouse.mirror routed into its driver for as long as it
// lives.
std::shared_ptr<MenuMouseSupport> menu_mouse_support();

}  // namespace ksn
