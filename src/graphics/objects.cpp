// The engine's operations over its screen objects: ticking, cloning, the plain factories and the
// text dump.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "graphics/graphics.hpp"
#include "graphics/object_kinds.hpp"

namespace ksn {

namespace {

// Start of a table with one byte per place number; create_bg adds the place to it.
constexpr std::uint32_t place_table_address = 0x810A8660;

// A linear ramp of one real.
struct Ramp {
  // While remaining is above 0, current is computed afresh from start, target and the share of
  // time left, so changing current in between does not disturb the later steps.
  double current = 0, start = 0, target = 0, remaining = 0, total = 0;
  // Frames that are no finite positive number land on the target at once, as a tween does: an
  // endless ramp would read infinity over infinity.
  void begin(double to, double frames) {
    // Starting from the current value lets a new ramp take over from a running one without a jump.
    start = current;
    target = to;
    if (std::isfinite(frames) && frames > 0) {
      remaining = total = frames;
    } else {
      current = to;
      remaining = total = 0;
    }
  }
  // Example: 0 to 10 over 4 frames; a step of 1 leaves 3 and gives 10 - 10 * 3 / 4 = 2.5. The last
  // step assigns the target itself, free of rounding. A step that is negative or not finite counts
  // as 0 frames.
  void step(double n) {
    if (!(remaining > 0)) return;
    remaining = std::max(0.0, remaining - (std::isfinite(n) && n > 0 ? n : 0.0));
    current = remaining > 0 ? target - (target - start) * remaining / total : target;
  }
};

// Position and movement per frame in the snow's own space. y grows downwards and the ground is at
// 0, so falling flakes have negative y.
struct Flake {
  double x, y, z, vx, vy, vz, size, turn;
};

// A flake as seen from the viewpoint: the tick projects it and emit only reads it.
struct FlakeSprite {
  double x, y, size, alpha, turn;
};

// More flakes than this are never kept: a script's count is a double and may be anything.
constexpr double most_flakes = 20000;

// The tick moves the flakes and projects them into sprites, which emit turns into draw items;
// nothing is drawn before the first tick. A clone copies the seed with the flakes, so it goes on
// with the same random sequence as its source.
struct SnowObject final : ScreenObject {
  std::vector<Flake> flakes;
  std::vector<FlakeSprite> sprites;
  Picture flake_picture;
  std::int64_t range_x = 0, range_y = 0, base_z = 0, range_z = 0;
  double speed = 0;
  Ramp density, yaw, pitch;
  Ramp view[3];
  std::uint32_t seed = 7;

  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<SnowObject>(*this); }

  // A linear congruential generator that relies on unsigned 32-bit wrap-around. The shift drops
  // the lowest bit and leaves a value of at most 31 bits.
  std::uint32_t draw() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 1;
  }
  // Gives 0 to n - 1. For n of 0 or less it gives 0 without drawing, so the seed does not advance.
  std::int64_t rnd(std::int64_t n) { return n > 0 ? static_cast<std::int64_t>(draw()) % n : 0; }

  // Ranges are in hundredths: range_x = 1000 gives x from -5.00 to 4.99, and range_y = 1000 gives
  // y from -10.00 to -0.01, or exactly -10 from the top. The order of the draws decides the whole
  // pattern, so adding or moving one changes every later flake.
  void spawn_flake(bool from_top) {
    Flake f{};
    f.x = static_cast<double>(rnd(range_x) - range_x / 2) / 100;
    f.y = from_top ? static_cast<double>(-range_y) / 100 : static_cast<double>(rnd(range_y) - range_y) / 100;
    f.z = static_cast<double>(base_z + rnd(range_z)) / 100;
    f.turn = static_cast<double>(draw() % 2000) / 1000;
    // First draws get their own statement because C++ does not fix the order in which operands are
    // evaluated. Being doubles, they also keep the differences below signed, where unsigned ones
    // would wrap.
    const double a = draw() % 50;
    f.size = (100 + a + draw() % 50) * 0.12;
    const double b = draw() % 30;
    // Larger flakes fall faster: size 12 at speed 1 with equal draws falls 100 * 12 / 1200 = 1
    // unit per frame. The sideways speeds below stay under a tenth of this.
    f.vy = (100 + b - draw() % 30) * f.size * speed / 1200;
    const double c = draw() % 100;
    f.vx = (c - draw() % 100) * f.vy / 1000;
    const double e = draw() % 100;
    f.vz = (e - draw() % 100) * f.vy / 1000;
    flakes.push_back(f);
  }

