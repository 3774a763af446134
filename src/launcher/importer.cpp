#include "launcher/importer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <system_error>

#include "data/executable.hpp"
#include "data/file_identity.hpp"
#include "data/file_lock.hpp"
#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "data/write_error.hpp"
#include "launcher/english_patch.hpp"
#include "launcher/file_ops.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/setup_dialogs.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

// The launcher's windows are disabled during an import, but a message dispatched by the progress
// loop could still reach one; a second import of this process is refused rather than interleaved.
std::atomic<bool> import_running{false};

// The names a copy gives its single files; the executable goes to one of two, by its own name.
constexpr std::string_view executable_elf = "extracted/eboot_decrypted.elf";
constexpr std::string_view executable_bin = "eboot.bin";
constexpr std::string_view icon_file = "sce_sys/icon0.png";
constexpr std::string_view single_files[] = {game_archives[0], game_archives[1], game_archives[2],
                                             executable_elf,   executable_bin,   icon_file};

// The folders whose files are merged into the copy, in the order in which the first file of a name
// wins, and where they go in the copy.
struct MergedFolder {
  std::string_view source;
  std::string_view destination;
};
constexpr MergedFolder merged_folders[] = {{"patch/QXVA70342/sound", "sound/"},
                                           {"app/QXVA70342/sound", "sound/"},
                                           {"sound", "sound/"},
                                           {"extracted/sound", "sound/"},
                                           {"extracted/sound_wav", "extracted/sound_wav/"}};

// The English patch's language folder in a game folder, where it adds the game's three archives.
constexpr std::string_view patch_folder = "lang/en/extracted/";

// Copied in this many bytes at most between two writes of the record, so that a copy cut short by a
// crash loses at most that much of its work, and the record of thousands of small sound files is not
// rewritten after each one.
constexpr std::uint64_t record_checkpoint_bytes = 64ull << 20;

std::int64_t ticks(fs::file_time_type when) { return when.time_since_epoch().count(); }

class PlanBuilder {
 public:
  void add_file(const std::string& source, std::string name) {
    std::error_code ec;
    const fs::path path = path_from_text(source);
    // A ".part" file is a copy's unfinished file (the program's own copy chosen as the source), never
    // one of the game's; a name with a line break cannot stand in the record's list.
    if (name.ends_with(unfinished_file_suffix) || name.find('\n') != std::string::npos ||
        !fs::is_regular_file(path, ec) || names_.contains(name)) {
      return;
    }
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

  void add_folder(const std::string& folder, std::string_view prefix) {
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
      add_file(text_from_path(it->path()), std::string(prefix) + relative);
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

// ---- Messages ----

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

std::string copy_failed(const std::string& name) {
  return translate_format(
      "Could not copy {0}. Check that your folder can be read and that the disk has room, then try again.", {name});
}

// A write into the copy folder that failed, read right after it: a full disk is named as one. What
// was copied stays, and the next import of the same folder goes on from there.
std::string write_failed(const std::string& name, const std::error_code& cause) {
  if (disk_is_full(cause)) {
    return translate_format(
        "Could not write {0}: the disk is full. Make room, then choose the same folder again: the copy goes on from "
        "where it stopped.",
        {name});
  }
  return translate_format(
      "Could not write {0}. Check that the program's folder can be written, then choose the same folder again: the "
      "copy goes on from where it stopped.",
      {name});
}

std::string record_not_written() { return write_failed(std::string(import_source_record), last_write_error()); }

std::string finish_failed(const std::string& name) {
  return translate_format(
      "Could not finish {0}. Check that the disk has room and that no other program is using the folder, then try "
      "again.",
      {name});
}

// ---- The copy folder's entries ----

std::string at(const std::string& copy_folder, std::string_view name) { return copy_folder + "/" + std::string(name); }
std::string part_of(const std::string& path) { return path + std::string(unfinished_file_suffix); }

bool stands(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path_from_text(path), ec).type() != fs::file_type::not_found;
}

// Whether a folder on the way from copy_folder to name is a link or junction: what lies behind it is
// not the copy's, and nothing is written or removed there.
bool crosses_link(const std::string& copy_folder, std::string_view name) {
  std::string relative;
  for (const fs::path& part : fs::path(std::string(name)).parent_path()) {
    relative += (relative.empty() ? "" : "/") + text_from_path(part);
    if (is_link_entry(path_from_text(at(copy_folder, relative)))) return true;
  }
  return false;
}

// Removes the copy's file name and its ".part" file (only the ".part" file with part_only), then
// the folders on its way that were left empty. False when something of it stayed.
bool remove_copied_file(const std::string& copy_folder, std::string_view name, FileOps& files,
                        bool part_only = false) {
  if (crosses_link(copy_folder, name)) return false;
  const std::string path = at(copy_folder, name);
  std::vector<std::string> entries = {part_of(path)};
  if (!part_only) entries.push_back(path);
  for (const std::string& entry : entries) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path_from_text(entry), ec))) return false;  // no file of the copy's
    files.remove(entry);
  }
  for (fs::path folder = fs::path(std::string(name)).parent_path(); !folder.empty(); folder = folder.parent_path()) {
    const std::string text = at(copy_folder, text_from_path(folder.generic_u8string()));
    std::error_code ec;
    if (!fs::is_empty(path_from_text(text), ec) || ec) break;
    files.remove(text);
  }
  return std::ranges::none_of(entries, stands);
}

