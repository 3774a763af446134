/*
 * Judges a game folder step by step and words each finding for the player. check_with_own_copy may
 * put a warning about the program's own copy first; the rest comes from check_game_folder_with,
 * whose steps run in a fixed order: the folder itself, a copy cut short, the archives, their
 * readability, a refused executable, sound, version and language. An error row ends the run, so
 * later steps can rely on what earlier ones established. There the rows go through RowList, which
 * keeps them and reports each at once.
 */
#include "launcher/checker.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "data/executable.hpp"
#include "data/file_identity.hpp"
#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "launcher/copy_record.hpp"
#include "launcher/game_copies.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/importer.hpp"
#include "launcher/known_versions.hpp"
#include "launcher/sha256.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

// Bytes 0x80 to 0xBF continue a UTF-8 character. The parameter is unsigned because a plain char
// may be signed, and such a byte would then compare as negative.
bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The rows so far, each one passed on to the observer as it is added.
class RowList {
 public:
  // Keeps a reference, not a copy, so the observer has to outlive the list. An empty one is
  // allowed: add then just stores the row.
  explicit RowList(const CheckRowObserver& observer) : observer_(observer) {}
  void add(CheckStatus status, std::string title, std::string message) {
    rows_.push_back({status, std::move(title), std::move(message)});
    // The observer is given the stored row, since title and message have been moved from by now.
    if (observer_) observer_(rows_.back());
  }
  std::vector<CheckRow> take() { return std::move(rows_); }

 private:
  const CheckRowObserver& observer_;
  std::vector<CheckRow> rows_;
};

// Cuts at the last slash of either kind: extracted/eboot_decrypted.elf gives eboot_decrypted.elf.
// A path without a slash comes back whole.
std::string leaf_name(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void append_listed(std::string& list, const std::string& item) {
  if (!list.empty()) list += ", ";
  list += item;
}

// The Version row of a table with records: the three key files compared with it. The description
// of the image's record, empty when it has none.
std::string compare_key_files(const std::string& root, const std::string& executable,
                              const std::string& executable_digest, const KnownVersions& table, RowList& rows) {
  struct KeyFile {
    std::string path;
    std::string name;
  };
  // The executable has to stay third, because the loop recognises it by the address of keys[2]. It
  // goes under the leaf name of the path that was found, as that name is not fixed.
  const KeyFile keys[] = {{resolve_game_file(root, "KESTRIN.IMG"), "KESTRIN.IMG"},
                          {resolve_game_file(root, "SCENARIO.CPK"), "SCENARIO.CPK"},
                          {executable, leaf_name(executable)}};
  int unlisted = 0;
  std::string image_description;
  for (const KeyFile& key : keys) {
    const std::string digest = &key == &keys[2] ? executable_digest : sha256_file(key.path);
    bool listed = false;
    const auto [first, last] = find_known_versions(table, digest);
    for (auto it = first; it != last && !listed; ++it) {
      // A matching digest is not enough; the record must also bear this file's name.
      if (it->second.name != key.name) continue;
      listed = true;
      if (key.name == "KESTRIN.IMG") image_description = it->second.description;
    }
    if (!listed && &key == &keys[2]) {
      // An executable that matches no record under its own name gets a second test: it counts as
      // listed when the digest sha256_executable gives for root belongs to a record named
      // eboot_decrypted.elf.
      const auto [plain_first, plain_last] = find_known_versions(table, sha256_executable(root));
      for (auto it = plain_first; it != plain_last && !listed; ++it) listed = it->second.name == "eboot_decrypted.elf";
    }
    if (!listed) ++unlisted;
  }
  if (unlisted > 0) {
    rows.add(check_warning, "Version",
             translate_format("{0} of 3 key files are not in the table of known versions (a patched or different "
                              "copy). It may still work.",
                              {std::to_string(unlisted)}));
  } else {
    rows.add(check_ok, "Version", translate("Known files (QXVA70342)."));
  }
  return image_description;
}

}  // namespace