  void tick(double frames) override {
    tick_base(frames);
    // The density is kept whole while it ramps. The ramp does not read current back, so the
    // fractions cut off here do not add up.
    if (density.remaining > 0) {
      density.step(frames);
      density.current = std::trunc(density.current);
    }
    yaw.step(frames);
    pitch.step(frames);
    for (Ramp& r : view) r.step(frames);
    // At most one flake is added per tick, and only on about one draw in four. The draw comes last
    // in the condition, so the seed does not advance while there are enough flakes. A lowered
    // density removes none; the surplus goes as flakes land.
    if (density.current > static_cast<double>(flakes.size()) && static_cast<double>(flakes.size()) < most_flakes &&
        draw() % 4 == 0) {
      spawn_flake(true);
    }
    // Turns degrees into radians.
    constexpr double k = 0.017453292519943278;
    const double al = -yaw.current * k;
    const double be = -pitch.current * k;
    // The view's axes. With yaw and pitch 0, right is (1, 0, 0), forward is (0, 0, 1) and their
    // cross product down is (0, 1, 0), which agrees with y growing downwards.
    double right[3] = {std::cos(al), 0, std::sin(al)};
    double fwd[3] = {-std::sin(al) * std::cos(be), -std::sin(be), std::cos(al) * std::cos(be)};
    for (double* v : {right, fwd}) {
      const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      if (len > 0) {
        for (int i = 0; i < 3; ++i) v[i] /= len;
      }
    }
    const double down[3] = {fwd[1] * right[2] - fwd[2] * right[1], fwd[2] * right[0] - fwd[0] * right[2],
                            fwd[0] * right[1] - fwd[1] * right[0]};
    sprites.clear();
    // The index advances only past flakes that stay, so the one swapped in from the end is handled
    // in this same pass and still moves exactly once.
    for (std::size_t i = 0; i < flakes.size();) {
      Flake& f = flakes[i];
      f.x += frames * f.vx;
      f.y += frames * f.vy;
      f.z += frames * f.vz;
      if (f.y > 0) {
        f = flakes.back();
        flakes.pop_back();
        continue;
      }
      ++i;
      const double d[3] = {f.x - view[0].current, f.y - view[1].current, f.z - view[2].current};
      // Distance along the viewing direction. Flakes at or behind the viewpoint are skipped, which
      // also keeps the divisions below from a zero depth.
      const double depth = fwd[0] * d[0] + fwd[1] * d[1] + fwd[2] * d[2];
      if (!(depth > 0)) continue;
      // Perspective projection: an offset of 1 at depth 4 gives 512 / 4 = 128, stored as 96 after
      // the factor 0.75. The limits 400 and 300 apply before that factor, and the negated
      // comparisons reject NaN as well.
      const double sx = (right[0] * d[0] + right[1] * d[1] + right[2] * d[2]) * 512 / depth;
      if (!(std::fabs(sx) <= 400)) continue;
      const double sy = (down[0] * d[0] + down[1] * d[1] + down[2] * d[2]) * 512 / depth;
      if (!(std::fabs(sy) <= 300)) continue;
      // q is roughly 65533 / depth, so it grows as a flake comes nearer; flakes closer than about
      // 2.73 are dropped.
      const double q = 65533.0000152 / depth + 1.5259021896696422e-05;
      if (q > 24000) continue;
      // Nearby, the quotient runs from 4 down to 0 and is capped at 1 below, so the fade shows
      // only above q = 23000, a depth of about 2.85. Far away, beyond a depth of about 21.8, it
      // falls with q: 1500 gives 0.5.
      double fade = q > 20000 ? (24000 - q) / 1000 : q < 3000 ? q / 3000 : 1;
      // Fades out over the last two units above the ground: y = -1 halves the value and y = 0
      // gives nothing.
      if (f.y > -2) fade *= -0.5 * f.y;
      fade = std::min(1.0, fade);
      if (!(fade > 0)) continue;
      // Size shrinks with depth but not below 0.1875: a flake of size 12 reaches that at depth 64
      // and looks no smaller beyond it.
      sprites.push_back({sx * 0.75, sy * 0.75, std::max(0.1875, f.size / depth), fade, f.turn});
    }
  }

