/*
 * Drives one game from its splash to its final report on the calling thread. run_game fills in
 * missing services, builds the machine, graphics and sound, and joins them through hooks and a
 * TickContext that live in its own frame, so the hooks must not run after that frame's try block
 * ends. The splash goes out through the same published-scene slot as the game's frames, and the
 * first ticks run behind it until the fade is called. A std::exception before the first tick
 * becomes a failed start; a later one, or a fatal text from the machine, becomes a script error
 * that may move saves aside.
 */
#include "host/game_host.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "graphics/graphics.hpp"
#include "graphics/natives/install_graphics.hpp"
#include "host/crash_report.hpp"
#include "host/game_tick.hpp"
#include "host/host_platform.hpp"
#include "host/sampler.hpp"
#include "host/screenshots.hpp"
#include "vm/sources.hpp"

namespace ksn {

namespace {

bool env_set(std::string_view name) { return env_value(name).has_value(); }

// Answers false for the held Tab key, so the tick's pacing stays on when there is no window.
class NoWindow final : public WindowSide {
 public:
  void post(WindowMessage) override {}
  bool tab_held_in_front() override { return false; }
};

// Scenes are still published to the state under this side; it just starts nothing that would show
// them.
class NoPresent final : public PresentSide {
 public:
  void start(std::shared_ptr<HostState>) override {}
};

// The limit counts bytes, not characters: 1500 on a 200-byte text returns all 200.
std::string first_bytes(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

// Clears live_vm when the machine is about to go, also while an exception leaves run_game.
struct LiveVmGuard {
  ~LiveVmGuard() { live_vm.exchange(nullptr); }
};

// The option wins over the environment, and the environment over the default. An environment value
// that is set but empty counts as not given. The machine's save_dir must be filled in before the
// call.
std::string save_folder_of(const VM& vm) {
  if (!vm.save_dir.empty()) return vm.save_dir;
  if (const auto dir = env_value("KSN_SAVE_DIR"); dir && !dir->empty()) return *dir;
  return default_save_folder();
}

// The script-error path: saves aside when the save readers failed, the report, the message.
GameReport report_script_error(const std::string& fatal, const std::string& save_folder) {
  GameReport report;
  report.end = GameEnd::script_error;
  report.error = fatal;
  // Other script errors leave the save files where they are.
  if (error_from_save_readers(fatal)) {
    // The move comes before the report and the message are put together, because both name the
    // folder it returns.
    report.saves_moved_to = move_saves_aside(save_folder, static_cast<long long>(std::time(nullptr)));
  }
  std::string text = "A script stopped the game: " + first_bytes(fatal, 1500);
  if (!report.saves_moved_to.empty()) text += "\nThe save files were moved to " + report.saves_moved_to;
  report.report_path = write_crash_report(text);
  const std::string message =
      report.saves_moved_to.empty()
          ? translate_format("The game stopped because of an error in its scripts:\n{0}", {first_bytes(fatal, 500)})
          : translate_format(
                "The game could not read its save data and stopped:\n{0}\n\nThe save files were moved to:\n{1}\n\n"
                "The next start is a clean one; copy the files back if you want to try them again.",
                {first_bytes(fatal, 300), report.saves_moved_to});
  show_crash_report(message, report.report_path);
  return report;
}

GameReport report_failed_start(const std::string& what) {
  GameReport report;
  report.end = GameEnd::failed_start;
  report.error = what;
  // Quietly, as in a crash: the failed start's own box says whether the launcher opens next time,
  // and a settings box before it would only say the same in other words.
  const bool launcher_stored = config_set_quietly("launcher", "");
  report.report_path = write_crash_report("The game could not start: " + what);
  const std::string shown = first_bytes(what, 400);
  // The advice depends on whether the launcher setting could be stored: if not, the next start
  // will not open the launcher by itself, so the text tells the player to hold Shift.
  show_crash_report(launcher_stored
                        ? translate_format("The game could not start:\n{0}\n\nThe copy of the game may be damaged or "
                                           "incomplete. The launcher opens the next time you start the program: "
                                           "choose the game's folder again, or copy the game's files again.",
                                           {shown})
                        : translate_format("The game could not start:\n{0}\n\nThe copy of the game may be damaged or "
                                           "incomplete. To open the launcher, hold Shift while the program starts: "
                                           "choose the game's folder again, or copy the game's files again.",
                                           {shown}),
                    report.report_path);
  return report;
}

}  // namespace

// After this call the pointers and the sound factory can be used without a null check, which
// run_game relies on. save_dir_option is left as given, and empty there lets save_folder_of look
// further.
HostServices complete_services(HostServices s) {
  if (!s.state) s.state = std::make_shared<HostState>();
  if (!s.clock) s.clock = steady_host_clock();
  if (!s.window) s.window = std::make_shared<NoWindow>();
  if (!s.present) s.present = std::make_shared<NoPresent>();
  if (!s.make_sound) s.make_sound = [](const std::string&) { return std::make_shared<SoundSide>(); };
  if (!s.pads) s.pads = sdl_pad_side();
  if (!s.mouse) s.mouse = std::make_shared<MouseSupport>();
  if (!s.buttons) s.buttons = std::make_shared<ButtonPictures>();
  return s;
}

void publish_splash(HostState& state, const Picture& picture, double alpha) {
  auto scene = std::make_shared<Scene>();
  DrawItem item;
  item.picture = picture;
  // A null picture gives a 0 by 0 source area; the scene is published all the same.
  item.src_w = picture ? picture->width : 0;
  item.src_h = picture ? picture->height : 0;
  item.alpha = alpha;
  scene->items.push_back(std::move(item));
  publish_scene(state, std::move(scene));
}

bool take_splash_input(HostState& state, PadSide& pads) {
  std::array<int, 4> sticks{};
  // Every source is read and every latch taken, whichever is active: a click latched while a key
  // is held must not wait for the game's first tick.
  const bool keys = take_keys(state) != 0;
  // The stick positions go into a local array and are dropped: just the bits that poll returns
  // count as pad input here.
  const bool pad = pads.poll(sticks) != 0;
  const bool mouse_pad = state.mouse_pad_bits.load() != 0;
  const bool pointer = take_pointer_down(state);
  return keys || pad || mouse_pad || pointer;
}

// The first input after 0.8 s is kept and later ones change nothing. A key tapped and released at
// 0.5 s is ignored, while one still held at the first look after 0.8 s counts.
void SplashTiming::see(double t, bool input) {
  if (first_input < 0 && t > 0.8 && input) first_input = t;
}

// Input at 2.0 s ends the splash at 2.3 s; input at 3.9 s would give 4.2 s and is capped at 4.0.
double SplashTiming::end() const { return first_input >= 0 ? std::min(first_input + 0.3, 4.0) : 4.0; }

// The fade is a straight line down to 0 at end(), over the last 0.5 s without input or 0.3 s after
// one. Without input the alpha stays 1 until 3.5 s and is (4.0 - 3.75) / 0.5 = 0.5 at 3.75 s. Past
// end() it would turn negative, so fade_splash checks the time first.
double SplashTiming::alpha(double t) const {
  const double d = first_input >= 0 ? 0.3 : 0.5;
  return std::min((end() - t) / d, 1.0);
}

void fade_splash(HostState& state, HostClock& clock, HostTime start, const Picture& picture,
                 const std::function<bool()>& input) {
  SplashTiming timing;
  for (;;) {
    // Time counts from the start of run_game, not from this call. If loading took more than 4 s,
    // the loop returns on its first pass without publishing anything.
    const double t = std::chrono::duration<double>(clock.now() - start).count();
    // Input is looked at before the end test, since it can bring the end nearer, and its latches
    // are taken on the last pass too.
    timing.see(t, input());
    if (state.quit_flag.load() || t >= timing.end()) return;
    publish_splash(state, picture, timing.alpha(t));
    clock.sleep_for(std::chrono::milliseconds(16));
  }
}

// A file that cannot be opened gives an empty list, because the first getline already fails.
std::vector<std::string> read_warm_list(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream in(path_from_text(path));
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!line.empty() && names.size() < 12) names.push_back(line);
  }
  return names;
}

