// Event pictures of the story scenes. One with a stand picture carries a talking mouth: three regions
// of the stand picture (open, half-open, closed) of which one is drawn over the event picture,
// stepped like a character's mouth or driven by the speaker's voice level.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "graphics/event_picture_kind.hpp"
#include "graphics/graphics.hpp"
#include "graphics/object_kinds.hpp"

namespace ksn {

namespace {

// Keeps a phase in 0 .. 3, also for negative sums (-1 gives 3). Callers add in 64 bits so that
// phase plus steps cannot overflow.
int mod4(std::int64_t v) { return static_cast<int>(((v % 4) + 4) % 4); }

// The mouth has two drivers. Without a voice level, mouth_steps counts the moves left through a
// cycle of four phases, and phase_value turns the phase into a region index. With one, lip_level
// picks the region directly. mouth_shown remembers the last shape from either driver, so that tick
// can lead the mouth from a voiced shape back to its planned one.
struct EventPicExObject final : ScreenObject {
  Graphics* graphics = nullptr;  // not owned
  Picture stand_picture;
  std::vector<ZbRecord> mouth_regions;
  std::int32_t mouth_phase = 2;
  std::int32_t mouth_steps = 0;
  double mouth_timer = 0;
  double mouth_interval = 0;
  bool lip_sync = true;
  std::int64_t speaker = -1;
  std::int32_t lip_level = -1;
  std::int32_t mouth_shown = 2;

  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<EventPicExObject>(*this); }

  void set_mouth(std::int64_t type, double interval) {
    // Every type beyond 0 .. 2 asks for the same cycle.
    const int kind = type >= 0 && type <= 2 ? static_cast<int>(type) : 3;
    std::tie(mouth_phase, mouth_steps) = plan_phase_change(kind, mouth_phase, false, mouth_steps);
    // Zero, negative and NaN intervals all land here: the planned steps are taken at once, and
    // mouth_interval keeps its earlier value.
    if (!(interval > 0)) {
      mouth_phase = mod4(std::int64_t{mouth_phase} + mouth_steps);
      mouth_steps = 0;
    } else {
      mouth_interval = interval;
      mouth_timer = 0;
    }
  }

  // A pause stops the base ramps as well as the mouth, and the voice hook is not asked.
  void tick(double frames) override {
    if (paused) return;
    tick_base(frames);
    int level = -1;
    if (lip_sync && graphics != nullptr && graphics->lip_sync_hook && speaker >= 0) {
      // The cap at 2 keeps the region index 2 - level from going negative; a level below 0 means
      // no voice and leaves the mouth to its timed steps.
      level = std::min(graphics->lip_sync_hook(static_cast<int>(speaker)), 2);
    }
    if (level >= 0) {
      lip_level = level;
      // The voice overrides the timed cycle: its outstanding steps are completed in one go, so the
      // phase already rests where the plan would have ended. The drawn shape comes from the level,
      // 2 being region 0 (open) and 0 being region 2 (closed).
      mouth_phase = mod4(std::int64_t{mouth_phase} + mouth_steps);
      mouth_steps = 0;
      mouth_shown = 2 - level;
      mouth_timer = 0;
      return;
    }
    if (mouth_steps != 0) {
      // The tick that takes a step adds no time. With an interval of 4 and ticks of one frame,
      // four ticks fill the timer and the fifth moves the phase; subtracting the interval instead
      // of clearing the timer carries any excess over to the next step.
      if (mouth_interval > mouth_timer) {
        // A step that is no positive number would leave the timer NaN or running backwards.
        mouth_timer += std::isfinite(frames) && frames > 0 ? frames : 0.0;
      } else {
        mouth_phase = mod4(std::int64_t{mouth_phase} + 1);
        mouth_shown = phase_value(mouth_phase);
        mouth_steps -= 1;
        mouth_timer -= mouth_interval;
      }
    }
    // After the voice falls silent the shape last shown can differ from the resting phase. The
    // phase is set back to the shown shape and a new change to the resting one is planned, so the
    // mouth moves there at the last interval rather than jumping. With no interval set yet it
    // settles at once.
    if (mouth_steps == 0 && phase_value(mouth_phase) != mouth_shown) {
      const int value = phase_value(mouth_phase);
      mouth_phase = mouth_shown;
      set_mouth(value, std::trunc(std::clamp(mouth_interval, 0.0, 65535.0)));
    }
    lip_level = level;
  }