  // Each sprite becomes a copy of the object's own item with place, zoom and rotation replaced by
  // the flake's. Alpha is multiplied, so fading the object fades all its snow.
  void emit(DrawList& list) const override {
    DrawItem p;
    describe(p);
    if (!(p.alpha > 0) || !flake_picture) return;
    for (const FlakeSprite& s : sprites) {
      DrawItem item = p;
      item.picture = flake_picture;
      item.src_x = item.src_y = 0;
      item.src_w = flake_picture->width;
      item.src_h = flake_picture->height;
      item.x = s.x;
      item.y = s.y;
      item.zoom_x = item.zoom_y = s.size;
      item.alpha = p.alpha * s.alpha;
      item.rotation = s.turn;
      item.scroll_weight = 1.0;
      item.keep_place = true;
      list.push_back(item);
    }
  }
};

// Red, green and blue factors, one row per balloon number. The clamp in create_balloon must match
// the number of rows.
constexpr double balloon_colours[12][3] = {
    {1.0, 1.0, 1.0},          {0.3059, 0.8157, 0.898}, {0.2039, 0.0627, 1.0},   {0.5059, 0.8824, 0.3176},
    {0.9569, 0.9059, 0.2471}, {0.898, 0.5098, 0.3059}, {0.851, 0.2039, 1.0},    {1.0, 0.3294, 0.7569},
    {0.898, 0.3137, 0.3059},  {0.4431, 0.4431, 0.7451}, {0.6, 0.6, 0.6},        {0.0, 0.0, 0.0},
};

// The picture must not be null, as its size is read here; callers check first.
void whole_picture(DrawItem& item, const Picture& picture) {
  item.picture = picture;
  item.src_x = item.src_y = 0;
  item.src_w = picture->width;
  item.src_h = picture->height;
}

struct BalloonObject final : ScreenObject {
  Picture body_picture;
  Picture alt_frame_picture;
  Picture frame_picture;
  double colour[3] = {1, 1, 1};
  bool use_alt_frame = false;

  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<BalloonObject>(*this); }

  // Pushes the body first and the frame after it. The object's light tints only the body,
  // multiplied by the balloon's colour; the frame keeps light 1.
  void emit(DrawList& list) const override {
    DrawItem p;
    describe(p);
    if (!(p.alpha > 0) || !body_picture) return;
    DrawItem body = p;
    whole_picture(body, body_picture);
    body.light_r = colour[0] * p.light_r;
    body.light_g = colour[1] * p.light_g;
    body.light_b = colour[2] * p.light_b;
    list.push_back(body);
    DrawItem frame = p;
    // Falls back from the alternative frame to the normal one and then to the body picture, which
    // was checked above, so whole_picture gets a picture in each case.
    whole_picture(frame, use_alt_frame && alt_frame_picture ? alt_frame_picture
                         : frame_picture                    ? frame_picture
                                                            : body_picture);
    frame.light_r = frame.light_g = frame.light_b = 1;
    list.push_back(frame);
  }
};

