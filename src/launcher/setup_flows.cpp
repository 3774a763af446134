/*
 * Turns a folder the user names, picks or drops into the folder the game runs from. A candidate is
 * located and then tested by game_folder_refusal, whose text is the message to show or, when
 * empty, the pass. offer_game_copy then settles whether the game runs in place or is imported, and
 * it alone writes the settings, once the user has answered or the copy has succeeded. The empty
 * text means cancelled or refused at each step, so callers stop there instead of passing it on.
 */
#include "launcher/setup_flows.hpp"

#include <cstdint>
#include <cstdio>

#include "data/file_identity.hpp"
#include "data/folders.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "launcher/checker.hpp"
#include "launcher/game_copies.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/importer.hpp"
#include "launcher/setup_dialogs.hpp"

namespace ksn {

// Decimal gigabytes, not units of 1024: 3758096384 bytes give "3.8". The largest 64-bit count
// needs 13 characters and the terminator, so text cannot overflow.
std::string format_gigabytes(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e9);
  return text;
}

std::string game_folder_refusal(const std::string& folder) {
  // A copy cut short may pass every other test; only its source can finish it.
  if (std::string unfinished = unfinished_copy_text(folder); !unfinished.empty()) return unfinished;
  return validate_game_folder_full(folder);
}

// An unfinished copy in the program's own folder blocks the skip even when root is a different,
// complete folder.
bool start_may_skip_launcher(const std::string& root) {
  return !root.empty() && game_folder_refusal(root).empty() && !holds_unfinished_copy(game_copy_folder());
}

std::string ask_game_folder(const std::string& start, SetupContext& setup) {
  std::string candidate = folder_text(start);
  if (candidate.empty()) {
    setup.dialogs.show_message(BoxKind::information,
                               translate("This program needs your own copy of the game: the PS Vita version of Kestrin "
                                         "(QXVA70342), already decrypted. Choose its folder next."));
  }
  // A start folder given by the caller is tested before any picker opens; the picker comes first
  // only when there is none.
  bool pick = candidate.empty();
  for (;;) {
    if (pick) {
      candidate = folder_text(setup.dialogs.pick_folder(
          translate("Choose the folder of your PS Vita copy of Kestrin (the one with KESTRIN.IMG and SCENARIO.CPK)")));
      if (candidate.empty()) return {};
    }
    // From the second round on the picker opens, otherwise a refused start would be tested again
    // without end.
    pick = true;
    const std::string located = locate_game_folder(candidate, 4);
    const std::string message = game_folder_refusal(located);
    if (message.empty()) return located;
    if (setup.dialogs.show_message(BoxKind::warning_question,
                                   translate_format("{0}\n\nChoose another folder?", {message})) != BoxAnswer::yes) {
      return {};
    }
  }
}

std::string choose_game_folder(SetupContext& setup) {
  const std::string folder = ask_game_folder("", setup);
  if (folder.empty()) return {};
  return offer_game_copy(folder, setup);
}

std::string use_dropped_folder(const std::string& path, SetupContext& setup) {
  const std::string found = locate_game_folder(folder_text(path), 4);
  const std::string message = game_folder_refusal(found);
  if (!message.empty()) {
    setup.dialogs.show_message(BoxKind::warning, message);
    return {};
  }
  return offer_game_copy(found, setup);
}

std::string offer_game_copy(const std::string& chosen, SetupContext& setup) {
  const std::string folder = folder_text(chosen);
  const std::string copy_folder = game_copy_folder();
  // With no folder of its own the program has nowhere to copy to, so the choice is returned
  // without a question and no setting is written.
  if (copy_folder.empty()) return folder;
  // The program's own copy, found by the launcher or chosen under any spelling, is used where it is:
  // copied into itself it would gain nothing, and it is no source to be recorded.
  if (folder_nesting(path_from_text(folder), path_from_text(copy_folder)) == Nesting::same) {
    // The program's own spelling of the path is stored, not the one the user chose it by.
    config_set("root", copy_folder);
    setup.dialogs.offer_desktop_shortcut(copy_folder);
    return copy_folder;
  }

  const BoxAnswer answer = setup.dialogs.show_message(
      BoxKind::offer,
      translate_format("Copy the game into this program's own folder (about {0} GB)? Then you can delete or move your "
                       "original copy afterwards.\n\nYes: copy it.   No: run it from where it is.",
                       {format_gigabytes(import_size(folder))}));
  if (answer == BoxAnswer::no) {
    config_set("root", folder);
    setup.dialogs.offer_desktop_shortcut(folder);
    return folder;
  }
  // A box closed without yes or no cancels the whole choice and leaves the settings as they were.
  if (answer != BoxAnswer::yes) return {};

  const ImportResult result = import_game(folder, copy_folder, setup.dialogs, setup.files);
  if (!result.message.empty()) {
    // With the program asked to end, a box would only hold up the exit.
    if (!result.quit) setup.dialogs.show_message(BoxKind::error, result.message);
    return {};
  }
  // Written only after the import reported no message, so root does not come to name a copy that
  // failed here.
  config_set("root", copy_folder);
  config_set("source", folder);
  setup.dialogs.offer_desktop_shortcut(copy_folder);
  return copy_folder;
}

std::string resolve_start_root(const std::string& root_arg, const std::string& import_arg, bool reimport,
                               SetupContext& setup) {
  if (!root_arg.empty()) {
    // A folder from root_arg does not pass through offer_game_copy in either branch: it serves
    // this start and is not stored.
    if (game_folder_refusal(root_arg).empty()) return root_arg;
    return ask_game_folder(root_arg, setup);
  }
  if (reimport || !import_arg.empty()) {
    // A reimport without a folder passes the empty text, which makes ask_game_folder open the
    // picker.
    const std::string folder = ask_game_folder(import_arg, setup);
    if (folder.empty()) return {};
    return offer_game_copy(folder, setup);
  }
  if (const std::string stored = config_get("root"); !stored.empty() && game_folder_refusal(stored).empty()) {
    return stored;
  }
  if (validate_game_folder(".").empty()) return ".";
  const std::string folder = ask_game_folder("", setup);
  if (folder.empty()) return {};
  return offer_game_copy(folder, setup);
}

}  // namespace ksn
