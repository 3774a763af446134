#pragma once
// Inside the graphics engine: the talking event picture, for the factory and the engine's tests.
// The folder rule names no stand/ folder, so the factory never finds a stand picture in an archive;
// this is how a talking event picture is made from a stand picture at hand.

#include <memory>
#include <vector>

#include "graphics/canvas.hpp"
#include "graphics/image.hpp"
#include "graphics/screen_object.hpp"

namespace ksn {

class Graphics;

// An event picture whose mouth is cut from stand: of regions only those of kind 3 are kept, in
// order (open, half-open, closed). The caller sets the picture and places it like any object.
std::unique_ptr<ScreenObject> make_event_picture_ex(Graphics* graphics, Picture stand,
                                                    const std::vector<ZbRecord>& regions);

}  // namespace ksn
