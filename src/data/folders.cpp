/*
 * Works out where the program's files lie: game files under a given root, resources shipped near
 * the executable, and the user's own data. The user's paths all start from data_base_folder, which
 * prefers a portable folder beside the executable to the environment's folders. Many functions
 * answer with an empty string when there is no place, but some give a fallback path instead, so a
 * returned path need not exist. Only prepare_config_file changes anything on disk.
 */
#include "data/folders.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "data/process.hpp"
#include "data/text_path.hpp"

namespace ksn {

namespace {

namespace fs = std::filesystem;

// Whether an entry of any kind is there; a failing query counts as absence.
bool entry_exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::status(path_from_text(path), ignored));
}

// The status of a shipped-resource candidate; "not found" is an answer, any other error is thrown
// to the caller under the name of the query.
fs::file_status probe(const std::string& path, const char* query) {
  const fs::path native = path_from_text(path);
  std::error_code error;
  const fs::file_status status = fs::status(native, error);
  // A missing entry may set the error as well, so the type has to tell absence from a real
  // failure.
  if (error && status.type() != fs::file_type::not_found) throw fs::filesystem_error(query, native, error);
  return status;
}

// The variable's value; empty when it is unset.
std::string env_text(const char* name) { return env_value(name).value_or(std::string()); }

// The first of the release and development locations that qualifies.
std::string shipped_resource(std::string_view release, bool want_folder) {
  const std::string folder = exe_folder();
  if (folder.empty()) return {};
  // For an executable in /b/x/bin and the name script, this tries /b/x/bin/script, then
  // /b/x/bin/../../port/script, which is /b/port/script.
  for (const std::string& candidate : {folder + "/" + std::string(release), folder + "/../../port/" + std::string(release)}) {
    const fs::file_status status = probe(candidate, want_folder ? "status" : "exists");
    if (want_folder ? fs::is_directory(status) : fs::exists(status)) return candidate;
  }
  return {};
}

}  // namespace

// The first existing candidate wins, so the order is the priority. With KSN_LANG set to fr,
// lang/fr/extracted and lang/fr come before the common folders; after those, patch is asked before
// app, so that a patched file hides the one it replaces.
std::string resolve_game_file(std::string_view root, std::string_view name) {
  const std::string base(root);
  const std::string file(name);
  const std::string extracted = base + "/extracted/" + file;
  const std::string lang = env_text("KSN_LANG");
  if (!lang.empty()) {
    for (const std::string& candidate : {base + "/lang/" + lang + "/extracted/" + file, base + "/lang/" + lang + "/" + file}) {
      if (entry_exists(candidate)) return candidate;
    }
  }
  for (const std::string& candidate :
       {extracted, base + "/" + file, base + "/patch/QXVA70342/" + file, base + "/app/QXVA70342/" + file}) {
    if (entry_exists(candidate)) return candidate;
  }
  // Nothing was found, yet the caller gets a usable name for its error message or open call; a
  // non-empty answer does not prove that the file exists.
  return extracted;
}

std::string exe_folder() {
  const std::string module = module_file_name();
  // Both separators count: C:\app/x.exe gives C:\app.
  const std::size_t cut = module.find_last_of("/\\");
  return cut == std::string::npos ? module : module.substr(0, cut);
}

std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string joined(folder);
  joined += '/';
  joined += name;
  return joined;
}

// The marker's mere presence decides, its content is not read, and it is looked up anew at each
// call.
bool is_portable() {
  const std::string folder = exe_folder();
  return !folder.empty() && entry_exists(join_path(folder, "portable.txt"));
}

std::string data_base_folder(bool roaming) {
  // In portable mode roaming makes no difference: settings, saves and the game copy share one
  // folder.
  if (is_portable()) return join_path(exe_folder(), "portable-data");
  const std::string base = env_text(roaming ? "APPDATA" : "LOCALAPPDATA");
  if (base.empty()) return {};
  return base + "/tidewell";
}

std::string config_file_path() {
  const std::string base = data_base_folder(true);
  return base.empty() ? std::string() : base + "/config.ini";
}

std::string game_copy_folder() {
  const std::string base = data_base_folder(false);
  return base.empty() ? std::string() : base + "/game";
}

std::string default_save_folder() {
  const std::string base = data_base_folder(true);
  // With no base folder the saves go to a relative path, which depends on the current folder.
  return base.empty() ? std::string("save") : base + "/save";
}

// Makes the folder for the settings and, when config.ini is missing, starts it as a copy of
// config.txt, which stays in place. Failures are ignored, so the path comes back even if neither
// folder nor file could be made.
std::string prepare_config_file() {
  const std::string path = config_file_path();
  if (path.empty()) return path;
  const fs::path ini = path_from_text(path);
  std::error_code ignored;
  fs::create_directories(ini.parent_path(), ignored);
  std::error_code state_error;
  const fs::file_status state = fs::status(ini, state_error);
  if (state_error || !fs::exists(state)) {
    const fs::path old = ini.parent_path() / "config.txt";
    // copy_options::none refuses an existing target, so a config.ini that is there is not
    // overwritten even when its status could not be read.
    if (fs::exists(fs::status(old, ignored))) fs::copy_file(old, ini, fs::copy_options::none, ignored);
  }
  return path;
}

std::string script_folder() { return shipped_resource("script", true); }

std::string skins_folder() {
  // The override is returned without checking that the folder exists.
  if (std::optional<std::string> override_value = env_value("KSN_SKINS")) return *override_value;
  return shipped_resource("skins", true);
}

std::string splash_path() {
  if (std::optional<std::string> override_value = env_value("KSN_SPLASH")) return *override_value;
  return shipped_resource("art/splash.png", false);
}

namespace {

bool holds_extension(const fs::path& folder, std::string_view extension) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  // Stepping with an error code makes a folder that fails midway count as having no match, where a
  // range-based loop would throw.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code status_ec;
    // The extension is compared exactly, dot and case included: a.bin matches ".bin", a.BIN does
    // not.
    if (fs::is_regular_file(it->path(), status_ec) && text_from_path(it->path().extension()) == extension) return true;
  }
  return false;
}

}  // namespace

bool folder_has_extension(const std::string& folder, std::string_view extension) {
  return holds_extension(path_from_text(folder), extension);
}

// Looks exactly one level down: folder/x/a.bin counts, folder/a.bin and folder/x/y/a.bin do not.
bool folder_has_bin_subfolder(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator top(path_from_text(folder), ec);
  if (ec) return false;
  for (; top != fs::directory_iterator(); top.increment(ec)) {
    if (ec) return false;
    // Kept apart from ec, so that one unreadable entry is passed over without ending the scan.
    std::error_code sub_ec;
    if (fs::is_directory(top->path(), sub_ec) && !sub_ec && holds_extension(top->path(), ".bin")) return true;
  }
  return false;
}

std::string find_loose_voice_folder(const std::string& root) {
  // The order of voice_folder_places decides when several places qualify.
  for (std::string_view place : voice_folder_places) {
    std::string folder = root + "/" + std::string(place);
    if (folder_has_bin_subfolder(folder)) return folder;
  }
  return {};
}

}  // namespace ksn
