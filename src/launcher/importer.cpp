#include "launcher/importer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <system_error>

#include "data/executable.hpp"
#include "data/file_identity.hpp"
#include "data/file_lock.hpp"
#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "launcher/file_ops.hpp"
#include "launcher/setup_dialogs.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

// The launcher's windows are disabled during an import, but a message dispatched by the progress
// loop could still reach one; a second import of this process is refused rather than interleaved.
std::atomic<bool> import_running{false};

class PlanBuilder {
 public:
  void add_file(const std::string& source, std::string name) {
    std::error_code ec;
    const fs::path path = path_from_text(source);
    // A ".part" file is a copy's unfinished file (the program's own copy chosen as the source), never
    // one of the game's.
    if (name.ends_with(unfinished_file_suffix) || !fs::is_regular_file(path, ec) || names_.contains(name)) return;
    names_.insert(name);
    ImportItem item{source, std::move(name)};
    // A size that cannot be read is planned as 0: the copy then meets more bytes than planned and
    // reports the file as changed.
    const std::uintmax_t size = fs::file_size(path, ec);
    item.size = ec ? 0 : size;
    const fs::file_time_type when = fs::last_write_time(path, ec);
    if (!ec) item.modified = when;
    items_.push_back(std::move(item));
  }

  void add_folder(const std::string& folder, const std::string& prefix) {
    std::error_code ec;
    const fs::path base = path_from_text(folder);
    if (!fs::is_directory(base, ec)) return;
    fs::recursive_directory_iterator it(base, fs::directory_options::none, ec);
    if (ec) return;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return;
      std::error_code status_ec;
      if (!fs::is_regular_file(it->path(), status_ec)) continue;
      std::string relative;
      for (const fs::path& part : it->path().lexically_relative(base)) {
        if (!relative.empty()) relative += '/';
        relative += text_from_path(part);
      }
      add_file(text_from_path(it->path()), prefix + relative);
    }
  }

  std::vector<ImportItem> take() { return std::move(items_); }

 private:
  std::set<std::string> names_;
  std::vector<ImportItem> items_;
};

std::string gigabytes(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e9);
  return text;
}

