// Opening music and ambience tracks: an extracted WAV file when there is one, else the track's
// entry in the game's archive. A 3-minute ATRAC9 track takes about 160 ms to decode, far more than
// the 50 ms the sample queue holds at the start of a run, so a track change never decodes on the
// game host thread: the request goes to the player's worker thread, the old track plays on until
// the new one is ready, and the new one is installed under state_mutex.

#include "sound/sound_system.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "data/process.hpp"
#include "data/text_path.hpp"

namespace ksn {
namespace {

bool voice_log() { return env_value("KSN_VOICE_LOG").has_value(); }

// Installs a new track; a new track always starts playing and reads its first frame afresh.
void install(StreamPlayer& player, std::shared_ptr<AdxStream> stream) {
  player.stream = std::move(stream);
  if (!player.stream) return;
  player.paused = false;
  player.primed = false;
  player.fraction = 0.0;
}

}  // namespace

std::shared_ptr<AdxStream> SoundSystem::open_stream(const std::string& folder, const std::string& archive,
                                                    std::vector<CpkEntry>& listing, std::int32_t n,
                                                    const std::function<bool()>& stop) {
  auto stream = std::make_shared<AdxStream>();
  char name[32];
  std::snprintf(name, sizeof name, "/%05d.wav", static_cast<int>(n));
  if (stream->load_wav(folder + name)) return stream;

  std::error_code ec;
  if (n < 0 || !std::filesystem::exists(path_from_text(archive), ec) || ec) return nullptr;
  std::optional<CpkEntry> entry;
  try {
    entry = listed_entry(archive, listing, static_cast<std::size_t>(n));
  } catch (const std::exception&) {
    return nullptr;  // the listing stays empty and is tried again next time
  }
  Bytes bytes;
  if (!entry || !read_entry_bytes(archive, *entry, bytes)) return nullptr;
  if (!stream->load_atrac9(bytes, stop)) return nullptr;
  return stream;
}

std::shared_ptr<AdxStream> SoundSystem::load_music_track(std::int32_t index) {
  const std::int32_t file = static_cast<std::int32_t>(music_table[static_cast<std::size_t>(index)]);
  return open_stream(music_folder, music_archive, music_listing, file);
}

void SoundSystem::play_music(std::int32_t index) {
  if (request_music(index)) launch_track_worker(true);
}

void SoundSystem::play_ambience(std::int32_t n) {
  if (request_ambience(n)) launch_track_worker(false);
}

bool SoundSystem::request_music(std::int32_t index) {
  const bool valid = index >= 0 && static_cast<std::size_t>(index) < music_table.size() &&
                     static_cast<std::int32_t>(music_table[static_cast<std::size_t>(index)]) >= 0;
  std::lock_guard lock(state_mutex);
  const std::uint64_t request = ++music.request;
  if (!valid) {
    music_wanted.reset();
    music.loading = false;
    install(music, nullptr);
    return false;
  }
  music_wanted = TrackRequest{request, index, static_cast<std::int32_t>(music_table[static_cast<std::size_t>(index)])};
  music.loading = true;
  music.start_paused = false;
  return claim_track_worker(true);
}

bool SoundSystem::request_ambience(std::int32_t n) {
  std::lock_guard lock(state_mutex);
  const std::uint64_t request = ++ambience.request;
  if (n <= 0) {
    ambience_wanted.reset();
    ambience.loading = false;
    install(ambience, nullptr);
    return false;
  }
  ambience_wanted = TrackRequest{request, n, n - 1};
  ambience.loading = true;
  ambience.start_paused = false;
  return claim_track_worker(false);
}

void SoundSystem::stop_music() {
  std::lock_guard lock(state_mutex);
  ++music.request;
  music_wanted.reset();
  music.loading = false;
  music.stream.reset();
}

void SoundSystem::stop_ambience() {
  std::lock_guard lock(state_mutex);
  ++ambience.request;
  ambience_wanted.reset();
  ambience.loading = false;
  ambience.stream.reset();
}

void SoundSystem::pause_music(bool paused) {
  std::lock_guard lock(state_mutex);
  music.paused = paused;
  music.start_paused = paused;
}

void SoundSystem::pause_ambience(bool paused) {
  std::lock_guard lock(state_mutex);
  ambience.paused = paused;
  ambience.start_paused = paused;
}

bool SoundSystem::music_playing() {
  std::lock_guard lock(state_mutex);
  return music.loading || (music.stream && !music.stream->ended);
}

bool SoundSystem::claim_track_worker(bool is_music) {
  bool& running = is_music ? music_worker : ambience_worker;
  if (running) return false;
  running = true;
  return true;
}

void SoundSystem::launch_track_worker(bool is_music) {
  // A shared system is kept alive by its worker; one that is not shared waits for it in its
  // destructor.
  std::thread worker;
  try {
    if (track_worker_start_hook) track_worker_start_hook();
    worker = std::thread([this, keep = weak_from_this().lock(), is_music] { run_track_worker(is_music); });
  } catch (...) {
    // No thread to be had, for whatever reason (no resources, no memory): the change is loaded here,
    // as it was before workers, and the claim on the worker ends with it.
    run_track_worker(is_music);
    return;
  }
  worker.detach();
}

void SoundSystem::run_track_worker(bool is_music) noexcept {
  try {
    load_track_changes(is_music);
    return;
  } catch (...) {
  }
  // Whatever failed, the player is left consistent: no worker marked running, and the change that
  // could not be loaded is silence.
  std::lock_guard lock(state_mutex);
  StreamPlayer& player = is_music ? music : ambience;
  (is_music ? music_wanted : ambience_wanted).reset();
  player.loading = false;
  (is_music ? music_worker : ambience_worker) = false;
  workers_idle.notify_all();
}

void SoundSystem::load_track_changes(bool is_music) {
  StreamPlayer& player = is_music ? music : ambience;
  std::optional<TrackRequest>& wanted = is_music ? music_wanted : ambience_wanted;
  bool& running = is_music ? music_worker : ambience_worker;
  for (;;) {
    TrackRequest job;
    {
      std::lock_guard lock(state_mutex);
      if (!wanted) {
        running = false;
        // Notified under the lock: a destructor waiting for this worker cannot free the
        // condition before the call returns, and the worker touches nothing of the system after.
        workers_idle.notify_all();
        return;
      }
      job = *wanted;
      wanted.reset();
    }
    const auto start = std::chrono::steady_clock::now();
    // A newer change or a stop ends this decode at its next block instead of after the whole track.
    const std::function<bool()> superseded = [&player, request = job.request] { return player.request.load() != request; };
    std::shared_ptr<AdxStream> stream;
    try {
      if (track_opener) {
        stream = track_opener(is_music, job, superseded);
      } else if (is_music) {
        stream = open_stream(music_folder, music_archive, music_listing, job.file, superseded);
      } else {
        stream = open_stream(ambience_folder, ambience_archive, ambience_listing, job.file, superseded);
      }
    } catch (...) {
      stream.reset();  // a track that cannot be had is silence, also when memory ran out
    }
    if (stream && !track_rate_ok(stream->sample_rate)) stream.reset();
    if (is_music && voice_log()) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      const char* outcome = stream ? "ok" : superseded() ? "dropped" : "missing";
      std::fprintf(stderr, "music play track=%d file=%d %s (%lld ms)\n", static_cast<int>(job.index),
                   static_cast<int>(job.file), outcome, static_cast<long long>(ms));
    }
    std::lock_guard lock(state_mutex);
    if (player.request != job.request) continue;  // a newer change or a stop came meanwhile
    player.loading = false;
    const bool paused = player.start_paused;
    install(player, std::move(stream));
    if (player.stream) {
      player.paused = paused;
      if (is_music && voice_log()) std::fprintf(stderr, "music ready, paused=%d\n", player.paused ? 1 : 0);
    }
  }
}

void SoundSystem::wait_for_tracks() {
  std::unique_lock lock(state_mutex);
  workers_idle.wait(lock, [this] { return !music_worker && !ambience_worker; });
}

SoundSystem::~SoundSystem() { wait_for_tracks(); }

}  // namespace ksn