struct LightBallObject final : ScreenObject {
  Picture pictures[3];
  // The first point chases the object's position and the second chases the first; emit puts
  // pictures 1 and 2 there.
  double trail[2][2] = {{0, 0}, {0, 0}};
  bool trail_started = false;

  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<LightBallObject>(*this); }

  void tick(double frames) override {
    tick_base(frames);
    const std::vector<double> p = position.value();
    // The first tick places both points on the object, so they do not glide in from (0, 0).
    if (!trail_started) {
      trail[0][0] = trail[1][0] = p[0];
      trail[0][1] = trail[1][1] = p[1];
      trail_started = true;
      return;
    }
    // A script's frame count may be anything; more than a few hundred passes only repeat the
    // same resting place.
    const double rounded = std::isfinite(frames) ? std::trunc(frames + 0.5) : 1;
    // One pass per rounded frame and at least one: 2.6 gives 3 and 0 gives 1. Clamping before the
    // cast keeps the conversion in range.
    const int n = static_cast<int>(std::clamp(rounded, 1.0, 600.0));
    for (int k = 0; k < n; ++k) {
      for (int c = 0; c < 2; ++c) {
        // Each pass covers five sixths of the gap. From 0 towards 6 the first point goes to 5, and
        // the second, using that new value, to 25 / 6, about 4.17. Swapping the two lines would
        // make the second lag one pass more.
        trail[0][c] = (5 * p[c] + trail[0][c]) / 6;
        trail[1][c] = (5 * trail[0][c] + trail[1][c]) / 6;
      }
    }
  }

  void emit(DrawList& list) const override {
    DrawItem p;
    describe(p);
    if (!(p.alpha > 0)) return;
    const std::vector<double> at = position.value();
    for (int i = 0; i < 3; ++i) {
      if (!pictures[i]) continue;
      DrawItem item = p;
      whole_picture(item, pictures[i]);
      item.additive = true;
      if (i == 0) {
        item.light_r = item.light_g = item.light_b = 1;
      } else if (trail_started) {
        // The item already holds the place given by describe, so only the difference between the
        // trail point and the position is added, which keeps whatever else went into that place.
        item.x += trail[i - 1][0] - at[0];
        item.y += trail[i - 1][1] - at[1];
      }
      if (i == 1) {
        // The middle picture's light lies halfway between the object's and 1: 0.4 becomes 0.7. The
        // last picture keeps the object's light.
        item.light_r = (p.light_r + 1) / 2;
        item.light_g = (p.light_g + 1) / 2;
        item.light_b = (p.light_b + 1) / 2;
      }
      list.push_back(item);
    }
  }
};

}  // namespace

std::int64_t Graphics::create_balloon(std::int64_t number, bool use_alt_frame, std::int64_t layer) {
  auto balloon = std::make_unique<BalloonObject>();
  balloon->layer = layer;
  // Numbers outside the table use its nearest end: -5 takes row 0 and 40 takes row 11.
  const double* row = balloon_colours[std::clamp<std::int64_t>(number, 0, 11)];
  std::copy(row, row + 3, balloon->colour);
  balloon->use_alt_frame = use_alt_frame;
  balloon->body_picture = system_picture(215, 0);
  balloon->alt_frame_picture = system_picture(215, 2);
  balloon->frame_picture = system_picture(215, 1);
  balloon->src_w = 128;
  balloon->src_h = 192;
  return add_object(std::move(balloon));
}

std::int64_t Graphics::create_light_ball(std::int64_t layer) {
  auto ball = std::make_unique<LightBallObject>();
  ball->layer = layer;
  for (int i = 0; i < 3; ++i) ball->pictures[i] = system_picture(202, i);
  ball->src_w = ball->src_h = 48;
  return add_object(std::move(ball));
}