// The refusal for want of space, with the free space the check asks for, rounded up: in MB below
// 1 GB, so that a small game is not told it needs a gigabyte.
std::string not_enough_space_text(std::uint64_t needed, const std::string& copy_folder) {
  const auto rounded_up = [&](std::uint64_t unit) { return std::to_string(needed / unit + (needed % unit != 0)); };
  if (needed < 1'000'000'000) {
    return translate_format("There is not enough free space for the game's files (about {0} MB needed) in {1}.",
                            {rounded_up(1'000'000), copy_folder});
  }
  return translate_format("There is not enough free space for the game's files (about {0} GB needed) in {1}.",
                          {rounded_up(1'000'000'000), copy_folder});
}

class RunningImport {
 public:
  RunningImport() : owner_(!import_running.exchange(true)) {}
  ~RunningImport() {
    if (owner_) import_running.store(false);
  }
  RunningImport(const RunningImport&) = delete;
  RunningImport& operator=(const RunningImport&) = delete;
  bool owner() const { return owner_; }

 private:
  bool owner_;
};

// A finished file has the planned size and the source's time; a file of the right size that another
// program left there, or an older copy, is copied again.
bool already_there(FileOps& files, const std::string& target, const ImportItem& item) {
  const std::optional<std::uint64_t> size = files.size(target);
  const std::optional<fs::file_time_type> when = files.modified(target);
  return size && *size == item.size && when && *when == item.modified;
}

std::string finish_failed(const std::string& name) {
  return translate_format(
      "Could not finish {0}. Check that the disk has room and that no other program is using the folder, then try "
      "again.",
      {name});
}

// The record in copy_folder names root in one of the states; one that cannot be read, or was cut
// short, names no folder.
bool records_source(const std::string& copy_folder, const std::string& root, std::initializer_list<CopyState> states) {
  const std::optional<CopyRecord> record = read_copy_record(copy_folder);
  return record && record->source == root && std::ranges::find(states, record->state) != states.end();
}

std::string record_not_written() {
  return translate_format("Could not write {0} (is the disk full?).", {std::string(import_source_record)});
}

// The copy folder as one path without a trailing separator: the entry itself, which may be a link.
fs::path copy_folder_entry(const std::string& copy_folder) {
  std::error_code ec;
  fs::path path = absolute_path(path_from_text(copy_folder), ec);
  if (ec) path = path_from_text(copy_folder);
  path = path.lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The names a copy of this program, of any version, gives what it writes: the plan's destinations
// (see plan_import) and their ".part" files while unfinished. Below the copy folder nothing else is
// the program's to remove.
bool is_copy_file_name(std::string_view relative) {
  if (relative.ends_with(unfinished_file_suffix)) relative.remove_suffix(unfinished_file_suffix.size());
  for (const std::string_view name : {"KESTRIN.IMG", "SCENARIO.CPK", "graph/GRAPH.CPK", "extracted/eboot_decrypted.elf",
                                      "eboot.bin", "sce_sys/icon0.png"}) {
    if (relative == name) return true;
  }
  return relative.starts_with("sound/") || relative.starts_with("extracted/sound_wav/");
}

// The folders a copy makes to hold those files.
bool is_copy_folder_name(std::string_view relative) {
  return relative == "graph" || relative == "sce_sys" || relative == "extracted" || relative == "sound" ||
         relative == "extracted/sound_wav" || relative.starts_with("sound/") ||
         relative.starts_with("extracted/sound_wav/");
}

// Records root as the source of the unfinished copy in copy_folder and then leaves there only what
// that copy may keep (see importer.hpp); a message when the record could not be written or something
// could not be removed.
// nesting: how root lies to copy_folder (never the same folder). Nothing of root may go: when it
// lies within the copy folder it stays whole there, and a copy folder within root is root's own
// folder, where nothing is cleared.
std::string clear_copy_folder(const std::string& root, const std::string& copy_folder, Nesting nesting,
                              const std::vector<ImportItem>& plan, FileOps& files) {
  const bool source_inside = nesting == Nesting::first_inside;
  const bool same_source = records_source(copy_folder, root, {CopyState::copying, CopyState::finished});
  // A folder without a record is taken for an earlier version's copy only where the program keeps
  // its own; anywhere else its files are not the program's.
  const std::string own_folder = game_copy_folder();
  const bool ours = nesting != Nesting::second_inside &&
                    (has_copy_record(copy_folder) ||
                     (!own_folder.empty() &&
                     folder_nesting(path_from_text(copy_folder), path_from_text(own_folder)) == Nesting::same));
  // Before anything changes, the folder is marked as this source's unfinished copy, so a copy cut
  // short from here on is never taken for a finished one; while another folder's files may still
  // stand there, none of them is taken for one of this source's.
  if (!write_copy_record(files, copy_folder, {root, same_source ? CopyState::copying : CopyState::replacing})) {
    return record_not_written();
  }
  std::map<std::string, const ImportItem*, std::less<>> planned;
  for (const ImportItem& item : plan) planned.emplace(item.destination, &item);
  const auto keep = [&](const std::string& relative, TreeEntry kind) {
    // The record names this copy as unfinished until the last file is in place.
    if (relative == import_source_record) return true;
    if (kind == TreeEntry::link) return !is_copy_file_name(relative) && !is_copy_folder_name(relative);
    if (kind == TreeEntry::folder) {
      if (!is_copy_folder_name(relative)) return true;
      if (!source_inside) return false;
      // The source itself stays whole; a folder that holds it is entered and keeps it.
      const std::optional<Nesting> lies =
          folder_nesting(path_from_text(copy_folder + "/" + relative), path_from_text(root));
      return !lies || *lies == Nesting::same || *lies == Nesting::first_inside;
    }
    if (!is_copy_file_name(relative)) return true;
    if (!same_source) return false;
    const auto it = planned.find(relative);
    return it != planned.end() && already_there(files, copy_folder + "/" + relative, *it->second);
  };
  if (const std::optional<std::string> stayed = ours ? files.prune(copy_folder, keep) : std::nullopt) {
    return finish_failed(*stayed);
  }
  if (!same_source && !write_copy_record(files, copy_folder, {root, CopyState::copying})) return record_not_written();
  return {};
}

}  // namespace

std::vector<ImportItem> plan_import(const std::string& root) {
  PlanBuilder plan;
  plan.add_file(resolve_game_file(root, "KESTRIN.IMG"), "KESTRIN.IMG");
  plan.add_file(resolve_game_file(root, "SCENARIO.CPK"), "SCENARIO.CPK");
  plan.add_file(resolve_game_file(root, "graph/GRAPH.CPK"), "graph/GRAPH.CPK");
  if (const std::string executable = find_executable(root); !executable.empty()) {
    const std::size_t cut = executable.find_last_of("/\\");
    const std::string leaf = cut == std::string::npos ? executable : executable.substr(cut + 1);
    plan.add_file(executable, leaf == "eboot_decrypted.elf" ? "extracted/eboot_decrypted.elf" : "eboot.bin");
  }
  plan.add_file(resolve_game_file(root, "sce_sys/icon0.png"), "sce_sys/icon0.png");
  plan.add_folder(root + "/patch/QXVA70342/sound", "sound/");
  plan.add_folder(root + "/app/QXVA70342/sound", "sound/");
  plan.add_folder(root + "/sound", "sound/");
  plan.add_folder(root + "/extracted/sound", "sound/");
  plan.add_folder(root + "/extracted/sound_wav", "extracted/sound_wav/");
  return plan.take();
}

std::uint64_t import_size(const std::string& root) {
  std::uint64_t total = 0;
  for (const ImportItem& item : plan_import(root)) total += item.size;
  return total;
}

int import_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 100;
  // done * 100 cannot overflow for any size a disk holds (below 1.8e17 bytes).
  return static_cast<int>(done * 100 / total);
}

std::string import_progress_text(std::uint64_t done, std::uint64_t total, const std::string& name) {
  return translate_format("{0}\n{1} of {2} GB", {name, gigabytes(done), gigabytes(total)});
}

std::string import_progress_title(int percent) {
  return translate_format("Kestrin: importing the game, {0} %", {std::to_string(percent)});
}

ImportResult import_game(const std::string& root, const std::string& copy_folder, SetupDialogs& dialogs,
                         FileOps& files) {
  RunningImport running;
  if (!running.owner()) return {translate("The game is already being copied."), false};

  // Another running copy of the program that copied into the same folder meanwhile would mix two
  // folders' files, and each could take the other's for its own. The lock lies beside the copy
  // folder, where the clearing never meets it, and goes with this process however it ends.
  const fs::path entry = copy_folder_entry(copy_folder);
  files.create_folders(text_from_path(entry.parent_path()));
  const FileLock lock(entry, LockWait::none);
  if (lock.busy()) {
    return {translate("Another copy of the program is copying the game. Wait for it to finish."), false};
  }

  // The source is never touched, whatever its spelling; when it cannot be told apart from the copy
  // folder, nothing is.
  const std::string unreadable = translate_format(
      "Could not tell {0} and the copy folder {1} apart, so nothing was copied. Check that both folders can be read, "
      "then try again.",
      {root, copy_folder});
  std::optional<Nesting> nesting = folder_nesting(path_from_text(root), entry);
  if (!nesting) return {unreadable, false};
  if (*nesting == Nesting::same) return {};  // the program's copy offered as the source: nothing to do

  const std::vector<ImportItem> plan = plan_import(root);
  std::uint64_t total = 0;
  for (const ImportItem& item : plan) total += item.size;

  // A copy folder that is a link or junction is written through only to a copy of this program;
  // any other folder it leads to is left as it is, and a folder of the program's own takes the
  // link's place.
  if (is_link_entry(entry) && !has_copy_record(copy_folder)) {
    files.remove_all(text_from_path(entry));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(entry, ec))) return {finish_failed(copy_folder), false};
    nesting = folder_nesting(path_from_text(root), entry);
    if (!nesting) return {unreadable, false};
  }

  files.create_folders(copy_folder);
  if (const std::optional<std::uint64_t> free = files.available_space(copy_folder);
      free && *free < total + import_space_margin) {
    return {not_enough_space_text(total + import_space_margin, copy_folder), false};
  }
  if (std::string message = clear_copy_folder(root, copy_folder, *nesting, plan, files); !message.empty()) {
    return {std::move(message), false};
  }

  ImportResult result;
  {
    std::unique_ptr<ImportProgressWindow> window = dialogs.open_import_progress(translate("Kestrin: importing the game"));
    std::vector<char> buffer(import_buffer_size, 0);
    std::uint64_t done = 0;
    auto show = [&](const std::string& text) {
      const int percent = import_percent(done, total);
      return window->show(percent, text, import_progress_title(percent));
    };

    for (const ImportItem& item : plan) {
      const std::string target = copy_folder + "/" + item.destination;
      const std::string part = target + std::string(unfinished_file_suffix);
      files.create_folders(text_from_path(path_from_text(target).parent_path()));

      if (already_there(files, target, item)) {
        done += item.size;
        show(import_progress_text(done, total, item.destination + translate(" (already there)")));
        continue;
      }

      std::unique_ptr<FileReader> in = files.open_read(item.source);
      std::unique_ptr<FileWriter> out = in ? files.open_write(part) : nullptr;
      if (!in || !out) {
        result.message = translate_format(
            "Could not copy {0}. Check that your folder can be read and that the disk has room, then try again.",
            {item.destination});
        break;
      }

      std::uint64_t remaining = item.size;
      while (remaining > 0 && result.message.empty()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
        if (in->read(std::span(buffer.data(), n)) < n) {
          result.message = translate_format(
              "Could not read {0} from your copy. If the copy is damaged, copy the game's files again.", {item.destination});
          break;
        }
        if (!out->write(std::span<const char>(buffer.data(), n))) {
          result.message = translate_format("Could not write {0} (is the disk full?).", {item.destination});
          break;
        }
        done += n;
        const ProgressRequest request = show(import_progress_text(done, total, item.destination));
        if (request != ProgressRequest::none) {
          result.message = translate("Cancelled.");
          result.quit = request == ProgressRequest::quit;
          break;
        }
        remaining -= n;
      }
      if (result.message.empty()) {
        // Exactly the planned bytes were copied; a source that grew or was rewritten meanwhile would
        // leave a copy that is neither the old file nor the new one.
        char extra = 0;
        const auto source_time = files.modified(item.source);
        if (in->read(std::span(&extra, 1)) != 0 || !source_time || *source_time != item.modified) {
          result.message = translate_format(
              "{0} changed while it was being copied. Close the programs that use your copy of the game, then try "
              "again.",
              {item.destination});
        }
      }
      const bool closed = out->close();
      in.reset();
      out.reset();
      if (result.message.empty() && !closed) {
        result.message = translate_format("Could not write {0} (is the disk full?).", {item.destination});
      }
      if (!result.message.empty()) {
        files.remove(part);
        break;
      }
      files.set_modified(part, item.modified);
      if (files.rename(part, target)) {
        files.remove(part);
        result.message = translate_format(
            "Could not finish {0}. Check that the disk has room and that no other program is using the folder, then try "
            "again.",
            {item.destination});
        break;
      }
    }
  }
  // Success means a whole copy of this source: every planned file complete, and the record naming it.
  // Only then is the copy marked finished; a folder whose record names another source was not this
  // import's to mark.
  if (result.message.empty()) {
    for (const ImportItem& item : plan) {
      if (!already_there(files, copy_folder + "/" + item.destination, item)) {
        result.message = finish_failed(item.destination);
        break;
      }
    }
    if (result.message.empty() && !records_source(copy_folder, root, {CopyState::copying, CopyState::finished})) {
      result.message = finish_failed(std::string(import_source_record));
    }
    if (result.message.empty() && !write_copy_record(files, copy_folder, {root, CopyState::finished})) {
      result.message = record_not_written();
    }
  }
  return result;
}

}  // namespace ksn
