#include "launcher/english_patch.hpp"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "data/file_bytes.hpp"
#include "data/folders.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "data/write_error.hpp"
#include "launcher/file_ops.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/install_journal.hpp"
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

// The addition's names below the game folder: the folders it may make, parents first, and its
// three files.
constexpr std::string_view patch_folders[] = {"lang", "lang/en", "lang/en/extracted", "lang/en/extracted/graph"};
constexpr std::string_view patch_targets[] = {"lang/en/extracted/KESTRIN.IMG", "lang/en/extracted/SCENARIO.CPK",
                                              "lang/en/extracted/graph/GRAPH.CPK"};

bool is_patch_target(std::string_view path) {
  return std::find(std::begin(patch_folders), std::end(patch_folders), path) != std::end(patch_folders) ||
         std::find(std::begin(patch_targets), std::end(patch_targets), path) != std::end(patch_targets);
}

// The journal lies in the game folder, which stands before the addition makes any folder, so that
// it can name the folders still to be made and an addition cut short while making them leaves none.
constexpr install_detail::JournalKind patch_journal{"tidewell patch journal 2", "patch-journal", ".txt",
                                                    is_patch_target};

// An earlier version kept its journal in the language folder, with names below that folder.
bool is_earlier_patch_target(std::string_view path) {
  return path == "graph" || path == "KESTRIN.IMG" || path == "SCENARIO.CPK" || path == "graph/GRAPH.CPK";
}
constexpr install_detail::JournalKind earlier_patch_journal{"tidewell patch journal 1", "patch-journal", ".txt",
                                                            is_earlier_patch_target};

std::string language_folder(const std::string& root) {
  return text_from_path(path_from_text(root) / "lang" / "en" / "extracted");
}

// The addition's lock, "lang.lock" in the game folder, beside the folder it changes: every install
// of the program that uses the game folder (a portable one and another) sees it, and it is had
// before the first folder is made, so it cannot lie inside one the addition may remove again.
fs::path patch_lock_file(const std::string& root) { return path_from_text(root) / "lang"; }

// The journal's file calls over the launcher's file operations, so that a test's failing or
// crashing operations reach the settling of a journal too.
class JournalFilesOverOps final : public InstallFiles {
 public:
  explicit JournalFilesOverOps(FileOps& ops) : ops_(ops) {}
  Status status(const fs::path& path) noexcept override {
    switch (entry(path).kind) {
      case install_detail::Entry::Kind::missing: return Status::missing;
      case install_detail::Entry::Kind::unknown: return Status::unknown;
      default: return Status::present;
    }
  }
  install_detail::Entry entry(const fs::path& path) noexcept override { return install_detail::entry_at(path); }
  void create_folders(const fs::path& folder) noexcept override {
    attempt([&] { ops_.create_folders(text_from_path(folder)); });
  }
  bool write(const fs::path& path, std::string_view bytes) noexcept override {
    return install_detail::write_fresh_file(path, bytes);
  }
  std::optional<Bytes> read(const fs::path& path) noexcept override {
    try {
      return read_whole_file(path);
    } catch (...) {
      return std::nullopt;
    }
  }
  bool write_atomically(const fs::path& path, std::string_view bytes) noexcept override {
    return attempt([&] { return ops_.write_atomically(text_from_path(path), bytes); });
  }
  bool rename(const fs::path& from, const fs::path& to) noexcept override {
    return attempt([&] { return !ops_.rename(text_from_path(from), text_from_path(to)); });
  }
  bool move_aside(const fs::path& from, const fs::path& to) noexcept override {
    return attempt([&] { return !ops_.move_aside(text_from_path(from), text_from_path(to)); });
  }
  bool clear_read_only(const fs::path& path) noexcept override {
    return attempt([&] {
      ops_.clear_read_only(text_from_path(path));
      return true;
    });
  }
  bool remove(const fs::path& path) noexcept override {
    attempt([&] { ops_.remove(text_from_path(path)); });
    return entry(path).kind == install_detail::Entry::Kind::missing;
  }

 private:
  template <typename F>
  static bool attempt(F&& f) noexcept {
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        return true;
      } else {
        return f();
      }
    } catch (...) {
      return false;
    }
  }
  FileOps& ops_;
};

