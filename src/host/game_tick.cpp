/*
 * Does the host's work for each tick of the script machine: animation, sound, pads, mouse, the
 * frame's scene and the wait for the next deadline. game_tick runs these steps in order, while
 * read_input_bits, pump_audio and rumble_request are called from the machine's own hooks and meet
 * it through HostState. What must last from one tick to the next is kept in TickContext. One-time
 * requests are taken with exchange, so that one request is served once. The scene a tick stores is
 * the one the next tick's mouse code aims at.
 */
#include "host/game_tick.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>

#include "data/text_path.hpp"
#include "graphics/graphics.hpp"
#include "host/screenshots.hpp"
#include "render/display_values.hpp"
#include "render/layout_ui.hpp"
#include "render/software_renderer.hpp"
#include "render/viewport.hpp"

namespace ksn {

namespace {

using std::chrono::duration;
using std::chrono::duration_cast;

double ms_between(HostTime a, HostTime b) { return duration<double, std::milli>(b - a).count(); }

// Mixes one block; under no_audio (or at the gate) it is dropped, else pushed.
void mix_block(TickContext& c, bool push) {
  // Two samples are needed per frame, so the buffer holds twice the frame count.
  c.mix_buffer.resize(2 * frames_per_tick);
  c.sound->mix(c.mix_buffer.data(), frames_per_tick);
  if (push) c.sound->push_samples(c.mix_buffer.data(), c.mix_buffer.size());
}

// Blocks that pump_audio mixed early are paid back here: while the queue is at or above the
// cushion, one banked mix stands in for this tick's. With 3 banked and a full queue, the next
// three ticks mix nothing. Otherwise one block is mixed, then up to 4 more until the cushion is
// reached, so a tick mixes 5 at most.
void feed_sound(TickContext& c) {
  HostState& s = *c.state;
  if (s.banked_mixes.load() > 0 && c.sound->queued_samples() >= c.sound->cushion()) {
    s.banked_mixes.fetch_sub(1);
    return;
  }
  mix_block(c, !c.no_audio);
  if (c.no_audio) return;
  for (int i = 0; i < 4; ++i) {
    if (c.sound->queued_samples() >= c.sound->cushion()) break;
    mix_block(c, true);
  }
}

// A path that cannot be opened is passed over silently: these files are diagnostics and must not
// stop the game.
void write_text_file(const std::string& path, const std::string& text) {
  std::ofstream out(path_from_text(path));
  if (out) out << text;
}

// The latched click is left alone: the window procedure drops it itself wherever it asks for this
// (focus or capture lost), and a click that lands after the tick took that request is a new one.
void forget_mouse(TickContext& c, VM& vm) {
  HostState& s = *c.state;
  vm.touch.down = false;
  vm.touch.dragging = false;
  vm.touch.drag_id = 0;
  vm.touch.finished_drag_id = 0;
  vm.touch.tap_tick = -100;
  c.mouse->reset_pointer_state();
  c.mouse->reset_menu_state();
  if (c.graphics) {
    c.graphics->hidden_owner = 0;
    c.graphics->hidden_picture = nullptr;
  }
  s.mouse_pad_bits = 0;
  // A button found down at the next drive_mouse therefore counts as a new press.
  c.prev_button_down = false;
}

// Needs a rect with positive width and height, since both are divisors; game_tick calls
// forget_mouse otherwise.
void drive_mouse(TickContext& c, VM& vm, const PixelRect& rect) {
  HostState& s = *c.state;
  Scene pointer_list;
  double scale = 1, ox = 0, oy = 0;
  if (c.last_scene) {
    // The pointer is matched against the previous tick's scene, as this tick's is not built until
    // after the mouse step.
    pointer_list = pointer_draw_list(*c.last_scene);
    scale = pointer_list.ui_scale > 0 ? pointer_list.ui_scale : 1.0;
    ox = pointer_list.ui_origin_x;
    oy = pointer_list.ui_origin_y;
  }
  const int px = s.pointer_x.load(), py = s.pointer_y.load();
  PointerInput in;
  // Turns window pixels into game units with 0 in the middle of the picture. With rect.x 100 and
  // width 960, px 340 gives 240 / 960 - 0.5 = -0.25 of the frame width, then divided by
  // view_scale.
  in.x = ((px - rect.x) / static_cast<double>(rect.width) - 0.5) * frame_width / view_scale;
  in.y = ((py - rect.y) / static_cast<double>(rect.height) - 0.5) * frame_height / view_scale;
  // Undoes the interface scaling about its origin for the touch state: with scale 2 and origin 10,
  // 30 becomes (30 - 10) / 2 + 10 = 20. The menu and pad code below gets the unscaled in.x and
  // in.y instead.
  const double tx = (in.x - ox) / scale + ox;
  const double ty = (in.y - oy) / scale + oy;
  const bool down = take_pointer_down(s);
  update_touch(vm.touch, tx, ty, down, vm.tick);

  const bool pressed = down && !c.prev_button_down;
  // Updated even when the pointer is outside, so a button held while moving into the picture is
  // not taken for a new press.
  c.prev_button_down = down;
  in.inside = s.pointer_known.load() && rect.x <= px && px < rect.x + rect.width && rect.y <= py &&
              py < rect.y + rect.height;
  in.down = down;
  in.pressed = pressed && in.inside;
  // With no scene yet there is nothing to point at. A right click or wheel steps stay stored for a
  // later tick.
  if (!c.last_scene) return;

  PointerPictures pictures;
  if (c.graphics) {
    // The position in this list is the index pointer_to_pad receives, and entry 0 also serves as
    // the cursor picture and the hidden picture, so the order matters.
    static constexpr std::array<std::pair<int, int>, 10> numbers{
        {{20, 0}, {47, 0}, {33, 0}, {25, 0}, {28, 0}, {29, 0}, {30, 0}, {31, 0}, {7, 0}, {62, 2}}};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      pictures[i] = c.graphics->system_picture(numbers[i].first, numbers[i].second);
    }
  }
  if (pictures[0] && c.mouse->store_cursor_picture(*pictures[0])) c.window->post(WindowMessage::rebuild_cursor);
  // The exchange comes first in the condition, so a right click outside the picture is used up
  // rather than acted on later.
  in.right = s.right_click.exchange(false) && in.inside;
  in.wheel = s.wheel_steps.exchange(0);

