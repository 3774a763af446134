#include "launcher/english_patch.hpp"

#include <exception>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "data/folders.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "launcher/file_ops.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/installer_files.hpp"
#include "launcher/known_versions.hpp"
#include "launcher/setup_dialogs.hpp"
#include "launcher/setup_flows.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

bool entry_there(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// Something is at path, a link counted as itself (even one that leads nowhere).
bool anything_at(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path_from_text(path), ec));
}

// The language folder may hold the user's own files (notes, other patches, links), so only the
// three files are replaced. Each is copied beside its target first and moved over it only when all
// three copies are complete, the old file kept aside until every move has been made: a failed copy
// or move leaves the three files that were there before, never a half-copied archive under the
// name the game reads. The copies and the old files go under names where nothing stood
// ("KESTRIN.IMG.new" and ".old", else "KESTRIN.IMG.1.new" and so on), so that no file or link the
// user keeps under such a name is written through, moved or removed. The copy error on failure.
std::optional<std::string> install_patch(const PatchFiles& patch, const std::string& root, FileOps& files) {
  const std::string base = text_from_path(path_from_text(root) / "lang" / "en" / "extracted");
  files.create_folders(base + "/graph");
  struct Copy {
    const std::string* source;
    std::string target;
    std::string fresh = {};   // the copy, once it was made
    std::string backup = {};  // the old file, once it was moved aside
    bool placed = false;
  };
  Copy copies[] = {{&patch.image, base + "/KESTRIN.IMG"},
                   {&patch.scenario, base + "/SCENARIO.CPK"},
                   {&patch.graph, base + "/graph/GRAPH.CPK"}};
  auto free_name = [](const std::string& target, std::string_view suffix) {
    return install_detail::first_free_name(target, suffix, anything_at);
  };
  auto remove_own = [&](const std::string& path) {
    files.clear_read_only(path);
    files.remove(path);
  };
  auto remove_fresh = [&] {
    for (const Copy& c : copies) {
      if (!c.fresh.empty() && !c.placed) remove_own(c.fresh);
    }
  };
  auto failed = [](const Copy& c, const std::string& error) {
    return translate_format("Could not copy {0}:\n{1}", {*c.source, error});
  };
  const std::string names_taken = "no free name beside the file";
  for (Copy& c : copies) {
    const std::string fresh = free_name(c.target, ".new");
    std::optional<std::string> error = fresh.empty() ? names_taken : files.copy_file(*c.source, fresh);
    if (error) {
      remove_fresh();
      return failed(c, *error);
    }
    c.fresh = fresh;
  }
  std::optional<std::string> failure;
  for (Copy& c : copies) {
    if (anything_at(c.target)) {
      const std::string backup = free_name(c.target, ".old");
      if (std::optional<std::string> error = backup.empty() ? names_taken : files.move_aside(c.target, backup)) {
        failure = failed(c, *error);
        break;
      }
      c.backup = backup;
    }
    if (std::optional<std::string> error = files.rename(c.fresh, c.target)) {
      failure = failed(c, *error);
      break;
    }
    c.placed = true;
  }
  if (failure) {
    // Each old file goes back over its new one, keeping its own attributes; a new file that had no
    // old one is removed again.
    for (auto it = std::rbegin(copies); it != std::rend(copies); ++it) {
      Copy& c = *it;
      if (!c.backup.empty()) {
        if (c.placed) files.clear_read_only(c.target);
        files.rename(c.backup, c.target);
      } else if (c.placed) {
        remove_own(c.target);
      }
    }
    remove_fresh();
    return failure;
  }
  for (const Copy& c : copies) {
    if (!c.backup.empty()) remove_own(c.backup);
  }
  return std::nullopt;
}

}  // namespace

bool is_patch_folder(const std::string& folder, PatchFiles& files) {
  const fs::path base = path_from_text(folder);
  const fs::path in_graph = base / "graph" / "GRAPH.CPK";
  const fs::path graph = entry_there(in_graph) ? in_graph : base / "GRAPH.CPK";
  if (!entry_there(base / "KESTRIN.IMG") || !entry_there(base / "SCENARIO.CPK") || !entry_there(graph)) return false;
  files = {text_from_path(base / "KESTRIN.IMG"), text_from_path(base / "SCENARIO.CPK"), text_from_path(graph)};
  return true;
}

