#pragma once
// Where things are: the one rule that finds a file of the game under the game folder, and the
// program's own places (its folder, the per-user data folders, portable mode, the settings file,
// the game copy, the default save folder and the resources shipped beside the program).
//
// Every function takes and returns narrow UTF-8 path text and joins pieces with "/", whatever
// separators the pieces already hold. Nothing is cached: each call reads the environment and asks
// the file system anew, so the functions are safe on any thread.

#include <string>
#include <string_view>

namespace ksn {

// The first of these that exists as an entry of any kind: root/lang/L/extracted/name and
// root/lang/L/name (only when KSN_LANG is set to a non-empty L), root/extracted/name, root/name,
// root/patch/QXVA70342/name, root/app/QXVA70342/name. When none exists, root/extracted/name, so
// that opening it fails with that path. Never throws.
std::string resolve_game_file(std::string_view root, std::string_view name);

// folder directly holds a regular file whose extension is exactly extension ("." included, compared
// case-sensitively). False when the folder cannot be listed. Never throws.
bool folder_has_extension(const std::string& folder, std::string_view extension);

// A folder of extracted voice lines: folder is a directory with a direct subfolder that directly
// holds a regular file named *.bin (the extension compared case-sensitively). A subfolder that
// cannot be listed or read is passed over, so one unreadable speaker folder does not hide the
// others; a folder that cannot be listed gives false. The sound system's search for the voice
// folder and the launcher's check of the game folder both use it. Never throws.
bool folder_has_bin_subfolder(const std::string& folder);

// The places under the game folder where extracted voice lines may lie, in the order the sound
// system looks at them. The launcher's check and the sound system share them, so that a game
// whose voices the sound system plays is never told that they are missing.
inline constexpr std::string_view voice_folder_places[] = {"extracted/sound/voice", "sound/voice",
                                                           "patch/QXVA70342/sound/voice", "app/QXVA70342/sound/voice"};

// The first of root's voice folder places that passes folder_has_bin_subfolder (root + "/" +
// place, joined as text), or empty when none does. Never throws.
std::string find_loose_voice_folder(const std::string& root);

// The folder of the running executable, or empty when its name cannot be read.
std::string exe_folder();

// folder + "/" + name, or name alone when folder is empty.
std::string join_path(std::string_view folder, std::string_view name);

// On when "portable.txt" (of any kind) exists in the executable's folder. Never throws.
bool is_portable();

// The roaming (true: settings and saves) or local (false: the game copy) base folder: the
// executable's "portable-data" folder in portable mode, else APPDATA or LOCALAPPDATA + "/tidewell";
// empty when that variable is unset or empty.
std::string data_base_folder(bool roaming);

// Roaming base + "/config.ini", or empty without a roaming base.
std::string config_file_path();

// Local base + "/game", or empty without a local base.
std::string game_copy_folder();

// Roaming base + "/save", or the relative folder "save" without a roaming base.
std::string default_save_folder();

// config_file_path, after creating its folder and, when "config.ini" is missing there, taking
// over a "config.txt" of the same folder by copying it once. Failures are ignored; never throws.
std::string prepare_config_file();

// The shipped resources, each looked for beside the executable and then two levels up under
// "port/": the first candidate that is a folder (script, skins) or that exists (splash). KSN_SKINS
// and KSN_SPLASH, when set, are returned unchanged, even when empty. Empty when nothing qualifies.
// An error other than "not found" while testing a candidate is thrown as a filesystem_error.
std::string script_folder();
std::string skins_folder();
std::string splash_path();

}  // namespace ksn