  std::uint32_t bits = 0;
  // A menu has priority: when it takes the pointer, the pointer's own mode is reset and
  // pointer_to_pad is not asked.
  if (c.mouse->drive_menu(vm, pointer_list, in, bits)) {
    c.mouse->reset_pointer_state();
    s.mouse_pad_bits = bits;
    s.mouse_in_menu = true;
    if (c.graphics) {
      // The highlight follows the mouse just while the mouse is the active device; after key or
      // pad input nothing is hidden and the highlight is reset.
      if (s.mouse_active.load()) {
        const MenuHighlight h = c.mouse->highlight();
        c.graphics->hidden_owner = h.owner;
        c.graphics->highlight = h.bar;
        c.graphics->hidden_picture = pictures[0];
      } else {
        c.graphics->hidden_owner = 0;
        c.graphics->highlight = {0, 0, 0, 1, 1, 1, 0};
        c.graphics->hidden_picture = nullptr;
      }
    }
    return;
  }
  if (c.graphics) {
    c.graphics->hidden_owner = 0;
    c.graphics->hidden_picture = nullptr;
  }
  // Replaces the bits of the last tick, so what a menu set there does not linger once it is gone.
  s.mouse_pad_bits = c.mouse->pointer_to_pad(pointer_list, pictures, in);
  s.mouse_in_menu = c.mouse->pointer_mode() != '-';
}

void profile_tick(TickContext& c, VM& vm, double frame_ms, HostTime t0, HostTime t1, HostTime t2, HostTime t3,
                  HostTime t4) {
  const HostTime now = c.clock->now();
  if (frame_ms > 30) {
    std::fprintf(stderr, "SLOWFRAME %lld %.1f ms: step %.1f sound %.1f pads %.1f total-in-tick %.1f\n",
                 static_cast<long long>(vm.tick), frame_ms, ms_between(t0, t1), ms_between(t1, t2),
                 ms_between(t3, t4), ms_between(t0, now));
  }
  const std::int64_t n = vm.steps - c.steps_at_last_row;
  if (vm.profiling) {
    std::vector<std::pair<std::int64_t, std::string>> hot;
    for (auto& [name, cls] : vm.classes) {
      for (int side = 0; side < 2; ++side) {
        MethodTable& table = side == 0 ? cls->class_methods : cls->instance_methods;
        for (auto& [key, entry] : table) {
          Method* m = entry.method.get();
          // A table entry owned by another class is skipped here, so that a method is counted
          // under its owner alone.
          if (!m || m->owner != cls.get() || m->executed == 0) continue;
          if (n > 100000) hot.emplace_back(m->executed, cls->name + (side == 0 ? "." : "#") + m->name);
          // Reset whether or not the tick was heavy, so that a count covers the steps since the
          // previous profiled tick.
          m->executed = 0;
        }
      }
    }
    std::stable_sort(hot.begin(), hot.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < hot.size() && i < 6; ++i) {
      std::fprintf(stderr, "HOTFRAME %lld %llu %s\n", static_cast<long long>(vm.tick),
                   static_cast<unsigned long long>(hot[i].first), hot[i].second.c_str());
    }
  }
  c.profile_rows.push_back({static_cast<float>(frame_ms), static_cast<float>(vm.tick), static_cast<float>(n)});
  c.steps_at_last_row = vm.steps;
  // The whole file is rewritten after each 600 rows, about 10 s at 60 ticks a second; rows after
  // the last multiple are not in it.
  if (c.profile_rows.size() % 600 == 0) {
    std::string text;
    char line[96];
    for (const auto& row : c.profile_rows) {
      std::snprintf(line, sizeof line, "%d,%.2f,0,0,0,%d\n", static_cast<int>(row[1]), row[0], static_cast<int>(row[2]));
      text += line;
    }
    write_text_file(c.debug_folder + "/profile.csv", text);
  }
}

void pace(TickContext& c) {
  // Holding Tab in the front window lets the game run unpaced. The deadline moves along, so no
  // wait has built up when the key is released.
  if (c.window->tab_held_in_front()) {
    c.deadline = c.clock->now();
    return;
  }
  const HostTime period = std::chrono::microseconds(c.period_us);
  // Counted from the old deadline rather than from now, so a slightly late tick is made up by
  // shorter waits. With a period of 16,667 µs, 50 ms of delay is caught up, while 100 ms is beyond
  // the limit of about 83 ms and restarts the count.
  c.deadline += period;
  const HostTime t = c.clock->now();
  c.clock->wait_until(c.deadline);
  // Far behind (a long load, a stop in a debugger): start afresh rather than rush to catch up.
  if (t - c.deadline > 5 * period) c.deadline = c.clock->now();
}

}  // namespace

