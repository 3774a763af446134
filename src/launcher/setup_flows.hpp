#pragma once
// The ways the user gives the program its game folder: the first-run question with the folder
// picker, the launcher's folder choice, a dropped or found folder, the offer to copy the game into
// the program's own folder (which also stores the choice in the settings), and the start without
// the launcher. Each returns the folder to use, or the empty text when the user cancelled or the
// folder was refused; then no setting has changed. Runs on the window thread.

#include <cstdint>
#include <string>

#include "launcher/known_versions.hpp"

namespace ksn {

class FileOps;
class SetupDialogs;

struct SetupContext {
  SetupDialogs& dialogs;
  FileOps& files;
  // Nothing when the table is missing or unreadable, which the patch's questions tell from a table
  // that lists no record.
  KnownVersionsReader known_versions = read_known_versions;
};

// Why the game cannot start from folder: an unfinished copy of the program's (naming its source),
// or the message of validate_game_folder_full; empty when it can.
std::string game_folder_refusal(const std::string& folder);

// Whether a start set to skip the launcher may go straight into the game from root: root holds a
// complete game, and no copy of the program's is unfinished (the launcher names it instead).
bool start_may_skip_launcher(const std::string& root);

std::string ask_game_folder(const std::string& start, SetupContext& setup);
std::string choose_game_folder(SetupContext& setup);
std::string use_dropped_folder(const std::string& path, SetupContext& setup);
std::string offer_game_copy(const std::string& folder, SetupContext& setup);

// The folder a start without the launcher runs from: --root, --import / --reimport, the setting
// root, the working folder, or the user's answer; empty when the user gave none.
std::string resolve_start_root(const std::string& root_arg, const std::string& import_arg, bool reimport,
                               SetupContext& setup);

// size / 1e9 with one decimal, as the copy offer shows it.
std::string format_gigabytes(std::uint64_t bytes);

}  // namespace ksn