// The box holds range_x, range_y, base_z and range_z in hundredths. These and the speed must be
// set before the first spawn_flake, which reads them. The starting flakes are spread over the
// whole height, while later ones enter at the top.
std::int64_t Graphics::create_snow(double count, std::int64_t layer, const std::array<std::int64_t, 4>& box,
                                   double speed) {
  auto snow = std::make_unique<SnowObject>();
  snow->layer = layer;
  snow->flake_picture = system_picture(245, 0);
  snow->src_w = snow->src_h = 1;
  snow->range_x = box[0];
  snow->range_y = box[1];
  snow->base_z = box[2];
  snow->range_z = box[3];
  snow->speed = speed;
  // Set directly, without begin, so no ramp is running and the tick leaves the density as given.
  snow->density.current = snow->density.target = count;
  // The count is a script value: NaN makes no flakes, and a huge one is held to what can be drawn.
  const double wanted = std::isfinite(count) || count > 0 ? std::min(std::max(count, 0.0), most_flakes) : 0.0;
  while (static_cast<double>(snow->flakes.size()) < wanted) snow->spawn_flake(false);
  char number[32];
  // The name shows the count asked for, not the flakes made: 50000 reads "snow x50000" though
  // 20000 are kept. The bounds of 9e18 keep the cast within range.
  std::snprintf(number, sizeof number, "%lld", static_cast<long long>(std::isfinite(count) ? std::trunc(std::min(std::max(count, -9e18), 9e18)) : 0));
  snow->name = std::string("snow x") + number;
  return add_object(std::move(snow));
}

bool is_snow_object(const ScreenObject& object) { return dynamic_cast<const SnowObject*>(&object) != nullptr; }

// Returns false and changes nothing when the object is not snow. A negative target counts as 0.
bool set_snow_density(ScreenObject& object, double target, double frames) {
  auto* snow = dynamic_cast<SnowObject*>(&object);
  if (snow == nullptr) return false;
  snow->density.begin(target < 0 ? 0.0 : target, frames);
  return true;
}

// Angles are in degrees, and both ramps take the same number of frames.
bool set_snow_angles(ScreenObject& object, double yaw, double pitch, double frames) {
  auto* snow = dynamic_cast<SnowObject*>(&object);
  if (snow == nullptr) return false;
  snow->yaw.begin(yaw, frames);
  snow->pitch.begin(pitch, frames);
  return true;
}

// Moves the viewpoint, given in the flakes' own units and not in the hundredths of create_snow's
// box.
bool set_snow_view(ScreenObject& object, const std::array<double, 3>& target, double frames) {
  auto* snow = dynamic_cast<SnowObject*>(&object);
  if (snow == nullptr) return false;
  for (int i = 0; i < 3; ++i) snow->view[i].begin(target[static_cast<std::size_t>(i)], frames);
  return true;
}

// The loop walks the container itself, so an object's tick must not add or remove objects.
void Graphics::tick_all(double frames) {
  ++frame_counter;
  for (auto& [uid, object] : objects) object->tick(frames);
}

// Items are appended in the container's order; layer and sequence are not looked at here.
void Graphics::emit_all(DrawList& list) const {
  for (const auto& [uid, object] : objects) object->emit(list);
}

// The virtual clone keeps the object's real kind and its extra state. An unknown uid gives 0.
std::int64_t Graphics::clone_object(std::int64_t uid) {
  const ScreenObject* object = find_object(uid);
  if (object == nullptr) return 0;
  return add_object(object->clone());
}

// Index 0 makes a nameless plain rectangle of 480 by 272 without a picture. Other indices are
// named such as "12:3", even when the picture is missing.
std::int64_t Graphics::create_system_object(std::int64_t index, std::int64_t sub, std::int64_t layer) {
  auto object = std::make_unique<ScreenObject>();
  object->layer = layer;
  object->unscaled = true;
  if (index != 0) {
    object->picture = system_picture(index, sub);
    if (object->picture) {
      object->src_w = object->picture->width;
      object->src_h = object->picture->height;
    }
    object->name = std::to_string(index) + ":" + std::to_string(sub);
  } else {
    object->src_w = 960 / 2.0;
    object->src_h = 544 / 2.0;
  }
  return add_object(std::move(object));
}

