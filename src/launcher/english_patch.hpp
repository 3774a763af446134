#pragma once
// Adding the English fan translation: its three files are taken from a folder the user picks,
// copied into the game folder's language folder lang/en/extracted, and chosen through the setting
// lang. The game folder's own files are never written, and nothing else in the language folder is
// touched. Each file is copied beside its target and moved over it once all three copies are
// complete, so a failed copy or move leaves the old files and the setting as they were; a journal
// in the game folder ("patch-journal.txt") lets the next addition settle one a crash cut short, and
// the lock "lang.lock" there keeps every other running copy of the program, of any install, from
// settling or adding while one adds.

#include <string>
#include <string_view>

namespace ksn {

struct SetupContext;

// The addition's lock file in the game folder. It stays there, as every lock file of the program
// does: a copy that removed it while another waited on it would leave the two locking two files.
inline constexpr std::string_view patch_lock_file_name = "lang.lock";

// Where the three patch files lie in a folder, when they lie there together.
struct PatchFiles {
  std::string image;     // KESTRIN.IMG
  std::string scenario;  // SCENARIO.CPK
  std::string graph;     // graph/GRAPH.CPK, else GRAPH.CPK beside the others
};

bool is_patch_folder(const std::string& folder, PatchFiles& files);

// The picked folder when it is a patch folder, else the first one met depth first from one to five
// levels below it; empty when none is found, or when the walk passes max_entries entries (a drive's
// root may be picked).
inline constexpr int max_patch_walk_entries = 20000;
std::string find_patch_folder(const std::string& picked, int max_entries = max_patch_walk_entries);

class FileOps;

// Finishes or undoes an addition to root's language folder that a crash cut short, and removes
// the copies and old files it made; the launcher's start calls it. Cheap when there is none.
void settle_english_patch(const std::string& root, FileOps& files);

// True when the files were copied and lang set to "en"; every other outcome has told the user why,
// except a cancelled picker and a question answered No.
bool add_english_patch(const std::string& root, SetupContext& setup);

}  // namespace ksn