  void emit(DrawList& list) const override {
    DrawItem p;
    describe(p);
    if (!(p.alpha > 0)) return;
    list.push_back(p);
    // The three regions are indexed 0 .. 2 below, so with fewer the event picture is drawn without
    // a mouth.
    if (!stand_picture || mouth_regions.size() < 3) return;
    const ZbRecord& r = mouth_regions[lip_level >= 0 ? 2 - lip_level : phase_value(mouth_phase)];
    DrawItem mouth = p;
    mouth.picture = stand_picture;
    mouth.src_x = r.source_x;
    mouth.src_y = r.source_y;
    mouth.src_w = r.width;
    mouth.src_h = r.height;
    // The region sits at (x, y) of the event picture and scales with it; the turn does not move it.
    mouth.x += (r.width * 0.5 + r.x - p.src_w * 0.5) * p.zoom_x;
    // Offsets run from centre to centre: a region 40 high at y = 300 in a picture 544 high gives
    // 20 + 300 - 272 = 48, then scaled by the zoom.
    mouth.y += (r.height * 0.5 + r.y - p.src_h * 0.5) * p.zoom_y;
    list.push_back(std::move(mouth));
  }
};

}  // namespace

// Without a graphics engine the mouth still runs on its timed steps, as tick checks the pointer
// before asking for a voice level.
std::unique_ptr<ScreenObject> make_event_picture_ex(Graphics* graphics, Picture stand,
                                                    const std::vector<ZbRecord>& regions) {
  auto object = std::make_unique<EventPicExObject>();
  object->graphics = graphics;
  object->stand_picture = std::move(stand);
  for (const ZbRecord& r : regions) {
    if (r.kind == 3) object->mouth_regions.push_back(r);
  }
  return object;
}

std::int64_t Graphics::create_event_picture(std::int64_t event, std::int64_t number, std::int64_t letter,
                                            std::int64_t layer) {
  // Letter 0 is 'a'. Event 26, number 3, letter 0 gives "epi/e1a_03a0" for the scene and
  // "stand/e1a_03a" for the side file, whose picture has an added "x".
  const char c = static_cast<char>(static_cast<unsigned char>(97 + (letter & 0xFF)));
  char name[64];
  char stand[64];
  std::snprintf(name, sizeof name, "epi/e%llx_%02lld%c0", static_cast<unsigned long long>(event),
                static_cast<long long>(number), c);
  std::snprintf(stand, sizeof stand, "stand/e%llx_%02lld%c", static_cast<unsigned long long>(event),
                static_cast<long long>(number), c);
  const std::string stand_picture_name = std::string(stand) + "x";
  std::unique_ptr<ScreenObject> object;
  if (picture_exists(stand_picture_name)) {
    object = make_event_picture_ex(this, picture(stand_picture_name, 0), zb_records(stand));
  } else {
    object = std::make_unique<ScreenObject>();
  }
  object->layer = layer;
  show_scene_picture(*this, *object, name);
  return add_object(std::move(object));
}

bool is_talking_event_picture(const ScreenObject& object) {
  return dynamic_cast<const EventPicExObject*>(&object) != nullptr;
}

// On a picture without a talking mouth this changes nothing and returns false.
bool set_event_picture_mouth(ScreenObject& object, std::int64_t speaker, std::int64_t type, double interval) {
  auto* picture = dynamic_cast<EventPicExObject*>(&object);
  if (picture == nullptr) return false;
  picture->speaker = speaker;
  picture->set_mouth(type, interval);
  return true;
}

// Switching lip sync off leaves phase and steps alone; the next tick without a voice level returns
// the mouth to its timed course.
bool set_event_picture_lip_sync(ScreenObject& object, std::int64_t speaker, bool on) {
  auto* picture = dynamic_cast<EventPicExObject*>(&object);
  if (picture == nullptr) return false;
  picture->speaker = speaker;
  picture->lip_sync = on;
  return true;
}

}  // namespace ksn
