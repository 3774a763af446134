#pragma once
// The graphics engine of one script machine: it finds pictures by name in the game's picture
// archive, decodes and caches them, cuts font glyphs, and owns the screen objects by uid.
//
// Only the game host thread uses it. Preload and warm-up tasks call load_picture, which reads only
// archive_path and archive_index (fixed after construction), and hand their results back through
// the futures in preloads and canvas_preloads. The maps and counters carry no lock.
//
// Cache keys tell where a picture came from: name + "#" + variant (picture files),
// "glyph#" + font + "#" + palette + "#" + code (glyphs), and the keys of the system pictures and
// composed character pictures. Only store_picture evicts, and only large pictures (more than
// 262,143 pixel bytes), oldest first, once they hold more than 384 MiB together.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/cpk.hpp"
#include "data/executable.hpp"
#include "graphics/canvas.hpp"
#include "graphics/font.hpp"
#include "graphics/image.hpp"
#include "graphics/screen_object.hpp"
#include "graphics/task_queue.hpp"
#include "graphics/task_runner.hpp"

namespace ksn {

struct Scene;

// What the scene builder needs of an actor: the uid it hides under (0 none) and the horizontal
// zoom of its zoom track before any wobble.
struct ActorDrawInfo {
  std::int64_t hide_under = 0;
  double base_zoom_x = 1;
};
// Empty for every object that is not an actor.
std::optional<ActorDrawInfo> actor_draw_info(const ScreenObject& object);

// The mouth of a talking event picture: the speaker whose voice drives it, then a mouth change
// (type 0 open, 1 half, 2 closed, else a cycle) stepped every interval frames, at once when not
// above 0. False, and nothing changed, for any other object.
bool set_event_picture_mouth(ScreenObject& object, std::int64_t speaker, std::int64_t type, double interval);
// Whether a talking event picture's mouth follows the speaker's voice level; false as above.
bool set_event_picture_lip_sync(ScreenObject& object, std::int64_t speaker, bool on);

// Kinds that the graphics natives must tell apart before they read a script's arguments.
bool is_talking_event_picture(const ScreenObject& object);
bool is_cut_in_object(const ScreenObject& object);
bool is_clock_object(const ScreenObject& object);
bool is_snow_object(const ScreenObject& object);

// The snowfall's ramps, each eased linearly from where it is now to its target over frames (at once
// when frames is no finite positive number): the flake count kept (a negative target is 0), the
// view angles in degrees, and the view position. False, and nothing changed, for any other object.
bool set_snow_density(ScreenObject& object, double target, double frames);
bool set_snow_angles(ScreenObject& object, double yaw, double pitch, double frames);
bool set_snow_view(ScreenObject& object, const std::array<double, 3>& target, double frames);

inline constexpr std::uint64_t large_picture_bytes = 0x3FFFF;      // more than this is large
inline constexpr std::uint64_t large_pictures_budget = 0x18000000;  // 384 MiB
// Canvases kept beside the budget for reuse, one precomposition's worth (at most 54 MiB).
inline constexpr std::size_t spare_canvases_limit = 9;
// Base canvases kept for the bodies used last: one per character a scene shows at once.
inline constexpr std::size_t actor_bases_limit = 4;
// Tasks composing actor states ahead at once.
inline constexpr std::size_t composer_width = 4;

// Where one texture of system/sysgraph.tm2 lies: its palette at offset, then height rows of stride
// index bytes, of which the first width are pixels.
struct SysgraphBitmap {
  std::uint64_t offset = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// Each sub of 1000 asks for one more blanking of the picture below it; deeper chains give nothing.
inline constexpr std::int64_t max_blank_depth = 8;

class Graphics {
 public:
  // Finds graph/GRAPH.CPK under game_root, indexes it, loads the game's executable and both font
  // textures. Throws what the archive and executable readers throw, or "font missing".
  explicit Graphics(std::string_view game_root);
  // Sets closing first, so that a running warm-up task skips its remaining loads, then waits for
  // every task before the archive index and the executable go away.
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // True when the name lies in a picture folder and the archive holds its file.
  bool picture_exists(std::string_view name) const;
  // Reads and decodes one picture file; empty for a name in no picture folder, a file the archive
  // does not hold, or a file shorter than its palette. The variant is not used. Safe on preload
  // tasks. Throws what the archive reader throws for a file it holds but cannot read.
  Picture load_picture(std::string_view name, int variant) const;
  // The cached lookup: a preload when one is pending, else load_picture. The result, an empty one
  // too, is cached under name + "#" + variant. Times loads (see "SLOWPICTURE").
  Picture picture(std::string_view name, int variant);
  // Puts a picture into the cache, counting large ones for eviction.
  void store_picture(const std::string& key, Picture picture);
  // Keeps an actor canvas that nothing else holds for a later composition, up to
  // spare_canvases_limit: its pages are in memory already, so composing into it costs a copy
  // instead of a page fault per 4 KiB, which on some systems is most of a tick. Anything else is
  // let go (a large picture held nowhere else by a task, see release_dropped).
  void keep_spare(Picture picture);
  // Lets the large pictures that keep_spare did not keep go on a task; store_picture calls it, and
  // every composition ends in one.
  void release_dropped();
  // Takes in the spare canvases that tasks have made ready, and starts making more on tasks while
  // fewer than the host thread's few are in hand or on the way, so that even the first states
  // composed on a tick find memory that is in already. Game host thread only.
  void refill_spares();
  // A spare canvas (null when none is in hand); refills behind it.
  std::shared_ptr<Image> take_spare();

