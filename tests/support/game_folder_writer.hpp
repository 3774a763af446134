#pragma once
// A small copy of the game on disk for the launcher's tests: a script image, the two CPK archives,
// an executable and, when asked, the sound files and the icon, each made by the project's writers.
// Every part can be left out or replaced to make the broken copies the checks must recognise.

#include <optional>
#include <string>
#include <string_view>

#include "data/bytes.hpp"
#include "support/cpk_writer.hpp"
#include "support/temp_dir.hpp"

namespace ksn::test {

struct GameFolderParts {
  // Contents of each file, or nullopt to leave it out.
  std::optional<Bytes> image = {};
  std::optional<Bytes> scenario = {};
  std::optional<Bytes> graph = {};
  std::optional<Bytes> executable = {};  // written as eboot.bin
  bool sound = true;                // VOICE.IDX, VOICE.CPK, MUSIC.CPK, SOUND.CPK, SYSSE0.ACB, SYSSE1.ACB
  bool icon = true;                 // sce_sys/icon0.png
};

// A parts with every file in its complete form.
GameFolderParts complete_game();

// The parts of a complete copy. The archive holds entries of the given sizes laid out on 2048-byte
// steps; seed varies the bytes so that two archives differ.
Bytes game_image_bytes();
Bytes game_archive_bytes(std::uint32_t seed, std::size_t entry_size = 3000);
// One named file of an archive for write_cpk.
CpkFileSpec cpk_file(Bytes dir, Bytes name, Bytes data);
Bytes game_executable_bytes();
Bytes encrypted_executable_bytes();  // the console's container with an encrypted segment

// Writes the copy into dir at the relative folder (dir itself when empty); returns its narrow path
// with the platform's separators, as a search that finds the folder gives it.
std::string write_game_folder(const TempDir& dir, std::string_view folder, const GameFolderParts& parts = complete_game());

// The names of the sound files that write_game_folder puts under "sound/".
inline constexpr std::string_view game_sound_files[] = {"VOICE.IDX", "VOICE.CPK", "MUSIC.CPK",
                                                        "SOUND.CPK", "SYSSE0.ACB", "SYSSE1.ACB"};

}  // namespace ksn::test