bool is_own_copy_folder(const std::string& copy_folder) {
  const std::string own = game_copy_folder();
  return !own.empty() && folder_nesting(path_from_text(copy_folder), path_from_text(own)) == Nesting::same;
}

// What an earlier version, which listed no file, counts as having written: each of names that
// stands in the copy folder, with its size and time there (such a version gave each file its
// source's time), and the ".part" files of the others.
void list_earlier_copy(const std::string& copy_folder, const std::vector<std::string>& names, CopyRecord& record) {
  for (const std::string& name : names) {
    const fs::path path = path_from_text(at(copy_folder, name));
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(path, ec))) {
      const std::uintmax_t size = fs::file_size(path, ec);
      const fs::file_time_type when = fs::last_write_time(path, ec);
      if (!ec) {
        record.placed.push_back({name, size, ticks(when), ticks(when), false});
        continue;
      }
    }
    if (stands(part_of(at(copy_folder, name)))) record.written.push_back({name, 0, 0, 0, false});
  }
  record.listed = true;
}

// The single files' names, and then those of plan.
std::vector<std::string> earlier_copy_names(const std::vector<ImportItem>& plan) {
  std::vector<std::string> names(std::begin(single_files), std::end(single_files));
  for (const ImportItem& item : plan) {
    if (std::ranges::find(names, item.destination) == names.end()) names.push_back(item.destination);
  }
  return names;
}

// What the copy folder holds of the program's, as a record that lists it. A folder without a record
// is taken for an earlier version's copy only where the program keeps its own, and then, as for an
// earlier version's record, its files are the single files' names and the plan's. A record that
// cannot be read stops everything: nothing then is known to be the program's.
std::optional<CopyRecord> standing_copy(const std::string& copy_folder, const std::vector<ImportItem>& plan,
                                        std::string& message) {
  RecordRead how = RecordRead::none;
  std::optional<CopyRecord> record = read_copy_record(copy_folder, &how);
  if (how == RecordRead::unreadable) {
    message = translate_format("Could not read {0}. Check that the program's folder can be read, then try again.",
                               {at(copy_folder, import_source_record)});
    return std::nullopt;
  }
  if (record && record->listed) return record;
  if (!record) {
    record = CopyRecord{};
    record->state = CopyState::finished;
    if (how == RecordRead::none && !is_own_copy_folder(copy_folder)) return record;
  }
  record->written.clear();
  list_earlier_copy(copy_folder, earlier_copy_names(plan), *record);
  return record;
}

