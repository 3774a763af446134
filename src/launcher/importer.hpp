#pragma once
// Copying the game files the program needs from the user's folder into the program's own copy
// folder, with progress and cancel. Each file is written as "<name>.part" and renamed when
// complete, with the source's modification time, so an interrupted import continues where it
// stopped: a finished file is recognised by its size and that time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ksn {

class FileOps;
class SetupDialogs;

struct ImportItem {
  std::string source;       // the file in the user's folder
  std::string destination;  // relative to the copy folder, "/" separators
  std::uint64_t size = 0;   // when the plan was made
  std::filesystem::file_time_type modified{};  // likewise
};

inline constexpr std::size_t import_buffer_size = 4u << 20;
inline constexpr std::uint64_t import_space_margin = 200ull << 20;

std::vector<ImportItem> plan_import(const std::string& root);
std::uint64_t import_size(const std::string& root);

struct ImportResult {
  std::string message;  // empty when every item went through; else translated for the user
  bool quit = false;    // the program was asked to end meanwhile; the caller shows nothing
};

// Copies the plan of root into copy_folder. Shows no message itself. Refuses while another import
// runs in this process.
ImportResult import_game(const std::string& root, const std::string& copy_folder, SetupDialogs& dialogs,
                         FileOps& files);

// The progress window's figures after a step.
int import_percent(std::uint64_t done, std::uint64_t total);
std::string import_progress_text(std::uint64_t done, std::uint64_t total, const std::string& name);
std::string import_progress_title(int percent);

}  // namespace ksn
