#pragma once
// Screen-object kinds that more than one file of the engine must see: the actor, which the cut-in
// window draws inside itself and the character natives drive. Private to the graphics engine and
// its natives; the scene builder reads actors through actor_draw_info only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "graphics/screen_object.hpp"

namespace ksn {

class Graphics;

// A character standing on screen (or a body set): its picture is composed by the engine from the
// fields below and recomposed whenever one of them changes. Phases are indices 0 .. 3 into the
// table open, half, closed, half; a planned change is walked one step per interval by the tick.
// Shows the picture called name at its full size, named so, scrolling with the screen and laid out
// on the handheld's pixel grid, as backgrounds and event pictures are. Without the picture the
// object is an empty rectangle.
void show_scene_picture(Graphics& graphics, ScreenObject& object, const std::string& name);

struct ActorObject final : ScreenObject {
  explicit ActorObject(Graphics* owner) : graphics(owner) {}

  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<ActorObject>(*this); }
  void tick(double frames) override;
  void placement(double pos[2], double zoom[2]) const override;

  // Takes the body and face names from the character tables (a number outside them names none),
  // names the object and composes its picture.
  void set_character(std::int64_t character, std::int64_t costume, std::int64_t expression, double anchor_x,
                     double anchor_y);
  // Shows the body set "body/x" + ("s" or "l") + "_" + ('A' + a) + ('a' + b), with no face and the
  // body-set layout; a and b are taken as single bytes.
  void set_body_set(bool small, int a, int b);
  // Asks the engine for the picture of the current state.
  void compose_picture();
  // Plans a mouth change towards type (0 open, 1 half, 2 closed, else a full cycle); an interval
  // not above 0 lands it at once.
  void set_mouth(int type, double interval);
  // The base position plus the position track's value.
  std::array<double, 2> position_point() const;
  // The on-screen centre of the face's first mouth-or-later region, or the position without a face.
  std::array<double, 2> face_point() const;

  Graphics* graphics;  // the owning engine, not owned
  std::string body_name;
  std::string face_name;
  bool has_body = false;
  bool has_face = false;
  double anchor_x = 0, anchor_y = 0;
  double base_x = 0, base_y = 92;
  bool body_set_layout = false;
  std::int32_t eye_expression = 0, mouth_expression = 0;
  std::int32_t eye_phase = 0, mouth_phase = 2;
  std::int32_t blink_steps = 0, mouth_steps = 0;
  double eye_interval = 1.0, mouth_interval = 1.0;
  double eye_timer = 0, mouth_timer = 0;
  bool lip_sync = true;
  std::int64_t character = -1;   // also the voice device asked for the mouth value
  std::int32_t lip_level = -1;   // the voice's mouth value in use, negative when it does not drive
  std::int32_t mouth_shown = 2;  // the mouth value last shown by the animation or the voice
  std::int64_t hide_under = 0;
  double overlay_a_level = 0, overlay_a_target = 0, overlay_a_remaining = 0, overlay_a_rate = 0;
  double overlay_b_level = 0, overlay_b_target = 0, overlay_b_remaining = 0, overlay_b_rate = 0;
  double overlay_b_slide = 0, overlay_b_slide_rate = 0;  // game units (twice as many canvas pixels)
};

}  // namespace ksn