  // The glyph of a character code in font 0 or 1, palette reduced to 0 .. 3; cached for good.
  // Empty for a code that names no cell of the texture. Throws "font missing" when the font's file
  // is absent or shorter than 1024 bytes (a later call tries again).
  Picture glyph_picture(int font, int palette, std::int64_t code);

  // Executable tables. read_engine_u32 reads the value at a fixed engine address through the table
  // of six engine regions, 0 outside them; read_engine_string the zero-ended text at an executable
  // address (no shift). Both throw what image_offset and read_u32 throw.
  std::uint32_t read_engine_u32(std::uint32_t address) const;
  std::string read_engine_string(std::uint32_t address) const;
  // The texture number of a system picture (index 0 .. 336, sub 0 .. 255, else sub 0); 0 for none.
  std::uint32_t texture_number(std::int64_t index, std::int64_t sub) const;
  // Reads system/sysgraph.tm2 on first use; nothing for texture 0, a missing file or bad sizes.
  std::optional<SysgraphBitmap> sysgraph_bitmap(std::uint32_t texture);
  // The interface picture (index, sub), decoded once; the button pictures come back as copies with
  // their placeholder kind. A sub of 1000 or more is the blank picture of (index, sub - 1000).
  // Game host thread only. Empty when the tables lead to no texture.
  Picture system_picture(std::int64_t index, std::int64_t sub);
  // The system picture with its light lettering painted over by the panel around it; cached.
  Picture blank_picture(std::int64_t index, std::int64_t sub);

  // The body and face picture names of a character in a costume and expression; each empty when the
  // entry names none or a number lies outside its table.
  std::pair<std::string, std::string> character_picture_names(std::uint32_t character, std::uint32_t costume,
                                                              std::uint32_t expression) const;
  // The rectangles of a face picture's side file (name + "z.zb"), read once; stays valid.
  const std::vector<ZbRecord>& zb_records(const std::string& face);
  // The 1024 x 1536 picture of a body with the chosen face parts laid on it; cached by every value
  // that shapes it. Game host thread only.
  Picture compose_actor(const std::string& body, const std::string& face, int eye, int mouth, double dx,
                        double dy, int overlay_a, int overlay_b, int slide);
  // The body picture alone on a canvas at canvas offsets (ox, oy), composed once and kept among the
  // last few bodies used (or taken from a preload); empty when there is no body picture.
  Picture actor_base(const std::string& body, double ox, double oy);
  // The kept base canvas of the key ("actor base#" + body + offsets), or empty.
  Picture kept_base(std::string_view key) const;
  // Starts composing on a task every pairing of the eyes and mouths (the states an actor blinks
  // and talks through), so that compose_actor takes them ready instead of composing on the tick.
  // The states of an actor shown now (shown) go before those of actors still to come.
  void precompose_actor(const std::string& body, const std::string& face, const std::vector<int>& eyes,
                        const std::vector<int>& mouths, double dx, double dy, int overlay_a, int overlay_b, int slide,
                        bool shown);
  // Moves the states composed ahead that are ready, but the one under the key except, into the
  // cache.
  void take_in_composed(std::string_view except);
  // A transparent canvas, made once and shared.
  Picture blank_canvas();

