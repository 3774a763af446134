/*
 * Makes the contents of a small game copy and writes them out as a folder. complete_game gathers
 * the generated image, archives and executable into a GameFolderParts, which a test can change
 * before write_game_folder puts the parts that are present on disk. The sound files and the icon
 * are filled with random bytes during the writing itself.
 */
#include "support/game_folder_writer.hpp"

#include <filesystem>

#include "data/text_path.hpp"
#include "support/cpk_writer.hpp"
#include "support/elf_writer.hpp"
#include "support/sample_data.hpp"
#include "support/script_fixtures.hpp"

namespace ksn::test {

CpkFileSpec cpk_file(Bytes dir, Bytes name, Bytes data) {
  CpkFileSpec file;
  file.dir = std::move(dir);
  file.name = std::move(name);
  file.data = std::move(data);
  return file;
}

Bytes game_image_bytes() { return assemble_image("class FixtureStartup\nflags 1\nclass FixtureScene\nflags 1\n"); }

Bytes game_archive_bytes(std::uint32_t seed, std::size_t entry_size) {
  // With the default size the entries hold 3000 and 1501 bytes; the + 1 keeps B.scf from being
  // empty when entry_size is 0 or 1.
  return write_cpk({cpk_file("script", "A.scf", random_bytes(entry_size, seed)),
                    cpk_file("script", "B.scf", random_bytes(entry_size / 2 + 1, seed + 1))})
      .bytes;
}

Bytes game_executable_bytes() {
  return build_elf32({{.type = 1, .vaddr = 0x81000000, .data = random_bytes(600, 7)}});
}

Bytes encrypted_executable_bytes() {
  SceContainer container = sce_from_elf(game_executable_bytes());
  // Every segment is marked before build_sce lays out the container, which starts from the same
  // ELF as the plain executable.
  for (SceSegment& segment : container.segments) segment.encryption = 1;
  return build_sce(container);
}

// The sound files and the icon are included through the defaults of GameFolderParts.
GameFolderParts complete_game() {
  return {.image = game_image_bytes(),
          .scenario = game_archive_bytes(11),
          .graph = game_archive_bytes(21),
          .executable = game_executable_bytes()};
}

std::string write_game_folder(const TempDir& dir, std::string_view folder, const GameFolderParts& parts) {
  // An empty folder gives an empty base, so the files land in dir itself; "a" gives
  // "a/KESTRIN.IMG".
  const std::string base = folder.empty() ? std::string() : std::string(folder) + "/";
  if (parts.image) dir.write(base + "KESTRIN.IMG", *parts.image);
  if (parts.scenario) dir.write(base + "SCENARIO.CPK", *parts.scenario);
  if (parts.graph) dir.write(base + "graph/GRAPH.CPK", *parts.graph);
  if (parts.executable) dir.write(base + "eboot.bin", *parts.executable);
  if (parts.sound) {
    std::uint32_t seed = 40;
    for (const std::string_view name : game_sound_files) dir.write(base + "sound/" + std::string(name), random_bytes(100, seed++));
  }
  if (parts.icon) dir.write(base + "sce_sys/icon0.png", random_bytes(64, 50));
  // The folder itself exists even when every file was left out.
  std::filesystem::path path = path_from_text(folder.empty() ? dir.text() : dir.file(folder));
  std::filesystem::create_directories(path);
  return text_from_path(path.make_preferred());
}

}  // namespace ksn::test
