// Voices: a device and a line number to a speaker and a line, the line's audio and lip-sync entries
// through the voice index tables, read from the extracted folder or the speaker's nested archive,
// decoded once outside every lock and kept in small caches; the slots and the mouth value.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "data/process.hpp"
#include "data/text_path.hpp"
#include "sound/hca_decoder.hpp"
#include "sound/sound_system.hpp"

namespace ksn {
namespace {

constexpr std::size_t cache_lines = 32;
constexpr double voice_step = 48000.0 / 44100.0;
constexpr std::uint32_t samples_per_mouth_byte = 800;

bool voice_log_once() {
  static const bool on = env_value("KSN_VOICE_LOG").has_value();
  return on;
}

std::size_t slot_of(std::int32_t device, std::int32_t channel) {
  return static_cast<std::size_t>(std::min(device, 37) + 38 * (channel & 1));
}

double voice_gain(std::int32_t volume) { return std::clamp(volume, 0, 100) / 100.0; }

bool regular_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path_from_text(path), ec) && !ec;
}

// The entry of that kind (1 audio, 0 lip sync) of a line in one table; -1 for none.
std::int32_t table_entry(const VoiceIndexTable& t, std::int32_t speaker, std::int32_t number, int kind) {
  const std::size_t page_at = static_cast<std::size_t>(speaker) * 100 + static_cast<std::size_t>(number) / 100;
  if (page_at >= t.size() || t[page_at] == 0xFFFF) return -1;
  const std::size_t at = 1600 + std::size_t{t[page_at]} * 200 + (static_cast<std::size_t>(number) % 100) * 2 +
                         static_cast<std::size_t>(kind);
  if (at >= t.size() || t[at] == 0xFFFF) return -1;
  return t[at];
}

// A stop ends the line for the mixer now; what it mixed before is still on its way to the speaker.
void stop_slot(VoiceSlot& slot, std::uint64_t now) {
  if (!slot.playing) return;
  slot.playing = false;
  slot.tail = true;
  if (!slot.paused || !slot.halted_at || slot.resumed_at) {
    slot.halted_at = now;
    slot.resumed_at.reset();
  }
}

}  // namespace

VoiceLine SoundSystem::map_voice_device(std::int32_t device, std::int32_t number) const {
  if (device < 0 || number < 0) return {};
  const std::int32_t d = std::min(device, 37);
  if (d <= 14) return {true, d, number};
  if (!offsets_ok || d > 36) return {};
  const std::int64_t base = voice_line_offsets[static_cast<std::size_t>(d - 15)];
  const std::int64_t next = voice_line_offsets[static_cast<std::size_t>(d - 14)];
  const std::int64_t line = base + number < next ? base + number : base;
  if (line < 0 || line > 9999) return {};
  return {true, 15, static_cast<std::int32_t>(line)};
}

std::int32_t SoundSystem::voice_entry(std::int32_t speaker, std::int32_t number, int kind, bool* from_patch) const {
  if (from_patch) *from_patch = false;
  if (static_cast<std::uint32_t>(speaker) > 15 || static_cast<std::uint32_t>(number) > 9999) return -1;
  if (!patch_voice_index.empty() && regular_file(patch_voice_archive)) {
    const std::int32_t entry = table_entry(patch_voice_index, speaker, number, kind);
    if (entry >= 0) {
      if (from_patch) *from_patch = true;
      return entry;
    }
  }
  return table_entry(voice_index, speaker, number, kind);
}

bool SoundSystem::read_voice_entry(std::int32_t speaker, std::int32_t entry, Bytes& bytes, bool patch) {
  try {
    if (!patch) {
      char name[40];
      std::snprintf(name, sizeof name, "/speaker_%02d/%05d.bin", static_cast<int>(speaker), static_cast<int>(entry));
      std::ifstream file(path_from_text(voice_folder + name), std::ios::binary);
      if (file) {
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return true;
      }
    }
    const std::string& archive = patch ? patch_voice_archive : voice_archive;
    if (!regular_file(archive)) return false;
    const std::optional<CpkEntry> place = speaker_entry(archive, patch, speaker, entry);
    return place && read_entry_bytes(archive, *place, bytes);
  } catch (const std::exception&) {
    return false;
  }
}