const CopiedFile* find_file(const std::vector<CopiedFile>& files, std::string_view name) {
  const auto it = std::ranges::find(files, name, &CopiedFile::name);
  return it == files.end() ? nullptr : &*it;
}

// The listed file is a copy of item as it is now, and stands at path as it was written.
bool same_source_file(const CopiedFile* file, const ImportItem& item, const std::string& path, FileOps& files) {
  if (file == nullptr || file->size != item.size || file->source_time != ticks(item.modified)) return false;
  const std::optional<fs::file_time_type> when = files.modified(path);
  return files.size(path) == item.size && when && ticks(*when) == file->copy_time;
}

// The time the copy folder's file system keeps for path now.
std::int64_t copy_time_of(const std::string& path, FileOps& files) {
  const std::optional<fs::file_time_type> when = files.modified(path);
  return when ? ticks(*when) : 0;
}

// ---- The steps of an import ----

// Holds the import for this process and, through the lock beside the copy folder, for every running
// copy of the program; the lock goes with the process however it ends.
class ImportTurn {
 public:
  ImportTurn(const std::string& copy_folder, FileOps& files) : owner_(!import_running.exchange(true)) {
    if (!owner_) return;
    // The lock lies beside the copy folder, where no listing of the copy meets it.
    const fs::path entry = copy_folder_entry(copy_folder);
    files.create_folders(text_from_path(entry.parent_path()));
    lock_.emplace(entry, LockWait::none);
  }
  ~ImportTurn() {
    lock_.reset();
    if (owner_) import_running.store(false);
  }
  ImportTurn(const ImportTurn&) = delete;
  ImportTurn& operator=(const ImportTurn&) = delete;

  // The refusal when another import has the turn; empty when this one has it.
  std::string refusal() const {
    if (!owner_) return translate("The game is already being copied.");
    if (lock_->busy()) return translate("Another copy of the program is copying the game. Wait for it to finish.");
    return {};
  }

  // The copy folder as one path without a trailing separator: the entry itself, which may be a link.
  static fs::path copy_folder_entry(const std::string& copy_folder) {
    std::error_code ec;
    fs::path path = absolute_path(path_from_text(copy_folder), ec);
    if (ec) path = path_from_text(copy_folder);
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
  }

 private:
  bool owner_;
  std::optional<FileLock> lock_;
};

// The plan of root, made when the copy starts; refused with the checker's reason unless root holds
// the game, so a folder gone or emptied since the copy was offered changes nothing.
std::string make_plan(const std::string& root, std::vector<ImportItem>& plan) {
  if (std::string refusal = validate_game_folder(root); !refusal.empty()) return refusal;
  plan = plan_import(root);
  return {};
}

// A planned name where something of the player's stands (not listed, or behind a link) would be
// replaced: the import leaves it and says so before it changes anything. Nor may an executable of the player's stand beside the copy's, since the game looks one kind up
// before the other.
std::string player_file_in_the_way(const std::string& copy_folder, const std::vector<ImportItem>& plan,
                                   const CopyRecord& standing) {
  const auto in_the_way = [&](std::string_view name) {
    return translate_format(
        "{0} in {1} was not put there by this program, so it is left as it is. Move it elsewhere, then try again.",
        {std::string(name), copy_folder});
  };
  for (const ImportItem& item : plan) {
    const std::string path = at(copy_folder, item.destination);
    const bool placed = find_file(standing.placed, item.destination) != nullptr;
    const bool written = placed || find_file(standing.written, item.destination) != nullptr;
    if (crosses_link(copy_folder, item.destination) || (!placed && stands(path)) ||
        (!written && stands(part_of(path)))) {
      return in_the_way(item.destination);
    }
  }
  for (const std::string_view executable : {executable_elf, executable_bin}) {
    if (stands(at(copy_folder, executable)) && find_file(standing.placed, executable) == nullptr) {
      return in_the_way(executable);
    }
  }
  return {};
}