void write_warm_list(const std::string& path, const std::vector<std::string>& slow,
                     const std::vector<std::string>& start_list) {
  // Slow names come first so that the cut to 12 falls on the old list. With 5 slow names and 12
  // old ones, 2 of them shared, the list grows to 15 and loses its last 3 old names.
  std::vector<std::string> names = slow;
  for (const std::string& name : start_list) {
    if (std::find(slow.begin(), slow.end(), name) == slow.end()) names.push_back(name);
  }
  if (names.size() > 12) names.resize(12);
  std::ofstream out(path_from_text(path), std::ios::trunc);
  for (const std::string& name : names) out << name << '\n';
}

// Both kinds of slash are searched for, so Windows paths split as well. run_game neither reads nor
// writes a list when the result is empty.
std::string warm_list_path() {
  const std::string config = config_file_path();
  const std::size_t slash = config.find_last_of("/\\");
  if (config.empty() || slash == std::string::npos) return {};
  return config.substr(0, slash) + "/warm.txt";
}

bool error_from_save_readers(const std::string& fatal_text) {
  // Only the frames of the trace count ("\n    at Class.method (instruction n)"): a message or a
  // printed text that names these methods says nothing about where the error came from.
  static constexpr std::string_view frame_mark = "\n    at ";
  for (std::size_t at = fatal_text.find(frame_mark); at != std::string::npos;
       at = fatal_text.find(frame_mark, at + 1)) {
    const std::size_t start = at + frame_mark.size();
    // The method name ends at the first space or line break, so "\n    at GameParam.restore
    // (instruction 12)" yields "GameParam.restore". If neither follows, both searches return npos
    // and the rest of the text is taken.
    const std::size_t end = std::min(fatal_text.find(' ', start), fatal_text.find('\n', start));
    const std::string_view frame = std::string_view(fatal_text).substr(start, end - start);
    // The dot in the prefix keeps out classes whose names merely begin with MemoryCardCheck.
    if (frame == "GameParam.restore" || frame == "ShioriData.restore" || frame.starts_with("MemoryCardCheck.")) {
      return true;
    }
  }
  return false;
}

