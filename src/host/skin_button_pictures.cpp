/*
 * Puts the free button-picture functions behind the ButtonPictures interface, loading skins into
 * the shared glyph store.
 */
#include "host/skin_button_pictures.hpp"

#include "input/button_pictures.hpp"

namespace ksn {
namespace {

class SkinButtonPictures final : public ButtonPictures {
 public:
  // The ksn:: prefix is needed here and below, since the member's name hides the free function's.
  bool load_skins(const std::string& folder) override { return ksn::load_skins(glyph_store(), folder) > 0; }
  Picture button_picture(int kind, double sign) override { return ksn::button_picture(kind, sign); }
  Picture load_png_image(const std::string& path) override { return ksn::load_png_image(path); }
};

}  // namespace

std::shared_ptr<ButtonPictures> skin_button_pictures() { return std::make_shared<SkinButtonPictures>(); }

}  // namespace ksn