  // Start loading pictures on background tasks; picture and compose_actor take the results.
  void preload(std::string_view name, int variant);
  bool preload_actor(std::uint32_t character, std::uint32_t costume, std::uint32_t expression);
  bool preload_body_set(bool small, int first, int second);
  // Loads a body picture ("body/..." without its "x") and composes its canvas on a task.
  void preload_body_canvas(const std::string& body);
  // The body and face pictures an actor's preload announces reach the compositions through their
  // futures, and picture() may never be asked for them: each such entry of preloads (name + "#0")
  // is noted, and once loaded moves into the cache, where the budget bounds it.
  void hand_on_preload(const std::string& name);
  void settle_handed_on_preloads();
  // Loads the pictures one after another on one task, in the given order.
  void warm(const std::vector<std::string>& names);

  // Takes ownership, gives the object the next uid and order key, and returns the uid. An object
  // already registered under that uid is destroyed.
  std::int64_t add_object(std::unique_ptr<ScreenObject> object);
  // The object under uid, or null. Not to be kept across a call that may delete objects.
  ScreenObject* find_object(std::int64_t uid) const;

  // Counts a frame and advances every object, in uid order.
  void tick_all(double frames);
  // Adds a copy of the object (drawn above it in its layer); 0 when no object has the uid.
  std::int64_t clone_object(std::int64_t uid);
  // A system picture (index 0: a plain 480 x 272 rectangle covering the screen) as a new object.
  std::int64_t create_system_object(std::int64_t index, std::int64_t sub, std::int64_t layer);
  // The background of a place; it follows the vertical screen scroll unless the place table of
  // the executable says otherwise.
  std::int64_t create_bg(std::int64_t place, std::int64_t a, std::int64_t b, std::int64_t layer);
  // A snowfall of count flakes in a box (range x, range y, base z, range z, hundredths of a unit).
  std::int64_t create_snow(double count, std::int64_t layer, const std::array<std::int64_t, 4>& box, double speed);
  // A speech balloon tinted by colour number (0 .. 11, clamped).
  std::int64_t create_balloon(std::int64_t colour, bool use_alt_frame, std::int64_t layer);
  // A glowing ball drawn additively, with two glows trailing behind it.
  std::int64_t create_light_ball(std::int64_t layer);
  // A character of font 0 or 1 (Shift-JIS code) over a second copy one unit right and down: black
  // for styles 0 .. 2, white under a dimmed glyph for 3, none for other styles. The position and
  // zoom are set at once.
  std::int64_t create_char(int font, std::int64_t code, std::int32_t style, std::int64_t layer, double x, double y,
                           double zoom_x, double zoom_y);
  // A 134-unit square window with a back and a main picture, the actors hidden under it drawn
  // inside it, clipped, and a frame on top.
  std::int64_t create_cut_in(std::int64_t layer);
  // The six frame values of a cut-in window: the light of its own picture (red, green, blue), then
  // that of its back picture. False, and nothing changed, for any other kind of object.
  static bool set_cut_in_frame(ScreenObject& object, const std::array<double, 6>& values);
  // A new code for a shown character: its glyph in its style's palette (3 read as 0) and its name;
  // a character object's second glyph, when it has one, from palette 3 for styles below 3, else 0.
  void set_char_code(ScreenObject& object, std::int64_t code);
  // The map screen's clock of system pictures 169 to 171; set_clock_time turns its hands to an hour
  // 0 .. 13 over frames (other hours and other objects are left alone) and loads the executable's
  // daylight and face tables on first use.
  std::int64_t create_clock(std::int64_t layer);
  void set_clock_time(std::int64_t uid, std::int64_t hour, double frames);
  // The node map's navigator (system picture 194). A painted cell shows from the next tick on; a
  // navigator without its picture, another object or a negative cell ignores painting.
  std::int64_t create_navi(std::int64_t layer);
  void paint_navi_cell(std::int64_t uid, std::int64_t cell, std::int64_t colour);
  // The event picture "epi/e<event in hex>_<number><letter>0"; it talks when a stand picture exists.
  std::int64_t create_event_picture(std::int64_t event, std::int64_t number, std::int64_t letter, std::int64_t layer);
  // Every object in drawing order (layer, then order key), one line each.
  std::string dump_objects() const;
  // Appends every object's draw items in uid order.
  void emit_all(DrawList& list) const;

