/*
 * Judges whether a folder holds a usable copy of the game and words each failure for the user. The
 * quick validation goes from presence to readability to the executable and stops at the first kind
 * of failure. The archive check goes deeper: it unpacks and parses the script image, then reads
 * the contents tables of the two CPK archives to learn how long each file must be. The readers
 * report trouble by throwing, and the code here turns that into messages.
 */
#include "launcher/game_folder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "data/cpk.hpp"
#include "data/executable.hpp"
#include "data/file_bytes.hpp"
#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "vm/sources.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

// An error while looking counts as absence, so an archive that cannot be reached is listed as
// missing.
bool entry_exists(const std::string& text) {
  std::error_code ec;
  return fs::exists(path_from_text(text), ec);
}

std::string damaged(std::string_view name) {
  return translate_format(
      "{0} is damaged: it cannot be read as the game's data. Copy the game's files again from your original and "
      "choose the folder again.",
      {std::string(name)});
}

// Readability of one archive on its resolved path: the open, empty and encrypted messages.
std::string readability(std::string_view name, const std::string& resolved) {
  const fs::path path = path_from_text(resolved);
  std::error_code ec;
  // A folder of the archive's name opens on some systems; it is no more readable than a locked file.
  std::ifstream in;
  if (!fs::is_directory(path, ec)) in.open(path, std::ios::binary);
  if (!in.is_open()) {
    return translate_format(
        "{0} cannot be opened. Is another program using it, or is access to it denied? Close the other program, or "
        "copy the game's files to a folder of your own and choose that one.",
        {std::string(name)});
  }
  const std::uintmax_t size = fs::file_size(path, ec);
  // When the size cannot be read, no verdict is given here and the signature test below decides.
  if (!ec && size == 0) {
    return translate_format(
        "{0} is empty. Copy the game's files again from your original and choose the folder again.", {std::string(name)});
  }
  // The script image does not start with the CPK signature; its contents are judged by
  // script_image_readable in the archive check.
  if (name == "KESTRIN.IMG") return {};
  // The zeros make a file shorter than four bytes fail the comparison: a file holding just "CP" is
  // compared as "CP" and two zero bytes.
  char magic[4] = {0, 0, 0, 0};
  in.read(magic, 4);
  if (std::string_view(magic, 4) != std::string_view("CPK ", 4)) {
    return translate_format(
        "{0} is not readable: it is still encrypted by the console's file system. This program does not decrypt "
        "games; use a copy whose files have been decrypted (a dump made with the usual homebrew tools).",
        {std::string(name)});
  }
  return {};
}