SampleBuffer SoundSystem::voice_samples(std::int32_t speaker, std::int32_t number) {
  if (static_cast<std::uint32_t>(speaker) > 15 || static_cast<std::uint32_t>(number) > 9999) return {};
  const std::int32_t key = voice_key(speaker, number);
  std::promise<SampleBuffer> promise;
  {
    std::unique_lock lock(archive_mutex);
    for (const VoiceCacheEntry& cached : voice_cache) {
      if (cached.voice_key == key) return cached.samples;
    }
    const auto running = voice_decodes.find(key);
    if (running != voice_decodes.end()) {
      std::shared_future<SampleBuffer> future = running->second;
      lock.unlock();
      try {
        return future.get();
      } catch (const std::exception&) {
        return {};
      }
    }
    // The line is claimed before it is read, so that a request meanwhile waits for this read and
    // decode instead of reading the line a second time.
    voice_decodes.emplace(key, promise.get_future().share());
  }
  // From here on the entry in voice_decodes must go and its promise be kept whatever happens, or
  // the line would wait on a broken promise (and stay silent) for the rest of the run.
  SampleBuffer result;
  std::exception_ptr failure;
  try {
    bool patch = false;
    const std::int32_t entry = voice_entry(speaker, number, 1, &patch);
    Bytes bytes;
    if (entry >= 0 && read_voice_entry(speaker, entry, bytes, patch)) {
      voice_line_decodes.fetch_add(1);
      std::vector<std::int16_t> samples;
      int rate = 0, channels = 0;
      // Voices are mono: a line of another shape is refused from its header, before its blocks.
      if (decode_hca(bytes, samples, rate, channels, HcaDecodeOptions{.channels = 1}) && channels == 1 &&
          !samples.empty()) {
        result = std::make_shared<const std::vector<std::int16_t>>(std::move(samples));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(archive_mutex);
    voice_decodes.erase(key);  // cannot throw
    if (result) {
      // A line that cannot be cached still plays; the next request decodes it again.
      try {
        if (cache_insert_hook) cache_insert_hook();
        if (voice_cache.size() >= cache_lines) voice_cache.erase(voice_cache.begin());
        voice_cache.push_back({key, result});
      } catch (...) {
      }
    }
  }
  // Threads waiting on this decode get the same buffer, or the error, never a broken promise.
  if (failure) {
    promise.set_exception(failure);
    return {};
  }
  promise.set_value(result);
  return result;
}

std::shared_ptr<const Bytes> SoundSystem::voice_mouth_data(std::int32_t speaker, std::int32_t number) {
  const std::int32_t key = voice_key(speaker, number);
  auto cached = [&]() -> std::shared_ptr<const Bytes> {
    for (const LipSyncEntry& entry : lip_sync_cache) {
      if (entry.voice_key == key) return entry.bytes;
    }
    return nullptr;
  };
  {
    std::lock_guard lock(archive_mutex);
    if (auto bytes = cached()) return bytes;
  }
  // Read outside the lock; a thread that read the same line meanwhile has put its bytes in first.
  bool patch = false;
  const std::int32_t entry = voice_entry(speaker, number, 0, &patch);
  auto bytes = std::make_shared<Bytes>();
  if (entry < 0 || !read_voice_entry(speaker, entry, *bytes, patch)) return {};
  std::lock_guard lock(archive_mutex);
  if (auto first = cached()) return first;
  if (lip_sync_cache.size() >= cache_lines) lip_sync_cache.erase(lip_sync_cache.begin());
  lip_sync_cache.push_back({key, bytes});
  return bytes;
}

void SoundSystem::play_voice(std::int32_t device, std::int32_t channel, std::int32_t number, std::int32_t volume) {
  if (voice_log_once()) {
    std::fprintf(stderr, "voice play device=%d channel=%d number=%d volume=%d\n", static_cast<int>(device),
                 static_cast<int>(channel), static_cast<int>(number), static_cast<int>(volume));
  }
  if (device < 0) return;
  const VoiceLine line = map_voice_device(device, number);
  SampleBuffer samples;
  std::shared_ptr<const Bytes> mouth;
  if (line.found) {
    samples = voice_samples(line.speaker, line.line);
    if ((channel & 1) == 0) mouth = voice_mouth_data(line.speaker, line.line);
  }
  if (voice_log_once()) {
    std::fprintf(stderr, "  -> speaker %d line %d, %zu samples\n", line.found ? static_cast<int>(line.speaker) : -1,
                 line.found ? static_cast<int>(line.line) : -1, samples ? samples->size() : std::size_t{0});
  }
  std::lock_guard lock(state_mutex);
  VoiceSlot& slot = voices[slot_of(device, channel)];
  slot.tail = false;
  slot.halted_at.reset();
  slot.resumed_at.reset();
  if (samples && !samples->empty()) {
    slot.playing = true;
    slot.paused = false;
    slot.samples = std::move(samples);
    slot.position = 0.0;
    slot.step = voice_step;
    slot.volume = voice_gain(volume);
    slot.mouth = std::move(mouth);
  } else {
    slot.playing = false;
    slot.paused = false;
  }
}

void SoundSystem::stop_voice(std::int32_t device, std::int32_t channel) {
  if (voice_log_once()) {
    std::fprintf(stderr, "voice stop speaker=%d channel=%d\n", static_cast<int>(device), static_cast<int>(channel));
  }
  if (device < 0) return;
  std::lock_guard lock(state_mutex);
  stop_slot(voices[slot_of(device, channel)], mixed_frames);
}

void SoundSystem::stop_all_voices(std::int32_t channel) {
  if (voice_log_once()) std::fprintf(stderr, "voice stop all channel=%d\n", static_cast<int>(channel));
  std::lock_guard lock(state_mutex);
  for (std::int32_t d = 0; d < voice_devices; ++d) stop_slot(voices[slot_of(d, channel)], mixed_frames);
}

void SoundSystem::set_voice_volume(std::int32_t device, std::int32_t channel, std::int32_t volume) {
  if (device < 0) return;
  std::lock_guard lock(state_mutex);
  voices[slot_of(device, channel)].volume = voice_gain(volume);
}

void SoundSystem::set_voice_paused(std::int32_t device, bool paused) {
  if (device < 0) return;
  std::lock_guard lock(state_mutex);
  VoiceSlot& slot = voices[slot_of(device, 0)];
  if (slot.playing && paused != slot.paused) {
    // A pause freezes the line for the mixer now; the speaker still plays what was mixed before.
    if (paused) {
      slot.halted_at = mixed_frames;
      slot.resumed_at.reset();
    } else if (slot.halted_at) {
      slot.resumed_at = mixed_frames;
    }
  }
  slot.paused = paused;
}

std::optional<double> SoundSystem::speaker_position(std::int32_t device) const {
  if (device < 0) return std::nullopt;
  const VoiceSlot& slot = voices[slot_of(device, 0)];
  if (!slot.playing && !slot.tail) return std::nullopt;
  // The mixer's frame that the speaker plays now: what has been mixed but not heard yet waits in
  // the queue and the device's buffers.
  const std::uint64_t now = mixed_frames;
  const std::uint64_t heard = now - std::min(output ? output->frames_to_speaker() : 0, now);
  // A line that no longer plays is heard up to the frame at which it stopped.
  if (!slot.playing && (!slot.halted_at || heard >= *slot.halted_at)) return std::nullopt;
  // The line's position went back by a step for each frame since then in which it advanced.
  std::uint64_t advanced = now - heard;
  if (slot.halted_at) {
    const std::uint64_t from = std::max(*slot.halted_at, heard);
    const std::uint64_t to = slot.resumed_at ? std::min(*slot.resumed_at, now) : now;
    if (to > from) advanced -= to - from;
  }
  const double position = slot.position - static_cast<double>(advanced) * slot.step;
  if (!(position >= 0.0)) return std::nullopt;  // its start is not heard yet
  return position;
}

std::int32_t SoundSystem::lip_sync(std::int32_t device) {
  if (device < 0) return -1;
  std::lock_guard lock(state_mutex);
  const VoiceSlot& slot = voices[slot_of(device, 0)];
  if (!slot.mouth) return -1;
  const std::optional<double> position = speaker_position(device);
  if (!position) return -1;
  const std::uint64_t i = static_cast<std::uint64_t>(*position) / samples_per_mouth_byte;
  if (i >= slot.mouth->size()) return -1;
  return static_cast<unsigned char>((*slot.mouth)[static_cast<std::size_t>(i)]) & 3;
}

bool SoundSystem::prefetch_voice(std::int32_t speaker, std::int32_t line) {
  if (prefetches.fetch_add(1) >= max_prefetches) {
    prefetches.fetch_sub(1);
    return false;
  }
  try {
    std::thread([self = shared_from_this(), speaker, line] {
      try {
        self->voice_samples(speaker, line);
        self->voice_mouth_data(speaker, line);
      } catch (...) {
        // The play decodes the line again; a prefetch thread never ends the program.
      }
      self->prefetches.fetch_sub(1);
    }).detach();
  } catch (...) {
    prefetches.fetch_sub(1);
    throw;
  }
  return true;
}

}  // namespace ksn
