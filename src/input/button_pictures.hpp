#pragma once
// Button and key pictures: what the graphics engine draws in place of a button placeholder.
//
// The engine marks the game's button pictures as placeholders (kind 1 .. 8) and asks its
// button_picture_hook for the picture to show. For a pad that is the button of the player's pad
// family, taken from the skin folder ("xbox" or "ps"); for the keyboard it is a key cap drawn on
// first use: the "kbd" key base with the mapped key's label in the keycap.ttf font, or its symbol
// picture. Skin pictures are drawn at four times the game's scale and reduced 4:1 on loading, with
// colour weighted by coverage, so that their edges stay clean at the game's size.
//
// Everything here runs on the game host thread: load_skins before the hook is installed,
// button_picture while frames are built. The key-cap cache therefore has no lock.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "data/png_reader.hpp"
#include "graphics/image.hpp"
#include "input/controls.hpp"

namespace ksn {

struct GlyphStore {
  // "ps/cross", "xbox/a", "kbd/key", ...: every skin picture, reduced 4:1.
  std::map<std::string, Picture, std::less<>> skins;
  // The same keys for the "kbd" pictures at full size: key caps are drawn before they are reduced.
  std::map<std::string, RawPicture, std::less<>> raw;
  // The bytes of the skin folder's keycap.ttf; empty when it is missing.
  Bytes font;
  // Key caps drawn so far, under label + "|" + symbol + "|" + "w" or "n"; never emptied during a run.
  std::map<std::string, Picture, std::less<>> key_caps;
};

// The process-wide store that button_picture(kind, sign) reads.
GlyphStore& glyph_store();

// The picture name of a button in a pad family ("a", "cross", "lb", ...), or empty for the keyboard
// and for a bit the family has no picture for. Confirm and cancel follow the confirm option: the
// south button confirms when it says "south", or when it is automatic and the family is xbox.
std::string pad_glyph_name(std::uint32_t bit, int family);

// Empties the store and fills it from folder (narrow text; empty means the current folder): the
// font, then every ".png" file of its "ps", "xbox" and "kbd" subfolders. Files that are not PNG or
// fail to decode are skipped, and so is a subfolder that cannot be listed; an error while stepping
// through a listing is thrown as a filesystem_error. Returns the number of skin pictures held.
std::size_t load_skins(GlyphStore& store, std::string_view folder);

// The skin picture folder + "/" + name, or empty.
Picture skin_picture(const GlyphStore& store, std::string_view folder, std::string_view name);

// The key cap of a key, on the wide or normal key base, cached in the store; empty (and not
// cached) when that base is missing. A missing or unusable font gives the bare base for a
// labelled key; a symbol picture that is not 112 x 112 is left out.
Picture key_cap_picture(GlyphStore& store, const KeyCap& cap, bool wide);

// The picture for a placeholder kind in the family current_glyph_family gives, or empty. kind 8
// is select for a negative sign and start otherwise.
Picture button_picture(GlyphStore& store, int kind, double sign);
Picture button_picture(int kind, double sign);

// A PNG file (narrow path text) as a picture at full size; empty when the file cannot be read, is
// no PNG, fails to decode, or its header promises a picture larger than the file can hold or than
// the program takes (max_png_pixels).
Picture load_png_image(std::string_view path);

// A picture reduced n:1 from 8-bit RGBA (alpha 0 .. 255): each output pixel averages its n x n
// block, colour weighted by alpha, alpha taken onto the engine's 0 .. 128 scale. Leftover columns
// and rows are dropped. Fails with a runtime error when n is below 1, a size is negative or the
// pixels are fewer than width x height x 4.
Picture image_from_rgba(std::span<const std::uint8_t> rgba, int width, int height, int n);

// Blends source over destination pixel by pixel (both RGBA, alpha 0 .. 255) while both hold four
// more bytes; the destination's alpha stays as it was.
void blend_over(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source);

// What the game host calls once the graphics engine exists: loads the skins from folder into
// glyph_store and, when at least one picture was loaded, sets hook to button_picture. Returns
// whether the hook was set; without pictures the hook is left as it was.
bool install_button_pictures(std::function<Picture(int, double)>& hook, std::string_view folder);

}  // namespace ksn