std::string find_patch_folder(const std::string& picked, int max_entries) {
  PatchFiles files;
  if (is_patch_folder(picked, files)) return picked;
  std::error_code ec;
  fs::recursive_directory_iterator it(path_from_text(picked), fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  int seen = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || ++seen > max_entries) return {};
    std::error_code status_ec;
    if (!fs::is_directory(it->path(), status_ec)) continue;
    // depth() is 0 for entries directly below the picked folder: levels one to five are tested,
    // and nothing below the fifth is entered.
    if (it.depth() >= 4) it.disable_recursion_pending();
    const std::string text = text_from_path(it->path());
    if (is_patch_folder(text, files)) return text;
  }
  return {};
}

bool add_english_patch(const std::string& root, SetupContext& setup) {
  if (root.empty()) {
    setup.dialogs.show_message(BoxKind::information, translate("Choose your game folder first."));
    return false;
  }
  // The table is read once for both lookups. One that lists no record (what a release ships until
  // a copy's digests are known) judges nothing: the patch is added without a question. A missing or
  // unreadable table leaves every patch unknown, and the question stays.
  std::optional<KnownVersions> table;
  std::string own_description;
  setup.dialogs.run_off_window([&] {
    try {
      table = setup.known_versions();
      if (table) {
        own_description = known_version_description(*table, resolve_game_file(root, "KESTRIN.IMG"), "KESTRIN.IMG");
      }
    } catch (const std::exception&) {
      own_description.clear();
    }
  });
  const bool table_lists_nothing = table && table->empty();
  if (contains(own_description, "English")) {
    setup.dialogs.show_message(BoxKind::information,
                               translate("Your game folder already has the English translation built in: nothing to add."));
    return false;
  }

  const std::string picked = folder_text(
      setup.dialogs.pick_folder(translate("Choose the folder of the English fan patch (Kestrin Halvane+ English v1.1)")));
  if (picked.empty()) return false;

  std::string patch_folder;
  std::string description;
  setup.dialogs.run_off_window([&] {
    try {
      patch_folder = find_patch_folder(picked);
      PatchFiles files;
      if (table && !patch_folder.empty() && is_patch_folder(patch_folder, files)) {
        description = known_version_description(*table, files.image, "KESTRIN.IMG");
      }
    } catch (const std::exception&) {
      patch_folder.clear();
    }
  });
  PatchFiles files;
  if (patch_folder.empty() || !is_patch_folder(patch_folder, files)) {
    setup.dialogs.show_message(
        BoxKind::warning,
        translate("No KESTRIN.IMG, SCENARIO.CPK and GRAPH.CPK were found together in that folder. Choose the patch's "
                  "folder that holds them (for the NoNpDrm release, its \"repatch\" folder)."));
    return false;
  }
  if (!table_lists_nothing && !contains(description, "English")) {
    const std::string question =
        contains(description, "Japanese")
            ? translate("Those are the original Japanese files, not the translation. Add them anyway?")
            : translate("Those files are not the English patch this program knows (v1.1). They may be another "
                        "version. Add them anyway?");
    if (setup.dialogs.show_message(BoxKind::question, question) != BoxAnswer::yes) return false;
  }

  std::optional<std::string> failure;
  setup.dialogs.run_off_window([&] {
    try {
      failure = install_patch(files, root, setup.files);
    } catch (const std::exception& e) {
      failure = translate_format("Could not copy {0}:\n{1}", {files.image, e.what()});
    }
  });
  if (failure) {
    setup.dialogs.show_message(BoxKind::error, *failure);
    return false;
  }
  config_set("lang", "en");
  std::string done =
      translate("The English translation was added and chosen. You can switch back in Game files, Language.");
  if (table_lists_nothing) {
    done += "\n\n" + translate("The table of known versions lists no version yet, so the files could not be compared.");
  }
  setup.dialogs.show_message(BoxKind::information, done);
  return true;
}

}  // namespace ksn