void restart_pacing(TickContext& c) {
  const HostTime now = c.clock->now();
  c.deadline = now;
  c.last_tick_time = now;
  c.window_start = now;
}

std::uint32_t read_input_bits(HostState& state, const std::vector<ScriptedPress>& presses) {
  const std::uint32_t keys = take_keys(state);
  // Taking the keys clears the taps, so they are noted here for game_tick, which must still see
  // them to switch away from the mouse.
  state.key_taps_taken |= keys;
  std::uint32_t bits = keys | state.pad_bits.load() | state.mouse_pad_bits.load();
  const std::int64_t tick = state.published_tick.load();
  for (const ScriptedPress& p : presses) {
    // Both ends count: a press from tick 10 to 12 is held for three ticks.
    if (p.first_tick <= tick && tick <= p.last_tick) bits |= p.bits;
  }
  return bits;
}

void pump_audio(HostState& state, SoundSide& sound, std::vector<std::int16_t>& buffer) {
  // Does nothing behind the splash or once enough is queued, so it can be called often during long
  // script work.
  if (state.audio_hold.load() || sound.queued_samples() >= keepalive_queue_limit) return;
  buffer.resize(2 * frames_per_tick);
  sound.mix(buffer.data(), frames_per_tick);
  sound.push_samples(buffer.data(), buffer.size());
  // Noted so that feed_sound can leave out a later tick's block; otherwise the sound would run
  // ahead of the game.
  state.banked_mixes.fetch_add(1);
}

