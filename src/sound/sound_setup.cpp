// Building the sound system of a game folder: its paths, the two tables of the executable, the
// voice folder and index tables, bank 0; and the preload thread that loads the other common banks
// and the voice archive listings in the background.

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "data/executable.hpp"
#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/text_path.hpp"
#include "sound/sound_system.hpp"

namespace ksn {
namespace {

constexpr std::uint32_t music_table_address = 0x810A818C;
constexpr std::uint32_t voice_offsets_address = 0x810A85F4;
constexpr std::size_t music_table_entries = 145;

std::uint32_t moved(const ExecutableImage& image, std::uint32_t address) {
  return is_shifted_build(image) ? adjust_address(image, address) : address;
}

}  // namespace

std::string find_voice_folder(const std::string& root) {
  std::string found = find_loose_voice_folder(root);
  return found.empty() ? root + "/extracted/sound/voice" : found;
}

VoiceIndexTable read_voice_index(const std::string& path) {
  const Bytes bytes = read_file_or_empty(path);
  VoiceIndexTable table(bytes.size() / 2);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = read_le16(bytes, 2 * i);
  return table;
}

SoundSystem::SoundSystem(const std::string& game_folder) : root(game_folder) {
  music_folder = root + "/extracted/sound_wav/music";
  ambience_folder = root + "/extracted/sound_wav/ambience";
  music_archive = resolve_game_file(root, "sound/MUSIC.CPK");
  ambience_archive = resolve_game_file(root, "sound/SOUND.CPK");

  const ExecutableImage image = load_executable(root);
  const std::uint64_t music_at = image_offset(image, moved(image, music_table_address), "music table");
  for (std::uint64_t at = music_at; music_table.size() < music_table_entries && fits(at, 4, image.size()); at += 4) {
    music_table.push_back(read_le32(image, at));
  }
  const std::uint64_t offsets_at = image_offset(image, moved(image, voice_offsets_address), "voice line offsets");
  if (fits(offsets_at, 4 * voice_line_offsets.size(), image.size())) {
    for (std::size_t i = 0; i < voice_line_offsets.size(); ++i) {
      voice_line_offsets[i] = static_cast<std::int32_t>(read_le32(image, offsets_at + 4 * i));
    }
    offsets_ok = true;
  }

  const std::optional<std::string> folder = env_value("KSN_VITA_VOICE_DIR");
  voice_folder = folder && !folder->empty() ? *folder : find_voice_folder(root);
  voice_archive = resolve_game_file(root, "sound/VOICE.CPK");
  patch_voice_archive = resolve_game_file(root, "sound/VOICE_P.CPK");
  voice_index = read_voice_index(resolve_game_file(root, "sound/VOICE.IDX"));
  patch_voice_index = read_voice_index(resolve_game_file(root, "sound/VOICE_P.IDX"));
  music.volume = 1.0;
  ambience.volume = 1.0;
  select_bank(0);
}

void SoundSystem::start_preload() {
  preloads_running.fetch_add(1);
  try {
    std::thread([self = shared_from_this()] {
      try {
        if (self->preload_start_hook) self->preload_start_hook();
      } catch (...) {
      }
      try {
        self->preload();
      } catch (...) {
        // A detached thread must not end the program.
      }
      self->preloads_running.fetch_sub(1);
    }).detach();
  } catch (...) {
    preloads_running.fetch_sub(1);
    throw;
  }
}

void SoundSystem::preload() {
  try {
    for (std::int32_t n = 0; n < 4; ++n) {
      {
        std::lock_guard lock(state_mutex);
        if (n == bank_number || banks.contains(n)) continue;
      }
      SeBank loaded;
      if (!load_bank(n, loaded)) continue;
      std::lock_guard lock(state_mutex);
      if (n != bank_number && !banks.contains(n)) banks.emplace(n, std::move(loaded));
    }
    // The reads take archive_mutex only to fill and look up the listings, so a voice that starts
    // meanwhile never waits for them.
    for (std::int32_t speaker = 0; speaker < 16; ++speaker) {
      Bytes dropped;
      const std::int32_t entry = 0;
      read_voice_entry(speaker, entry, dropped, false);
      if (!patch_voice_index.empty()) read_voice_entry(speaker, entry, dropped, true);
    }
  } catch (const std::exception& e) {
    // A detached thread must not end the program; the sounds it would have made ready load later.
    std::fprintf(stderr, "sound preload stopped: %s\n", e.what());
  }
}

}  // namespace ksn