bool rows_ready(const std::vector<CheckRow>& rows) {
  // Every path through the check adds a row, so an empty list means that no check has filled it.
  // Warnings do not hold a folder back.
  if (rows.empty()) return false;
  for (const CheckRow& row : rows) {
    if (row.status == check_error) return false;
  }
  return true;
}

bool game_file_exists(const std::string& root, std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(path_from_text(resolve_game_file(root, name)), ec);
}

bool has_extracted_sound_bank(const std::string& root, std::string_view name) {
  return folder_has_extension(root + "/extracted/sound_wav/" + std::string(name), ".wav");
}

std::string shorten_path(std::string_view path) {
  if (path.size() <= 70) return std::string(path);
  // Head steps back and tail steps forward to the start of a character, so the gap can only widen
  // and a character across a cut is dropped whole. A 100-byte ASCII path keeps bytes 0 to 9 and 45
  // to 99, which makes 68 bytes with the dots.
  std::size_t head = 10;
  while (head > 0 && is_continuation(static_cast<unsigned char>(path[head]))) --head;
  std::size_t tail = path.size() - 55;
  while (tail < path.size() && is_continuation(static_cast<unsigned char>(path[tail]))) ++tail;
  return std::string(path.substr(0, head)) + "..." + std::string(path.substr(tail));
}

std::string describe_missing_game_data(const std::string& root, const std::string& missing) {
  std::error_code ec;
  fs::directory_iterator it(path_from_text(root), ec);
  if (ec || it == fs::directory_iterator()) {
    return translate(
        "This folder is empty. Choose the folder that holds the game's files (KESTRIN.IMG, SCENARIO.CPK, graph, "
        "eboot.bin).");
  }
  const std::string found = locate_game_folder(root, 4);
  // A folder found deeper is offered only when validate_game_folder has no complaint about it, so
  // the player is not sent on to one that would be refused for the same reason.
  if (found != root && validate_game_folder(found).empty()) {
    return translate_format("The game's files are in a folder inside this one: {0}. Choose that folder.",
                            {shorten_path(found)});
  }
  // A root of 241 bytes or more gets the advice about its length instead of the list of missing
  // files.
  if (root.size() <= 240) {
    return translate_format(
        "Missing: {0}. Choose the folder that has these files (the PS Vita version, QXVA70342), or copy the missing "
        "ones into this folder.",
        {missing});
  }
  return translate_format(
      "The path of this folder is very long ({0} characters) and Windows may refuse to open it. Move the game's folder "
      "to a shorter place, such as C:\\Kestrin, and choose it again.",
      {std::to_string(root.size())});
}

std::string unfinished_copy_text(const std::string& folder) {
  if (!holds_unfinished_copy(folder)) return {};
  const std::optional<CopyRecord> record = read_copy_record(folder);
  // A record that cannot be read names no source; the copy folder is then named instead.
  return translate_format(
      "This copy of the game was not finished. Choose the folder it was copied from, {0}, again to finish the copy.",
      {record ? record->source : folder});
}