void rumble_request(PadSide& pads, double strength, bool on) {
  // Requests to switch off are dropped; the pads hear of on requests, with the same 250 each time.
  if (on) pads.rumble(strength, 250);
}

// Sorts a press into a drag or a tap. Moving more than 6.0 from the press point starts a drag,
// which lasts until release even if the pointer returns: (3, 4) is 5 and no drag, (5, 4) is about
// 6.4 and is one. Release without a drag is a tap within 40 ticks: pressed at tick 100, release at
// 140 is a tap, at 141 neither.
void update_touch(TouchState& touch, double x, double y, bool down, std::int64_t tick) {
  if (down) {
    if (!touch.down) {
      touch.press_x = x;
      touch.press_y = y;
      touch.press_tick = tick;
    }
    if (!touch.dragging && std::hypot(x - touch.press_x, y - touch.press_y) > 6.0) {
      touch.dragging = true;
      touch.drag_id = touch.drag_counter++;
      touch.finished_drag_id = 0;
    }
    touch.x = x;
    touch.y = y;
  } else if (touch.down) {
    if (touch.dragging) {
      touch.dragging = false;
      touch.finished_drag_id = touch.drag_id;
    } else if (tick - touch.press_tick <= 40) {
      touch.tap_tick = tick;
      touch.tap_x = x;
      touch.tap_y = y;
    }
    touch.x = x;
    touch.y = y;
  }
  // Written last, because the branches above compare against the previous state to find press and
  // release.
  touch.down = down;
}

std::string thread_dump(const VM& vm) {
  std::string text;
  char line[64];
  std::snprintf(line, sizeof line, "tick %lld\n", static_cast<long long>(vm.tick));
  text += line;
  // Starts at 0 for short logs, as the unsigned subtraction would wrap below 40 entries.
  const std::size_t first = vm.print_log.size() > 40 ? vm.print_log.size() - 40 : 0;
  for (std::size_t i = first; i < vm.print_log.size(); ++i) text += "out: " + vm.print_log[i] + "\n";
  for (const auto& t : vm.threads) {
    if (t->frames.empty()) continue;
    std::snprintf(line, sizeof line, " (wake at %lld):\n", static_cast<long long>(t->wake_tick));
    text += "thread " + t->name + line;
    int shown = 0;
    // Goes from the back of the frame list and stops after 12, which keeps deep recursion from
    // flooding the dump.
    for (auto f = t->frames.rbegin(); f != t->frames.rend() && shown < 12; ++f, ++shown) {
      const Method* m = f->method;
      const std::string owner = m && m->owner ? m->owner->name : std::string("?");
      text += "    at " + owner + "." + (m ? m->name : std::string("?")) + " (instruction " + std::to_string(f->pc) +
              ")\n";
    }
  }
  return text;
}