void show_scene_picture(Graphics& graphics, ScreenObject& object, const std::string& name) {
  object.picture = graphics.picture(name, 0);
  if (object.picture) {
    object.src_w = object.picture->width;
    object.src_h = object.picture->height;
  } else {
    // No picture: a plain rectangle of the screen's size would be drawn white over everything
    // behind it, and stay so through any fade. An empty rectangle draws nothing instead.
    object.src_w = 0;
    object.src_h = 0;
  }
  // The name is set even without a picture, so the dump still tells what was asked for.
  object.name = name;
  object.screen_axes_zoom = true;
  object.scroll_weight = 1.0;
}

// Place 7 with a = 1 and b = 2 shows "bg/007_12". show_scene_picture sets the scroll weight to 1,
// so the place table must be consulted after it.
std::int64_t Graphics::create_bg(std::int64_t place, std::int64_t a, std::int64_t b, std::int64_t layer) {
  char name[64];
  std::snprintf(name, sizeof name, "bg/%03lld_%lld%lld", static_cast<long long>(place), static_cast<long long>(a),
                static_cast<long long>(b));
  auto object = std::make_unique<ScreenObject>();
  object->layer = layer;
  show_scene_picture(*this, *object, name);
  // As an unsigned number a negative place becomes huge, so one comparison admits exactly 0 to
  // 399.
  if (static_cast<std::uint64_t>(place) <= 399) {
    try {
      const std::uint32_t address =
          adjust_address(executable, place_table_address + static_cast<std::uint32_t>(place));
      const std::uint64_t offset = image_offset(executable, address, "place table");
      // A byte other than 0 marks a place whose background stays put when the screen scrolls. The
      // offset is checked against the file's size before the byte is read.
      if (offset < executable.size() && executable[offset] != 0) object->scroll_weight = 0;
    } catch (const std::runtime_error&) {
      // An executable without the table leaves the background scrolling.
    }
  }
  return add_object(std::move(object));
}

std::string Graphics::dump_objects() const {
  std::vector<const ScreenObject*> order;
  order.reserve(objects.size());
  for (const auto& [uid, object] : objects) order.push_back(object.get());
  // Orders by layer and then by sequence number; the stable sort leaves full ties in the
  // container's order.
  std::stable_sort(order.begin(), order.end(), [](const ScreenObject* l, const ScreenObject* r) {
    return l->layer != r->layer ? l->layer < r->layer : l->sequence < r->sequence;
  });
  std::string text;
  for (const ScreenObject* o : order) {
    const std::vector<double> al = o->alpha.value();
    const std::vector<double> li = o->light.value();
    const std::vector<double> po = o->position.value();
    const std::vector<double> zo = o->zoom.value();
    // Cuts towards zero. A value that is not finite or does not fit an int prints as 0, because
    // casting it would be undefined.
    const auto cut = [](double v) { return std::isfinite(v) && v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : 0; };
    char line[512];
    std::snprintf(line, sizeof line,
                  "layer %3lld uid %4lld %-28s alpha %.2f light %.2f/%.2f/%.2f pos (%.1f, %.1f) zoom (%.2f, %.2f) rect "
                  "(%d, %d, %d, %d)",
                  static_cast<long long>(o->layer), static_cast<long long>(o->uid),
                  o->name.empty() ? "(plain)" : o->name.c_str(), al[0], li[0], li[1], li[2], po[0], po[1], zo[0], zo[1],
                  cut(o->src_x), cut(o->src_y), cut(o->src_w), cut(o->src_h));
    // The newline goes before each line but the first, so the text does not end with one.
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace ksn
