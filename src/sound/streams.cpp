// Opening music and ambience tracks: an extracted WAV file when there is one, else the track's
// entry in the game's archive. Decoding happens on the calling thread outside every lock; the
// players are swapped under state_mutex.

#include "sound/sound_system.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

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

// Reads size bytes at offset of the archive file. The stored size comes from the archive's table, so
// it is checked against the file before a buffer of that size is made.
bool read_entry(const std::string& archive, const CpkEntry& entry, Bytes& out) {
  std::error_code ec;
  const std::filesystem::path path = path_from_text(archive);
  const std::uintmax_t file_size = std::filesystem::file_size(path, ec);
  if (ec || entry.offset < 0 || entry.stored_size < 0) return false;
  if (!fits(static_cast<std::uint64_t>(entry.offset), static_cast<std::uint64_t>(entry.stored_size), file_size)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  file.seekg(static_cast<std::streamoff>(entry.offset));
  out.resize(static_cast<std::size_t>(entry.stored_size));
  file.read(out.data(), static_cast<std::streamsize>(out.size()));
  return file.gcount() == static_cast<std::streamsize>(out.size());
}

}  // namespace

std::shared_ptr<AdxStream> SoundSystem::open_stream(const std::string& folder, const std::string& archive,
                                                    std::vector<CpkEntry>& listing, std::int32_t n) {
  auto stream = std::make_shared<AdxStream>();
  char name[32];
  std::snprintf(name, sizeof name, "/%05d.wav", static_cast<int>(n));
  if (stream->load_wav(folder + name)) return stream;

  std::error_code ec;
  if (n < 0 || !std::filesystem::exists(path_from_text(archive), ec) || ec) return nullptr;
  Bytes bytes;
  {
    std::lock_guard lock(archive_mutex);
    if (listing.empty()) {
      try {
        listing = list_cpk_files(archive, 0);
      } catch (const std::exception&) {
        listing.clear();
        return nullptr;
      }
    }
    if (static_cast<std::size_t>(n) >= listing.size()) return nullptr;
    if (!read_entry(archive, listing[static_cast<std::size_t>(n)], bytes)) return nullptr;
  }
  if (!stream->load_atrac9(bytes)) return nullptr;
  return stream;
}

std::shared_ptr<AdxStream> SoundSystem::load_music_track(std::int32_t index) {
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t file = static_cast<std::int32_t>(music_table[static_cast<std::size_t>(index)]);
  std::shared_ptr<AdxStream> stream = open_stream(music_folder, music_archive, music_listing, file);
  if (voice_log()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "music play track=%d file=%d %s (%lld ms)\n", static_cast<int>(index), static_cast<int>(file),
                 stream ? "ok" : "missing", static_cast<long long>(ms));
  }
  return stream;
}

void SoundSystem::play_music(std::int32_t index) {
  const bool valid = index >= 0 && static_cast<std::size_t>(index) < music_table.size() &&
                     static_cast<std::int32_t>(music_table[static_cast<std::size_t>(index)]) >= 0;
  std::shared_ptr<AdxStream> stream = valid ? load_music_track(index) : nullptr;
  std::lock_guard lock(state_mutex);
  install(music, std::move(stream));
  if (music.stream && voice_log()) std::fprintf(stderr, "music ready, paused=%d\n", music.paused ? 1 : 0);
}

void SoundSystem::play_ambience(std::int32_t n) {
  std::shared_ptr<AdxStream> stream = n > 0 ? open_stream(ambience_folder, ambience_archive, ambience_listing, n - 1) : nullptr;
  std::lock_guard lock(state_mutex);
  install(ambience, std::move(stream));
}

}  // namespace ksn