void game_tick(TickContext& c, VM& vm) {
  HostState& s = *c.state;

  // 1. The F8 settings window holds the game; its time is not caught up afterwards.
  if (s.settings_open.load()) {
    while (s.settings_open.load() && !s.quit_flag.load()) c.clock->sleep_for(std::chrono::milliseconds(16));
    c.deadline = c.last_tick_time = c.clock->now();
  }

  // 2. Behind the splash the first ticks run unpaced and draw nothing.
  if (!c.started) {
    if (s.quit_flag.load()) {
      vm.budget = 0;
      return;
    }
    // Animation and mixing go on up to the gate, with the sound dropped, but input, scene and
    // pacing are left out, so these ticks pass as fast as the scripts run.
    if (vm.tick < c.start_gate) {
      if (c.graphics) c.graphics->tick_all(1);
      mix_block(c, false);
      return;
    }
    // Does not return until the fade is over or quit is set, so the game stands still at the gate
    // meanwhile.
    if (c.splash_fade) c.splash_fade();
    c.started = true;
    s.audio_hold = false;
    // The title's rate, too, starts with the game's first tick, not with the splash.
    restart_pacing(c);
  }

  // 3. and 4. The engine's animation, then the sound.
  const HostTime t0 = c.clock->now();
  if (c.graphics) c.graphics->tick_all(1);
  const HostTime t1 = c.clock->now();
  feed_sound(c);
  const HostTime t2 = c.clock->now();

  // 5. and 6. F9 and F10.
  if (s.shot_request.exchange(false)) {
    const std::string path = c.debug_folder + "/shot.png";
    if (c.graphics) {
      take_screenshot(c, vm, path);
      write_text_file(path + ".txt", c.graphics->dump_objects());
    }
  }
  if (s.dump_request.exchange(false)) write_text_file(c.debug_folder + "/threads.txt", thread_dump(vm));

  // 7. The pads.
  const HostTime t3 = c.clock->now();
  std::array<int, 4> sticks{};
  const std::uint32_t pad = c.pads->poll(sticks);
  s.pad_bits = pad;
  for (std::size_t i = 0; i < 4; ++i) s.pad_sticks[i] = sticks[i];
  const HostTime t4 = c.clock->now();

  // 8. The picture's place in the window.
  const PixelRect rect = viewport_rect(s.client_width.load(), s.client_height.load(), aspect_mode.load());

  // 9. New keyboard or pad input takes over from the mouse.
  const std::uint32_t buttons = s.key_bits.load() | s.key_taps_taken.exchange(0) | pad;
  // Keeps just the bits that were not set last tick: 0110 after 0101 leaves 0010. A held key
  // therefore does not take control back from the mouse again and again.
  const std::uint32_t fresh = buttons & ~c.previous_buttons;
  if (fresh != 0) {
    c.mouse->reset_pointer_state();
    c.mouse->reset_menu_state();
    s.mouse_active = false;
    if (fresh & pad) c.window->post(WindowMessage::hide_cursor);
  }
  c.previous_buttons = buttons;

  // 10. The mouse.
  if (s.pointer_reset.exchange(false) || rect.width <= 0 || rect.height <= 0) {
    forget_mouse(c, vm);
  } else {
    drive_mouse(c, vm, rect);
  }

  // 11. and 12. Sticks and the input log.
  for (std::size_t i = 0; i < 4; ++i) vm.analog[i] = sticks[i];
  if (c.input_log && buttons != c.last_logged_input) {
    std::fprintf(stderr, "input %lld %d\n", static_cast<long long>(vm.tick), static_cast<int>(buttons));
    std::fflush(stderr);
  }
  c.last_logged_input = buttons;

  // 13. The program is ending: the machine stops at its next instruction.
  if (s.quit_flag.load()) {
    // Comes after the input steps but before the scene, so no further frame is published once quit
    // is set.
    vm.budget = 0;
    return;
  }

  // 14. and 15. The frame's scene.
  const HostTime now = c.clock->now();
  // Measured between the same point of two ticks, so it includes script time and the pacing wait.
  const double frame_ms = ms_between(c.last_tick_time, now);
  c.last_tick_time = now;
  c.worst_in_window = std::max(c.worst_in_window, frame_ms);
  if (c.graphics) {
    std::shared_ptr<Scene> scene = c.graphics->build_scene();
    // Stored before the move below, which leaves the local pointer empty.
    c.last_scene = scene;
    publish_scene(s, std::move(scene));
  }
  s.published_tick = vm.tick;
  s.underrun_tick = vm.tick;

  // 16. and 17. Diagnostics and statistics.
  if (c.profile_frames) profile_tick(c, vm, frame_ms, t0, t1, t2, t3, t4);
  // Averages over 60 ticks: if they took 1.2 s, the rate shown is 50. The worst time starts afresh
  // per window, while worst_frame_ms keeps the largest seen so far.
  if (++c.ticks_in_window >= 60) {
    const HostTime end = c.clock->now();
    const double seconds = duration<double>(end - c.window_start).count();
    if (seconds > 0) s.game_fps = 60.0 / seconds;
    s.worst_frame_ms = std::max(s.worst_frame_ms.load(), c.worst_in_window);
    c.window_start = end;
    c.ticks_in_window = 0;
    c.worst_in_window = 0;
  }

  // 18. The 60 Hz deadline.
  pace(c);
}

}  // namespace ksn