// The language folder may hold the user's own files (notes, other patches, links), so only the
// three files are replaced. Each is copied beside its target first and moved over it only when all
// three copies are complete, the old file kept aside until every move has been made: a failed copy
// or move leaves the three files that were there before, never a half-copied archive under the
// name the game reads. The copies and the old files go under names where nothing stood
// ("KESTRIN.IMG.new" and ".old", else "KESTRIN.IMG.1.new" and so on), so that no file or link the
// user keeps under such a name is written through, moved or removed. Every name is written down in
// a journal before the first copy, so that an addition a crash cut short is finished or undone by
// the next one (or the launcher's next start), and its copies, hundreds of MB each, do not stay for
// good. The copy error on failure.
std::optional<std::string> install_patch(const PatchFiles& patch, const std::string& root, FileOps& ops) {
  using install_detail::Journal;
  const std::string base = language_folder(root);
  const fs::path folder = path_from_text(root);
  JournalFilesOverOps files(ops);
  // Held from before the first folder is made until after the last one made is removed again:
  // another copy's start or addition leaves this one alone, and a refused one touches nothing.
  const install_detail::InstallLock lock(path_from_text(base), patch_lock_file(root));
  if (lock.state() == install_detail::InstallLock::State::busy) {
    return translate("Another copy of the program is adding the English patch.");
  }
  const std::string* const sources[] = {&patch.image, &patch.scenario, &patch.graph};
  auto failed = [&](std::size_t i, const std::string& error) {
    return translate_format("Could not copy {0}:\n{1}", {*sources[i], error});
  };
  // Read right after the write that failed: a full disk is named as one, with the folder that needs
  // the room, since no system text says so in the user's language.
  auto failed_writing = [&](std::size_t i, const std::string& error) {
    if (!disk_is_full(last_write_error())) return failed(i, error);
    return translate_format("Could not copy {0} into {1}: the disk is full.", {*sources[i], base});
  };
  const std::string names_taken = "no free name beside the file";
  const std::string no_journal = "the list of the copies could not be written";
  auto unsettled = [](const fs::path& stuck) {
    return translate_format(
        "An earlier addition of the English patch could not be finished or undone: {0} stands in the way. Close any "
        "program that uses it (or restart Windows), then try again.",
        {text_from_path(stuck)});
  };
  const install_detail::SettledJournals earlier_version =
      install_detail::settle_journals(files, path_from_text(base), earlier_patch_journal, true);
  if (!earlier_version.clear) return unsettled(install_target_path(path_from_text(base), earlier_version.stuck));
  const install_detail::SettledJournals earlier = install_detail::settle_journals(files, folder, patch_journal, true);
  if (!earlier.clear) return unsettled(install_target_path(folder, earlier.stuck));

  Journal journal;
  journal.process = install_detail::own_process_id();
  // The folders still missing are written down before the first is made: a failed or undone
  // addition takes them away again, since a language folder left without its files would be
  // offered in the Language list.
  for (const std::string_view made : patch_folders) {
    const install_detail::Entry::Kind kind = files.entry(folder / path_from_text(made)).kind;
    if (kind == install_detail::Entry::Kind::missing) journal.folders.emplace_back(made);
  }
  const std::vector<std::string> kept = install_detail::names_in_journals(files, folder, patch_journal);
  for (std::size_t i = 0; i < std::size(patch_targets); ++i) {
    const std::string target(patch_targets[i]);
    // A name counts as taken when anything stands there, a link counted as itself, or when what
    // stands there cannot be told.
    auto taken = [&](const std::string& name) {
      return std::find(kept.begin(), kept.end(), name) != kept.end() ||
             files.entry(folder / path_from_text(name)).kind != install_detail::Entry::Kind::missing;
    };
    // A folder of the user's where a patch file goes is never moved aside.
    const install_detail::Entry::Kind in_place = files.entry(folder / path_from_text(target)).kind;
    if (in_place == install_detail::Entry::Kind::folder || in_place == install_detail::Entry::Kind::unknown) {
      return failed(i, "a folder, or something that cannot be read, stands where the file goes");
    }
    const std::optional<std::uint64_t> size = ops.size(*sources[i]);
    if (!size) return failed(i, "the file cannot be read");
    install_detail::JournalStep step{target, install_detail::first_free_name(target, ".new", taken), {}, *size};
    const bool has_old = in_place != install_detail::Entry::Kind::missing;
    if (has_old) step.backup = install_detail::first_free_name(target, ".old", taken);
    if (step.fresh.empty() || (has_old && step.backup.empty())) return failed(i, names_taken);
    journal.steps.push_back(std::move(step));
  }
  const std::string name = install_detail::free_journal_name(files, folder, patch_journal);
  if (name.empty()) return failed(0, no_journal);
  if (!install_detail::write_journal(files, folder, patch_journal, name, journal)) return failed_writing(0, no_journal);
  auto at = [&](const std::string& relative) { return text_from_path(install_target_path(folder, relative)); };
  auto give_up = [&](std::string failure) {
    journal.state = Journal::State::writing;
    install_detail::settle_journal(files, folder, patch_journal, name, journal);
    return failure;
  };
  for (const std::string& made : journal.folders) ops.create_folders(at(made));
  for (std::size_t i = 0; i < journal.steps.size(); ++i) {
    if (std::optional<std::string> error = ops.copy_file(*sources[i], at(journal.steps[i].fresh))) {
      return give_up(failed_writing(i, *error));
    }
  }
  journal.state = Journal::State::swapping;
  if (!install_detail::write_journal(files, folder, patch_journal, name, journal)) {
    return give_up(failed_writing(0, no_journal));
  }

  std::optional<std::string> failure;
  for (std::size_t i = 0; i < journal.steps.size() && !failure; ++i) {
    const install_detail::JournalStep& step = journal.steps[i];
    if (!step.backup.empty()) {
      if (std::optional<std::string> error = ops.move_aside(at(step.target), at(step.backup))) {
        failure = failed(i, *error);
        break;
      }
    }
    if (std::optional<std::string> error = ops.rename(at(step.fresh), at(step.target))) failure = failed(i, *error);
  }
  if (failure) {
    // Each old file goes back over its new one, keeping its own attributes; a new file that had no
    // old one is removed again.
    journal.state = Journal::State::undoing;
    install_detail::write_journal(files, folder, patch_journal, name, journal);
  }
  // Done or undone, the old files or the copies go, and the journal with them.
  install_detail::settle_journal(files, folder, patch_journal, name, journal, failure.has_value());
  return failure;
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

void settle_english_patch(const std::string& root, FileOps& ops) {
  if (root.empty()) return;
  try {
    JournalFilesOverOps files(ops);
    // The lock is had only when a journal stands: a start makes no lock file in a folder it changes not.
    install_detail::settle_journals(files, path_from_text(language_folder(root)), earlier_patch_journal, false,
                                    patch_lock_file(root));
    install_detail::settle_journals(files, path_from_text(root), patch_journal, false, patch_lock_file(root));
  } catch (...) {
    // What is left is settled by the next addition.
  }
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