std::vector<CheckRow> check_with_own_copy(const std::string& root, const std::string& copy_folder,
                                          const CheckRowObserver& observer) {
  // The program's copy cut short holds gigabytes wherever root points, a first copy's too (which has
  // stored no root yet): the tab names it before the folder's own rows.
  std::vector<CheckRow> rows;
  // The string comparison settles the plain case, and folder_nesting catches the same folder
  // spelled another way; an empty root is kept from it. When root is the copy itself nothing is
  // added here, since check_game_folder reports that as an error.
  if (!copy_folder.empty() && root != copy_folder &&
      (root.empty() || folder_nesting(path_from_text(root), path_from_text(copy_folder)) != Nesting::same)) {
    if (std::string unfinished = unfinished_copy_text(copy_folder); !unfinished.empty()) {
      rows.push_back({check_warning, "Game folder", std::move(unfinished)});
      if (observer) observer(rows.back());
    }
  }
  std::vector<CheckRow> own = check_game_folder(root, observer);
  // The observer has already heard of these rows from check_game_folder, so they are only joined
  // on.
  rows.insert(rows.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return rows;
}

std::vector<CheckRow> check_game_folder(const std::string& root, const CheckRowObserver& observer) {
  return check_game_folder_with(root, read_known_versions, observer);
}

std::vector<CheckRow> check_game_folder_with(const std::string& root, const KnownVersionsReader& read,
                                             const CheckRowObserver& observer) {
  RowList rows(observer);
  if (root.empty()) {
    rows.add(check_error, "Game folder",
             translate("No folder chosen yet. Click \"Choose game folder...\" or drop the game's folder on this window."));
    return rows.take();
  }
  std::error_code ec;
  const fs::path root_path = path_from_text(root);
  if (!fs::is_directory(root_path, ec)) {
    std::error_code exists_ec;
    if (fs::exists(fs::symlink_status(root_path, exists_ec))) {
      rows.add(check_error, "Game folder",
               translate_format("{0} is a file, not a folder. Choose the folder that holds the game's files.",
                                {shorten_path(root)}));
    } else {
      rows.add(check_error, "Game folder",
               translate_format("The folder {0} is not there any more. It may have been moved, renamed or deleted, or "
                                "its drive is not connected. Choose the folder again.",
                                {shorten_path(root)}));
    }
    return rows.take();
  }

  // A copy cut short may hold every archive and still lack the rest; only its source can finish it.
  if (std::string unfinished = unfinished_copy_text(root); !unfinished.empty()) {
    rows.add(check_error, "Game folder", std::move(unfinished));
    return rows.take();
  }

  // Game data.
  std::string missing;
  std::uint64_t total = 0;
  for (const std::string_view name : game_archives) {
    std::error_code size_ec;
    const fs::path path = path_from_text(resolve_game_file(root, name));
    if (!fs::exists(path, size_ec)) {
      // The loop goes on after a gap so that one row can name everything that is missing.
      append_listed(missing, std::string(name));
      continue;
    }
    const std::uintmax_t size = fs::file_size(path, size_ec);
    if (!size_ec) total += size;
  }
  const std::string executable = find_executable(root);
  if (executable.empty()) {
    append_listed(missing, "eboot.bin or extracted/eboot_decrypted.elf");
  } else {
    std::error_code size_ec;
    const std::uintmax_t size = fs::file_size(path_from_text(executable), size_ec);
    if (!size_ec) total += size;
  }
  // Past this point executable is not empty, which the hashing and the comparison of key files
  // below rely on.
  if (!missing.empty()) {
    rows.add(check_error, "Game data", describe_missing_game_data(root, missing));
    return rows.take();
  }
  rows.add(check_ok, "Game data",
           translate_format("KESTRIN.IMG, SCENARIO.CPK, graph and the executable are there ({0} checked).",
                            {format_megabytes(total)}));

  // Decrypted and intact.
  if (std::string message = validate_game_folder(root); !message.empty()) {
    rows.add(check_error, "Decrypted copy", std::move(message));
    return rows.take();
  }
  if (std::string message = check_archive_sizes(root); !message.empty()) {
    rows.add(check_error, "Intact files", std::move(message));
    return rows.take();
  }
  rows.add(check_ok, "Decrypted copy", translate("The archives and the executable are readable."));

  // The table is read once and the executable hashed once for both the build and the version test.
  const std::optional<KnownVersions> read_table = read();
  // A table that is not there becomes an empty one, so the hashing and the lookup need no case of
  // their own. read_table is kept because the Version row tells the two apart.
  const KnownVersions table = read_table.value_or(KnownVersions{});
  const std::string executable_digest = table.empty() ? std::string() : sha256_file(executable);
  {
    const auto [first, last] = find_known_versions(table, executable_digest);
    for (auto it = first; it != last; ++it) {
      // The refusal hangs on the words "not usable" in a record's description, so rewording the
      // table changes which executables are turned away. Unlike the version test, this one does
      // not look at the record's name.
      if (it->second.description.find("not usable") != std::string::npos) {
        rows.add(check_error, "Executable",
                 translate("This eboot.bin version is not supported. Choose the original game folder, then add the "
                           "supported English patch v1.1 in Game files."));
        return rows.take();
      }
    }
  }

  // Sound.
  std::string sources;
  // The index is needed either way, while the voices themselves may be packed or lie loose in a
  // folder. VOICE.CPK without VOICE.IDX therefore counts as missing.
  const bool voices = game_file_exists(root, "sound/VOICE.IDX") &&
                      (game_file_exists(root, "sound/VOICE.CPK") || !find_loose_voice_folder(root).empty());
  if (!voices) append_listed(sources, translate("voices"));
  if (!game_file_exists(root, "sound/MUSIC.CPK") && !has_extracted_sound_bank(root, "music")) {
    append_listed(sources, translate("music"));
  }
  if (!game_file_exists(root, "sound/SOUND.CPK") && !has_extracted_sound_bank(root, "ambience")) {
    append_listed(sources, translate("ambience"));
  }
  for (int bank = 0; bank < 2; ++bank) {
    const std::string b = std::to_string(bank);
    // Bank 0 is met by SYSSE0.ACB or by .wav files in extracted/sound_wav/se0, bank 1 by the same
    // names with a 1.
    if (!game_file_exists(root, "sound/SYSSE" + b + ".ACB") &&
        !folder_has_extension(root + "/extracted/sound_wav/se" + b, ".wav")) {
      append_listed(sources, translate_format("sound effects (bank {0})", {b}));
    }
  }
  if (!sources.empty()) {
    rows.add(check_warning, "Sound",
             translate_format("Missing readable sources: {0}. The game will run with parts of the sound missing. Copy "
                              "the game's sound folder next to the other files to fix it.",
                              {sources}));
  } else {
    rows.add(check_ok, "Sound", translate("Voices, music and sound effects are there."));
  }

  // Version.
  if (!read_table) {
    rows.add(check_warning, "Version", translate("The table of known versions is not there, so the files were not compared."));
    // Without a table there is no image description to go by, and the list ends with no Language
    // row.
    return rows.take();
  }
  // A table that is there but lists nothing is what a release ships until a copy's digests are
  // known: a plain note, not a doubt about this copy, and the language is still told from the
  // language folder.
  std::string image_description;
  if (table.empty()) {
    rows.add(check_ok, "Version", translate("No known versions are listed, so the files were not compared."));
  } else {
    image_description = compare_key_files(root, executable, executable_digest, table, rows);
  }

  // Language.
  std::error_code lang_ec;
  // The image's own description is asked before the lang folder, so a copy with English built in
  // is reported as such even when an added translation stands beside it. The word "English" in the
  // table decides this.
  if (image_description.find("English") != std::string::npos) {
    rows.add(check_ok, "Language", translate("English: this copy has the fan translation (v1.1) built in."));
  } else if (fs::exists(root_path / "lang" / "en" / "extracted" / "KESTRIN.IMG", lang_ec)) {
    rows.add(check_ok, "Language",
             translate("Japanese, with the English fan translation added: choose it in Game files, Language."));
  } else if (!image_description.empty()) {
    // Reached by a listed image whose description lacks that word, with no translation added. An
    // image without a record gets no row here, as nothing tells its language.
    rows.add(check_ok, "Language",
             translate("Japanese. To play in English, add the fan translation in Game files, Add English patch."));
  }
  return rows.take();
}

}  // namespace ksn