// The script image read, unpacked and parsed; false on any reader failure or an oversized image.
bool script_image_readable(const std::string& path) {
  try {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path_from_text(path), ec);
    if (!ec && size > max_script_image_size) return false;
    const Bytes packed = load_whole_file(path);
    // Checked again on the bytes actually read, since the size may have been unavailable above or
    // the file may have grown meanwhile.
    if (packed.size() > max_script_image_size) return false;
    if (packed.size() >= 4) {
      const auto* p = reinterpret_cast<const unsigned char*>(packed.data());
      // The first four bytes give the unpacked size, lowest byte first. Bytes 00 00 00 10 mean
      // 268,435,456, exactly the limit, and pass; 01 00 00 10 is refused before any unpacking.
      const std::uint64_t unpacked = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint64_t{p[3]} << 24);
      if (unpacked > max_script_image_size) return false;
    }
    // Both results are thrown away: the image counts as readable when neither the unpacking nor
    // the parsing throws.
    const Bytes image = lzss_unpack(packed);
    (void)parse_script_image(image, script_image_budget(packed.size()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string folder_text(std::string_view folder) {
  // Empty stays empty, which find_game_folders uses to tell that no root is set.
  if (folder.empty()) return {};
  return text_from_path(path_from_text(folder));
}

std::string format_megabytes(std::uint64_t bytes) {
  char text[64];
  // Megabytes are decimal: 12,340,000 bytes give "12.3 MB". The largest 64-bit count has 14 digits
  // before the point, so the buffer cannot be too short.
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1'000'000.0);
  return text;
}

bool has_game_archives(const std::string& folder) {
  // graph/GRAPH.CPK is not asked for, so a folder can be picked by the search and still be refused
  // by validate_game_folder for lacking it.
  return entry_exists(resolve_game_file(folder, "KESTRIN.IMG")) && entry_exists(resolve_game_file(folder, "SCENARIO.CPK"));
}

std::string validate_game_folder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(path_from_text(folder), ec)) return translate("That folder does not exist.");

  // All missing names are gathered first, so that the user sees them in one message rather than
  // one per attempt.
  std::string missing;
  for (const std::string_view name : game_archives) {
    if (!entry_exists(resolve_game_file(folder, name))) {
      missing += "\n  ";
      missing += name;
    }
  }
  if (!missing.empty()) {
    return translate_format(
        "This does not look like the game's folder for the PS Vita version (QXVA70342). Missing:{0}\n\nChoose the "
        "folder that holds KESTRIN.IMG, SCENARIO.CPK, graph and sound.",
        {missing});
  }

  // Runs only once all three archives are present, and reports the first one that cannot be read.
  for (const std::string_view name : game_archives) {
    std::string message = readability(name, resolve_game_file(folder, name));
    if (!message.empty()) return message;
  }

  try {
    (void)load_executable(folder);
  } catch (const std::exception& e) {
    // The two messages are told apart by the words in the exception's text. If load_executable
    // changes that wording, an encrypted executable will be reported as damaged.
    if (std::string_view(e.what()).find("still encrypted") != std::string_view::npos) {
      return translate(
          "The game's executable (eboot.bin) is still encrypted. This program does not decrypt games: use a copy whose "
          "executable has been decrypted.");
    }
    return translate(
        "The game's executable (eboot.bin) is damaged, or it is not the game's. Copy it again from your decrypted copy.");
  }
  return {};
}

std::string validate_game_folder_full(const std::string& folder) {
  std::string message = validate_game_folder(folder);
  if (!message.empty()) return message;
  return check_archives(folder);
}

std::string check_archive_sizes(const std::string& root) {
  if (!script_image_readable(resolve_game_file(root, "KESTRIN.IMG"))) return damaged("KESTRIN.IMG");

  for (const std::string_view name : {std::string_view("SCENARIO.CPK"), std::string_view("graph/GRAPH.CPK")}) {
    const std::string path = resolve_game_file(root, name);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path_from_text(path), ec);
    // Kept because an unknown size must not be compared: the table is still read, but the test for
    // a cut copy is left out.
    const bool size_known = !ec;
    std::uint64_t needed = 0;
    try {
      const CpkIndex index = open_cpk_index(path);
      for (const auto& [entry_name, entry] : index) {
        // A negative field or an end past 2^63 cannot belong to a real archive.
        if (entry.offset < 0 || entry.stored_size < 0 || entry.stored_size > INT64_MAX - entry.offset) {
          return damaged(name);
        }
        // The farthest end counts, whatever the order of the entries: one at offset 2048 with 1000
        // stored bytes needs a file of 3048. The test above keeps this sum from overflowing.
        needed = std::max<std::uint64_t>(needed, static_cast<std::uint64_t>(entry.offset + entry.stored_size));
      }
    } catch (const std::exception&) {
      return damaged(name);
    }
    // Extra bytes after the last entry are accepted, and a table without entries needs 0 bytes, so
    // any length passes.
    if (size_known && needed > size) {
      return translate_format(
          "{0} is incomplete: it is {1} but the game needs at least {2}. The copy was cut short. Copy the game's files "
          "again and choose the folder again.",
          {std::string(name), format_megabytes(size), format_megabytes(needed)});
    }
  }
  return {};
}

std::string check_archives(const std::string& root) {
  try {
    // Reader failures have already become the damaged message inside; the catch below is for what
    // is thrown outside those try blocks.
    return check_archive_sizes(root);
  } catch (const std::exception& e) {
    return translate_format(
        "This folder could not be checked ({0}). Choose another folder, or check that you can read it.", {e.what()});
  }
}

}  // namespace ksn