// What the new copy writes: the record it starts with, and for each item whether it is there already.
struct NewCopy {
  CopyRecord record;
  std::vector<bool> there;  // by plan item: in place or complete under its ".part" name for this source
  std::uint64_t to_copy = 0;
};

NewCopy start_new_copy(const std::string& root, const std::vector<ImportItem>& plan, const CopyRecord& standing,
                       const std::string& copy_folder, FileOps& files) {
  NewCopy copy;
  copy.record.source = root;
  copy.record.state = CopyState::copying;
  copy.record.placed_source = standing.placed_source;
  copy.record.placed = standing.placed;
  for (const ImportItem& item : plan) {
    const std::string target = at(copy_folder, item.destination);
    const bool placed = standing.placed_source == root &&
                        same_source_file(find_file(standing.placed, item.destination), item, target, files);
    const CopiedFile* written = find_file(standing.written, item.destination);
    const bool resumed = !placed && standing.source == root && written != nullptr && written->complete &&
                         same_source_file(written, item, part_of(target), files);
    copy.there.push_back(placed || resumed);
    if (!placed) {
      copy.record.written.push_back(
          {item.destination, item.size, ticks(item.modified), resumed ? written->copy_time : 0, resumed});
    }
    if (!placed && !resumed) copy.to_copy += item.size;
  }
  return copy;
}

// The ".part" files of the record in place that the new copy does not go on with: another source's,
// ones cut short, and any beside a file that is already in place. They are the program's own.
void drop_unused_parts(const std::string& copy_folder, const CopyRecord& standing, const NewCopy& copy,
                       FileOps& files) {
  for (const CopiedFile& file : standing.written) {
    const CopiedFile* kept = find_file(copy.record.written, file.name);
    if ((kept == nullptr || !kept->complete) && !crosses_link(copy_folder, file.name)) {
      files.remove(part_of(at(copy_folder, file.name)));
    }
  }
  for (const CopiedFile& file : standing.placed) {
    if (find_file(copy.record.written, file.name) == nullptr && !crosses_link(copy_folder, file.name)) {
      files.remove(part_of(at(copy_folder, file.name)));
    }
  }
}

// Copies one item to its ".part" file; the message when that failed, with the ".part" file removed.
std::string copy_item(const ImportItem& item, const std::string& part, std::vector<char>& buffer, FileOps& files,
                      const std::function<ProgressRequest(std::uint64_t)>& advance, bool& quit) {
  std::unique_ptr<FileReader> in = files.open_read(item.source);
  if (!in) return copy_failed(item.destination);
  set_last_write_error({});
  std::unique_ptr<FileWriter> out = files.open_write(part);
  if (!out) return write_failed(item.destination, last_write_error());
  std::string message;
  std::uint64_t remaining = item.size;
  while (remaining > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
    if (in->read(std::span(buffer.data(), n)) < n) {
      message = translate_format(
          "Could not read {0} from your copy. If the copy is damaged, copy the game's files again.", {item.destination});
      break;
    }
    set_last_write_error({});
    if (!out->write(std::span<const char>(buffer.data(), n))) {
      message = write_failed(item.destination, last_write_error());
      break;
    }
    if (const ProgressRequest request = advance(n); request != ProgressRequest::none) {
      message = translate("Cancelled.");
      quit = request == ProgressRequest::quit;
      break;
    }
    remaining -= n;
  }
  if (message.empty()) {
    // Exactly the planned bytes were copied; a source that grew or was rewritten meanwhile would
    // leave a copy that is neither the old file nor the new one.
    char extra = 0;
    const auto source_time = files.modified(item.source);
    if (in->read(std::span(&extra, 1)) != 0 || !source_time || *source_time != item.modified) {
      message = translate_format(
          "{0} changed while it was being copied. Close the programs that use your copy of the game, then try again.",
          {item.destination});
    }
  }
  set_last_write_error({});
  const bool closed = out->close();
  if (message.empty() && !closed) message = write_failed(item.destination, last_write_error());
  in.reset();
  out.reset();
  if (!message.empty()) {
    files.remove(part);
    return message;
  }
  // The source's time, as the Part's copy gives it; whether the file is there is judged by the record.
  files.set_modified(part, item.modified);
  return {};
}

