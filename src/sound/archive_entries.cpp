// The sound system's archive reads. archive_mutex guards only the listings: a reader looks the
// entry's place up under it and reads the bytes after releasing it, on a stream of its own, so that
// a voice line never waits behind the music worker reading a whole track (tens of milliseconds when
// the track's pages are not in the cache). Listings are read outside the lock too; two threads that
// list the same archive at once both read it and the first to come back keeps its listing.

#include <filesystem>
#include <fstream>
#include <system_error>

#include "data/text_path.hpp"
#include "sound/sound_system.hpp"

namespace ksn {

// The size comes from the archive's table, so it is checked against the file before a buffer of
// that size is made.
bool read_archive_entry(const std::string& archive, const CpkEntry& entry, Bytes& out) {
  std::error_code ec;
  const std::filesystem::path path = path_from_text(archive);
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || entry.offset < 0 || entry.stored_size < 0 ||
      !fits(static_cast<std::uint64_t>(entry.offset), static_cast<std::uint64_t>(entry.stored_size), size)) {
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  file.seekg(static_cast<std::streamoff>(entry.offset));
  out.resize(static_cast<std::size_t>(entry.stored_size));
  file.read(out.data(), static_cast<std::streamsize>(out.size()));
  return file.gcount() == static_cast<std::streamsize>(out.size());
}

namespace {

std::optional<CpkEntry> entry_at(const std::vector<CpkEntry>& listing, std::size_t n) {
  if (n >= listing.size()) return std::nullopt;
  return listing[n];
}

}  // namespace

bool SoundSystem::read_entry_bytes(const std::string& archive, const CpkEntry& entry, Bytes& out) const {
  return entry_reader ? entry_reader(archive, entry, out) : read_archive_entry(archive, entry, out);
}

std::optional<CpkEntry> SoundSystem::listed_entry(const std::string& archive, std::vector<CpkEntry>& listing,
                                                  std::size_t n) {
  {
    std::lock_guard lock(archive_mutex);
    if (!listing.empty()) return entry_at(listing, n);
  }
  std::vector<CpkEntry> read = list_cpk_files(archive, 0);
  std::lock_guard lock(archive_mutex);
  if (listing.empty()) listing = std::move(read);
  return entry_at(listing, n);
}

std::optional<CpkEntry> SoundSystem::speaker_entry(const std::string& archive, bool patch, std::int32_t speaker,
                                                   std::int32_t entry) {
  if (speaker < 0 || entry < 0) return std::nullopt;
  const std::optional<CpkEntry> outer =
      listed_entry(archive, patch ? patch_voice_listing : voice_listing, static_cast<std::size_t>(speaker));
  if (!outer || outer->offset < 0) return std::nullopt;
  auto& listings = patch ? patch_speaker_listings : speaker_listings;
  {
    std::lock_guard lock(archive_mutex);
    const auto found = listings.find(speaker);
    if (found != listings.end()) return entry_at(found->second, static_cast<std::size_t>(entry));
  }
  // Kept also when it is empty: the speaker's archive is listed once.
  std::vector<CpkEntry> read = list_cpk_files(archive, static_cast<std::uint64_t>(outer->offset));
  std::lock_guard lock(archive_mutex);
  const auto kept = listings.try_emplace(speaker, std::move(read)).first;
  return entry_at(kept->second, static_cast<std::size_t>(entry));
}

}  // namespace ksn