  // The renderer's side (ksn_render): this tick's objects as a sorted draw list, and that list
  // drawn in software as 960 x 544 RGB bytes, or written as a PNG screenshot.
  std::shared_ptr<Scene> build_scene();
  std::vector<std::uint8_t> render_frame();
  void save_screenshot(std::string_view path);

  // Fields in the order in which they are built. The tasks behind warm_task, preloads and
  // canvas_preloads read the archive fields; the destructor waits for them first.
  std::function<int(int)> lip_sync_hook;                      // mouth value of a voice device
  std::function<Picture(int, double)> button_picture_hook;   // (kind, sign) -> pad's picture
  ExecutableImage executable;
  std::string archive_path;
  CpkIndex archive_index;
  std::map<std::int64_t, std::unique_ptr<ScreenObject>> objects;
  std::int64_t next_uid = 1;
  std::int64_t sequence = 0;
  std::map<std::string, Picture, std::less<>> cache;
  std::deque<std::string> big_keys;
  std::uint64_t big_bytes = 0;
  std::vector<std::shared_ptr<Image>> spare_canvases;  // see keep_spare
  std::vector<Picture> released;                       // see release_dropped
  // The bodies' base canvases (see actor_base), the one used last first. They stay out of the
  // cache: its oldest-first order would drop the base of a character still on screen, and
  // composing that again from the body picture costs the host thread several ticks.
  std::vector<std::pair<std::string, Picture>> actor_bases;
  // Large pictures the cache dropped while something still showed them: a later composition of
  // the same key takes the picture back instead of composing it again (see compose_actor).
  std::map<std::string, std::weak_ptr<const Image>, std::less<>> dropped_in_use;
  std::vector<std::future<std::shared_ptr<Image>>> spare_refills;  // see refill_spares
  // States composed ahead whose task the host thread overtook: their canvases become spares.
  std::vector<std::shared_future<Picture>> overtaken;
  std::map<std::string, std::vector<ZbRecord>, std::less<>> zb_cache;
  Bytes sysgraph;
  std::vector<std::string> slow_pictures;
  std::function<void(const std::vector<std::string>&)> warm_list_hook;
  std::map<std::string, std::shared_future<Picture>, std::less<>> preloads;
  std::vector<std::string> handed_on;  // see hand_on_preload
  std::atomic<bool> closing{false};
  std::future<void> warm_task;
  std::map<std::string, std::shared_future<Picture>, std::less<>> canvas_preloads;
  Picture blank_actor_canvas;
  // A state composed ahead: its result, and a flag that its task or the host thread sets to take
  // the composition on (the host composes one whose task has not begun, instead of waiting).
  struct PendingState {
    std::shared_future<Picture> result;
    std::shared_ptr<std::atomic<bool>> begun;
  };
  std::map<std::string, PendingState, std::less<>> actor_preloads;
  std::array<FontRecord, 2> fonts;
  bool smooth = false;
  std::int64_t hidden_owner = 0;
  Picture hidden_picture;
  std::array<double, 7> highlight{0, 0, 0, 1, 1, 1, 0};  // x0, x1, height, r, g, b, alpha
  std::int64_t frame_counter = 0;
  // Runs the preload and warm-up tasks; the destructor waits for all of them before any member goes.
  TaskRunner tasks;
  // The compositions started ahead: a few at a time, in order (see TaskQueue).
  TaskQueue composer{tasks, composer_width};
};

// Actors are made here and driven through their own class (graphics/object_kinds.hpp). A new
// actor has layer, no picture, a 1024 x 1536 source rectangle and scroll weight 1; it is not yet
// in the engine: give it a character or a body set, then hand it to Graphics::add_object.
struct ActorObject;
std::unique_ptr<ActorObject> make_actor_object(Graphics& graphics, std::int64_t layer);
// The actor behind an object, or null for every other kind.
ActorObject* as_actor(ScreenObject* object);

}  // namespace ksn