// Writes every item that is not there yet under its ".part" name, beside the files in place, each
// complete one noted in the record (at least every record_checkpoint_bytes, and when the copy stops).
std::string write_beside(const std::vector<ImportItem>& plan, const std::string& copy_folder, NewCopy& copy,
                         SetupDialogs& dialogs, FileOps& files, bool& quit) {
  std::unique_ptr<ImportProgressWindow> window = dialogs.open_import_progress(translate("Kestrin: importing the game"));
  std::vector<char> buffer(import_buffer_size, 0);
  std::uint64_t total = 0;
  for (const ImportItem& item : plan) total += item.size;
  std::uint64_t done = 0;
  std::uint64_t unrecorded = 0;
  const auto show = [&](const std::string& text) {
    const int percent = import_percent(done, total);
    return window->show(percent, text, import_progress_title(percent));
  };
  std::string message;
  for (std::size_t i = 0; i < plan.size() && message.empty(); ++i) {
    const ImportItem& item = plan[i];
    if (copy.there[i]) {
      done += item.size;
      show(import_progress_text(done, total, item.destination + translate(" (already there)")));
      continue;
    }
    const std::string part = part_of(at(copy_folder, item.destination));
    files.create_folders(text_from_path(path_from_text(part).parent_path()));
    message = copy_item(item, part, buffer, files,
                        [&](std::uint64_t n) {
                          done += n;
                          return show(import_progress_text(done, total, item.destination));
                        },
                        quit);
    if (!message.empty()) break;
    CopiedFile& written = *std::ranges::find(copy.record.written, item.destination, &CopiedFile::name);
    written.complete = true;
    written.copy_time = copy_time_of(part, files);
    unrecorded += item.size;
    if (unrecorded >= record_checkpoint_bytes) {
      if (!write_copy_record(files, copy_folder, copy.record)) message = record_not_written();
      unrecorded = 0;
    }
  }
  // What is complete stays for the next import of this folder.
  if (!message.empty() && unrecorded > 0) write_copy_record(files, copy_folder, copy.record);
  return message;
}

// With every new file complete: the old files the new copy does not write go, the ".part" files are
// moved into place, and the record says finished. Run under the state "replacing", so a start cut
// short anywhere here does the rest (settle_game_copy).
std::string finish_replacing(const std::string& copy_folder, CopyRecord record, FileOps& files) {
  for (const CopiedFile& old : record.placed) {
    if (find_file(record.written, old.name) != nullptr) continue;
    if (!remove_copied_file(copy_folder, old.name, files)) return finish_failed(old.name);
  }
  std::vector<CopiedFile> missing;
  for (CopiedFile& file : record.written) {
    const std::string target = at(copy_folder, file.name);
    if (stands(part_of(target))) {
      if (files.rename(part_of(target), target)) return finish_failed(file.name);
      file.copy_time = copy_time_of(target, files);
    } else if (!stands(target)) {
      missing.push_back(file);  // lost since it was complete: the next import copies it again
    }
    file.complete = false;
  }
  std::erase_if(record.written, [&](const CopiedFile& file) { return find_file(missing, file.name) != nullptr; });
  record.placed = std::move(record.written);
  record.placed_source = record.source;
  record.written = std::move(missing);
  record.state = record.written.empty() ? CopyState::finished : CopyState::copying;
  if (!write_copy_record(files, copy_folder, record)) return record_not_written();
  if (!record.written.empty()) return finish_failed(record.written.front().name);
  return {};
}

