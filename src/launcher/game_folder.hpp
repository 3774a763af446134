#pragma once
// Whether a folder holds a usable copy of the game: the quick validation (presence, readability,
// the archives' signature, the executable), the archive check that finds copies cut short or
// damaged, and the cheap test the folder search uses. Results are translated messages for the
// user, empty when the folder passed. Nothing here writes to disk or keeps state, so every function
// may run on several threads at once.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ksn {

// The three archives the game cannot start without, in the order every check takes them.
inline constexpr std::array<std::string_view, 3> game_archives = {"KESTRIN.IMG", "SCENARIO.CPK", "graph/GRAPH.CPK"};

// The script image is a few megabytes; anything past this, packed or unpacked, is not the game's
// and is refused before it is read into memory.
inline constexpr std::uint64_t max_script_image_size = 256ull << 20;

// The folder text in one form: UTF-8, whether it came from an ANSI dialog, a settings file or a drop,
// so that one folder always compares and is stored the same way.
std::string folder_text(std::string_view folder);

std::string validate_game_folder(const std::string& folder);
// validate_game_folder, then check_archives when that passed.
std::string validate_game_folder_full(const std::string& folder);
// The resolved KESTRIN.IMG and SCENARIO.CPK both exist (any kind of entry).
bool has_game_archives(const std::string& folder);

// Reads KESTRIN.IMG whole and parses it, and compares each CPK archive's length with the farthest
// byte its table of contents names. Reader failures become the "is damaged" message of that file;
// other exceptions leave the function.
std::string check_archive_sizes(const std::string& root);
// check_archive_sizes with a standard exception turned into the "could not be checked" message.
std::string check_archives(const std::string& root);

// bytes / 1,000,000 as "%.1f MB".
std::string format_megabytes(std::uint64_t bytes);

}  // namespace ksn
