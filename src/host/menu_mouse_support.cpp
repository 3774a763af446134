/*
 * Translates the host's pointer input into the menu code's own pointer record and passes it on,
 * either to the menu driver or to the routine that turns it into pad bits. Both paths convert
 * through one helper, so they see the same fields. The factory also installs the hook through
 * which mirror calls reach the driver.
 */
#include "host/menu_mouse_support.hpp"

#include "vm/port_mouse_hook.hpp"

namespace ksn {

namespace {

MenuPointer menu_pointer(const PointerInput& in) {
  MenuPointer p;
  p.x = in.x;
  p.y = in.y;
  p.inside = in.inside;
  p.down = in.down;
  p.click = in.pressed;
  p.right = in.right;
  p.wheel = in.wheel;
  return p;
}

}  // namespace

bool MenuMouseSupport::drive_menu(VM& vm, const Scene& list, const PointerInput& in, std::uint32_t& bits) {
  return menu_.drive_menu(vm, list, menu_pointer(in), bits);
}

std::uint32_t MenuMouseSupport::pointer_to_pad(const Scene& list, const PointerPictures& pictures,
                                               const PointerInput& in) {
  return ksn::pointer_to_pad(pad_, list, pictures, menu_pointer(in));
}

MenuHighlight MenuMouseSupport::highlight() const {
  const MenuMouseState& s = menu_.state;
  MenuHighlight h;
  h.owner = s.owner_uid;
  h.bar = {s.highlight_x0, s.highlight_x1, s.highlight_height, s.highlight_r, s.highlight_g, s.highlight_b,
           s.highlight_alpha};
  return h;
}

bool MenuMouseSupport::store_cursor_picture(const Image& image) {
  return pointer_.store(image.width, image.height, image.pixels.data(), image.pixels.size());
}

std::shared_ptr<MenuMouseSupport> menu_mouse_support() {
  auto support = std::make_shared<MenuMouseSupport>();
  // The hook outlives this call, and a shared pointer in it would keep the object alive with it.
  // Once the last owner lets go, lock gives null and a mirror call does nothing.
  std::weak_ptr<MenuMouseSupport> weak = support;
  mirror_cursor_hook = [weak](VM& vm, const Value& value) {
    if (const auto s = weak.lock()) s->menu().mirror_cursor(vm, value);
  };
  return support;
}

}  // namespace ksn