// The new copy's whole list (written beside, and what stood in place already) under "replacing",
// then the replacement itself.
std::string replace_old_copy(const std::vector<ImportItem>& plan, const NewCopy& copy, const std::string& copy_folder,
                             FileOps& files) {
  CopyRecord record = copy.record;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (find_file(record.written, plan[i].destination) == nullptr) {
      const CopiedFile* placed = find_file(record.placed, plan[i].destination);
      record.written.push_back(
          {plan[i].destination, plan[i].size, ticks(plan[i].modified), placed ? placed->copy_time : 0, true});
    }
  }
  record.state = CopyState::replacing;
  if (!write_copy_record(files, copy_folder, record)) return record_not_written();
  return finish_replacing(copy_folder, std::move(record), files);
}

// A copy folder that is a link or junction is written through only to a copy of this program; any
// other folder it leads to is left as it is, and a folder of the program's own takes the link's place.
std::string own_copy_entry(const std::string& copy_folder, FileOps& files) {
  const fs::path entry = ImportTurn::copy_folder_entry(copy_folder);
  if (!is_link_entry(entry) || has_copy_record(copy_folder)) return {};
  files.remove_all(text_from_path(entry));
  std::error_code ec;
  if (fs::exists(fs::symlink_status(entry, ec))) return finish_failed(copy_folder);
  return {};
}

}  // namespace