std::string move_saves_aside(const std::string& save_folder, long long seconds) {
  namespace fs = std::filesystem;
  const fs::path folder = path_from_text(save_folder);
  const fs::path destination = folder / path_from_text("unreadable-" + std::to_string(seconds));
  std::string moved_to;
  std::error_code ec;
  // The error_code forms are used throughout, so file system errors do not throw while a crash is
  // being reported. A missing folder sets ec, the loop does not run and the result is empty.
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const fs::path name = it->path().filename();
    if (!text_from_path(name).starts_with("vita_")) continue;
    std::error_code ignored;
    // The folder is created when the first matching file turns up, so a save folder without such
    // files gets no empty subfolder. Later calls find it there and do nothing.
    fs::create_directories(destination, ignored);
    std::error_code rename_ec;
    // A file that cannot be renamed stays in place and the loop goes on; the result names the
    // destination once one rename has worked.
    fs::rename(it->path(), destination / name, rename_ec);
    if (!rename_ec) moved_to = text_from_path(destination);
  }
  return moved_to;
}

GameReport run_game(const std::string& game_folder, HostServices services) {
  const HostServices s = complete_services(std::move(services));
  HostState& state = *s.state;

  // 1. to 4. The clock of the start, the splash, the present side, the program's scripts.
  game_start_tick = system_tick_ms();
  prepare_host_thread();
  // Taken before the splash is loaded, so that loading time counts towards the 4 s of the splash.
  const HostTime start_time = s.clock->now();
  Picture splash;
  if (!env_set("KSN_NO_SPLASH") && config_get("splash") != "off") {
    const std::string path = splash_path();
    if (!path.empty()) splash = s.buttons->load_png_image(path);
  }
  // Published before the present side starts, so that the splash is already in the slot when it
  // first looks.
  if (splash) publish_splash(state, splash, 1.0);
  const bool smooth_software = !env_set("KSN_NO_SMOOTH");
  state.smooth_software = smooth_software;
  s.present->start(s.state);

  GameReport report;
  // Declared outside the try block, like save_folder, because the catch needs both after the
  // block's locals are gone.
  bool mid_game = false;
  std::string save_folder;
  try {
    port_script_folder = script_folder();
    if (env_set("KSN_TEST_STARTFAIL")) throw std::runtime_error("test: the game's data could not be read");

    // 6. to 8. The script machine and the graphics engine. The guard clears live_vm before the
    // machine goes, however the body is left; the engines go first.
    auto vm = std::make_unique<VM>(game_folder);
    live_vm = vm.get();
    LiveVmGuard live_guard;
    vm->save_dir = s.save_dir_option;
    // Scripts get no practical step limit; game_tick sets the budget to 0 when the machine has to
    // stop.
    vm->budget = std::numeric_limits<std::int64_t>::max();
    // Worked out early, so that an error in a later tick knows which folder to move saves from.
    save_folder = save_folder_of(*vm);
    if (env_set("KSN_PROFILE_PRIMS")) {
      vm->profiling = true;
      // A missing log folder keeps the error stream where it was.
      redirect_stderr_to("build/slowprim.log");
    }
    std::shared_ptr<Graphics> graphics = install_graphics(*vm);

    // 9. and 10. Button pictures and the warm-up list.
    if (s.buttons->load_skins(skins_folder())) {
      graphics->button_picture_hook = [buttons = s.buttons](int kind, double x) {
        return buttons->button_picture(kind, x);
      };
    }
    const std::string warm_path = warm_list_path();
    std::vector<std::string> warm_names;
    if (!warm_path.empty()) warm_names = read_warm_list(warm_path);
    // These three are added when the file did not list them. A full file of 12 names can thus give
    // 15 to warm, while write_warm_list cuts back to 12.
    for (const char* name : {"bg/139_11", "bg/139_20", "bg/130_10"}) {
      if (std::find(warm_names.begin(), warm_names.end(), name) == warm_names.end()) warm_names.push_back(name);
    }
    if (!env_set("KSN_NO_WARM")) graphics->warm(warm_names);
    if (!warm_path.empty()) {
      graphics->warm_list_hook = [warm_path, warm_names](const std::vector<std::string>& slow) {
        write_warm_list(warm_path, slow, warm_names);
      };
    }

    // 11. and 12. Sound.
    std::shared_ptr<SoundSide> sound = s.make_sound(game_folder);
    sound->start_preload();
    sound->install(*vm);
    // Without audio the sound side is still installed and still mixed on each paced tick; the
    // blocks are just not pushed.
    const bool no_audio = env_set("KSN_NO_AUDIO") || !sound->has_output();
    // Declared outside the if because the keepalive hook holds a reference to it that must outlast
    // that block.
    std::vector<std::int16_t> keepalive_buffer;
    if (!no_audio) {
      vm->keepalive_hook = [state = s.state, sound, &keepalive_buffer](VM&) {
        pump_audio(*state, *sound, keepalive_buffer);
      };
      sound->start_output(s.state);
      graphics->lip_sync_hook = [sound](int device) { return sound->lip_sync(device); };
    }

    // 13. to 17. Pads, mouse states, the input hooks, the test switches, the shot hook.
    s.pads->start(read_controls_options(controls_option), env_value("KSN_FAKE_PAD").value_or(""));
    s.mouse->start_states();
    vm->rumble_hook = [pads = s.pads](double strength, bool on) { rumble_request(*pads, strength, on); };
    // The input hook refers to this list rather than copying it, so it has to stay in scope for
    // the whole run.
    const std::vector<ScriptedPress> presses = parse_scripted_presses(env_value("KSN_PRESSES").value_or(""));
    vm->input_hook = [&state, &presses] { return static_cast<std::int32_t>(read_input_bits(state, presses)); };
    if (const auto shots = env_value("KSN_SHOTS")) parse_shot_list(*shots, *vm);
    graphics->smooth = smooth_software;

    // 18. The tick.
    TickContext tick;
    tick.state = s.state;
    tick.clock = s.clock;
    tick.window = s.window;
    tick.sound = sound;
    tick.pads = s.pads;
    tick.mouse = s.mouse;
    tick.graphics = graphics;
    // With a splash, game_tick first runs its unpaced start phase; without one, the first tick is
    // already paced and drawn.
    tick.started = !splash;
    tick.no_audio = no_audio;
    tick.profile_frames = env_set("KSN_PROFILE");
    tick.input_log = env_set("KSN_INPUT_LOG");
    restart_pacing(tick);
    // While this is set pump_audio does nothing, so the game is not heard behind the splash.
    // game_tick clears it after the fade.
    state.audio_hold = splash != nullptr;
    if (splash) {
      tick.splash_fade = [&] {
        fade_splash(state, *s.clock, start_time, splash, [&] { return take_splash_input(state, *s.pads); });
      };
    }
    vm->shot_hook = [&tick](VM& v, const Bytes& path) { take_screenshot(tick, v, path); };
    vm->tick_hook = [&tick, &mid_game](VM& v) {
      // Set before game_tick, so that an exception in the very first tick already counts as a game
      // that stopped.
      mid_game = true;
      game_tick(tick, v);
    };

    // 19. to 22. The run.
    std::unique_ptr<Sampler> sampler;
    if (const auto path = env_value("KSN_SAMPLE")) sampler = Sampler::start(*path);
    // An empty text means the scripts ended by themselves, and the report keeps its default of a
    // normal end.
    const std::string fatal = vm->run();
    if (sampler) sampler->stop();
    // Both hooks refer to the local tick context, which is destroyed before the machine, so they
    // are cleared first.
    vm->tick_hook = nullptr;
    vm->shot_hook = nullptr;
    if (!fatal.empty()) report = report_script_error(fatal, save_folder);
  } catch (const std::exception& e) {
    // Once the ticks run, a failure is a game that stopped, not a copy that cannot start.
    report = mid_game ? report_script_error(std::string("interpreter error: ") + e.what(), save_folder)
                      : report_failed_start(e.what());
  }

  // The end sequence: the engines are gone; the threads that outlive this one hold the state.
  set_quit(state);
  // Reached after failures caught above as well, so the window is asked to close however the game
  // ended.
  s.window->post(WindowMessage::close);
  return report;
}

}  // namespace ksn