std::vector<ImportItem> plan_import(const std::string& root) {
  PlanBuilder plan;
  for (const std::string_view archive : game_archives) {
    plan.add_file(resolve_game_file(root, archive), std::string(archive));
  }
  if (const std::string executable = find_executable(root); !executable.empty()) {
    const std::size_t cut = executable.find_last_of("/\\");
    const std::string leaf = cut == std::string::npos ? executable : executable.substr(cut + 1);
    plan.add_file(executable, std::string(leaf == "eboot_decrypted.elf" ? executable_elf : executable_bin));
  }
  plan.add_file(resolve_game_file(root, icon_file), std::string(icon_file));
  for (const MergedFolder& folder : merged_folders) {
    plan.add_folder(root + "/" + std::string(folder.source), folder.destination);
  }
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

std::string settle_game_copy(const std::string& copy_folder, FileOps& files) {
  std::optional<CopyRecord> record = read_copy_record(copy_folder);
  if (!record || !record->listed || record->state != CopyState::replacing) return {};
  return finish_replacing(copy_folder, std::move(*record), files);
}

bool holds_unfinished_copy(const std::string& folder) {
  RecordRead how = RecordRead::none;
  const std::optional<CopyRecord> record = read_copy_record(folder, &how);
  if (how == RecordRead::unreadable) return true;
  if (!record) return false;
  if (record->state != CopyState::finished) return true;
  if (record->listed) {
    for (const CopiedFile& file : record->placed) {
      std::error_code ec;
      if (!fs::is_regular_file(path_from_text(at(folder, file.name)), ec)) return true;
    }
    return false;
  }
  for (const ImportItem& item : plan_import(record->source)) {
    std::error_code ec;
    if (!fs::is_regular_file(path_from_text(at(folder, item.destination)), ec)) return true;
  }
  return false;
}

ImportResult import_game(const std::string& root, const std::string& copy_folder, SetupDialogs& dialogs,
                         FileOps& files) {
  const ImportTurn turn(copy_folder, files);
  if (std::string refusal = turn.refusal(); !refusal.empty()) return {std::move(refusal)};
  if (std::string message = settle_game_copy(copy_folder, files); !message.empty()) return {std::move(message)};

  std::vector<ImportItem> plan;
  if (std::string refusal = make_plan(root, plan); !refusal.empty()) return {std::move(refusal)};
  if (std::string message = own_copy_entry(copy_folder, files); !message.empty()) return {std::move(message)};
  std::string message;
  const std::optional<CopyRecord> standing = standing_copy(copy_folder, plan, message);
  if (!standing) return {std::move(message)};
  if (message = player_file_in_the_way(copy_folder, plan, *standing); !message.empty()) return {std::move(message)};

  files.create_folders(copy_folder);
  NewCopy copy = start_new_copy(root, plan, *standing, copy_folder, files);
  // The old copy stays until the new one is whole: the new one needs its room beside it.
  if (const std::optional<std::uint64_t> free = files.available_space(copy_folder);
      free && *free < copy.to_copy + import_space_margin) {
    return {not_enough_space_text(copy.to_copy + import_space_margin, copy_folder)};
  }
  drop_unused_parts(copy_folder, *standing, copy, files);
  if (!write_copy_record(files, copy_folder, copy.record)) return {record_not_written()};

  ImportResult result;
  result.message = write_beside(plan, copy_folder, copy, dialogs, files, result.quit);
  if (result.message.empty()) result.message = replace_old_copy(plan, copy, copy_folder, files);
  return result;
}

// Whether all that stands in folder is the English patch's lock file, which stays where the program
// made it; nothing of the player's is kept then.
bool holds_only_the_patch_lock(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return false;
  bool lock_only = true;
  for (const fs::directory_entry& entry : entries) {
    if (entry.path().filename() != path_from_text(std::string(patch_lock_file_name))) lock_only = false;
  }
  return lock_only;
}

std::string delete_game_copy(const std::string& copy_folder) { return delete_game_copy(copy_folder, system_file_ops()); }

std::string delete_game_copy(const std::string& copy_folder, FileOps& files) {
  const ImportTurn turn(copy_folder, files);
  if (std::string refusal = turn.refusal(); !refusal.empty()) return refusal;
  settle_game_copy(copy_folder, files);

  RecordRead how = RecordRead::none;
  std::optional<CopyRecord> record = read_copy_record(copy_folder, &how);
  if (how == RecordRead::unreadable) {
    return translate_format("Could not read {0}. Check that the program's folder can be read, then try again.",
                            {at(copy_folder, import_source_record)});
  }
  std::vector<std::string> names;
  if (record && record->listed) {
    for (const CopiedFile& file : record->placed) names.push_back(file.name);
    // The ".part" files go with their names; after a replacement cut short, some stand in place.
    for (const CopiedFile& file : record->written) names.push_back(file.name);
  } else {
    std::string ignored;
    const std::vector<ImportItem> plan = record ? plan_import(record->source) : std::vector<ImportItem>{};
    if (const std::optional<CopyRecord> earlier = standing_copy(copy_folder, plan, ignored)) {
      for (const CopiedFile& file : earlier->placed) names.push_back(file.name);
      for (const CopiedFile& file : earlier->written) names.push_back(file.name);
    }
  }
  for (const std::string& name : names) {
    // A name listed only as written stands in place only under the state that moves it there.
    const bool in_place = !record || !record->listed || record->state == CopyState::replacing ||
                          find_file(record->placed, name) != nullptr;
    remove_copied_file(copy_folder, name, files, !in_place);
  }
  // The English patch's files, once an addition cut short is settled.
  settle_english_patch(copy_folder, files);
  for (const std::string_view archive : game_archives) {
    remove_copied_file(copy_folder, std::string(patch_folder) + std::string(archive), files);
  }
  files.remove(at(copy_folder, import_source_record));
  std::error_code ec;
  const fs::path folder = path_from_text(copy_folder);
  if (!is_link_entry(ImportTurn::copy_folder_entry(copy_folder)) && fs::is_empty(folder, ec) && !ec) {
    files.remove(copy_folder);
  }
  if (!stands(copy_folder) || holds_only_the_patch_lock(folder)) return {};
  return translate_format(
      "The copy of the game was deleted. The files in {0} that this program did not put there were kept.",
      {copy_folder});
}

}  // namespace ksn
