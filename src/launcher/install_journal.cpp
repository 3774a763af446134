#include "launcher/install_journal.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <set>
#include <unordered_set>

#include "data/atomic_file_platform.hpp"
#include "data/file_identity.hpp"
#include "data/file_lock.hpp"
#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "data/text_split.hpp"
#include "launcher/folder_lookup.hpp"

namespace ksn::install_detail {

namespace {

namespace fs = std::filesystem;
using Kind = Entry::Kind;
using State = Journal::State;

constexpr std::string_view state_names[] = {"writing", "swapping", "undoing", "undone", "finished"};
constexpr std::string_view sum_prefix = "sum ";

std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::uint64_t own_process_id() { return atomic_file_platform::current_process_id(); }

std::string journal_text(const JournalKind& kind, const Journal& journal) {
  std::string text(kind.magic);
  text.append("\nstate ").append(state_names[static_cast<int>(journal.state)]);
  text.append("\nprocess ").append(std::to_string(journal.process));
  text.append("\nprogram ").append(journal.program).append("\n");
  for (const std::string& folder : journal.folders) text.append("folder ").append(folder).append("\n");
  for (const JournalStep& step : journal.steps) {
    text.append("step ").append(step.target).append("\t").append(step.fresh).append("\t");
    text.append(std::to_string(step.size)).append("\t").append(step.backup).append("\n");
  }
  const std::string sum = sha256_bytes(text);
  if (sum.empty()) return {};
  return text.append(sum_prefix).append(sum).append("\n");
}

std::optional<Journal> parse_journal(const JournalKind& kind, std::string_view text) {
  // The sum covers every byte before its line, so a journal cut off or edited is not one.
  const std::size_t sum_at = text.rfind(std::string("\n").append(sum_prefix));
  if (sum_at == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, sum_at + 1);
  std::string_view sum_line = text.substr(sum_at + 1 + sum_prefix.size());
  if (!sum_line.ends_with('\n') || sum_line.find('\n') != sum_line.size() - 1) return std::nullopt;
  sum_line.remove_suffix(1);
  const std::string sum = sha256_bytes(body);
  if (sum.empty() || sum_line != sum) return std::nullopt;

  std::string_view rest = body;
  if (next_line(rest) != kind.magic) return std::nullopt;
  Journal journal;
  bool has_state = false;
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    if (key == "state") {
      const auto* found = std::find(std::begin(state_names), std::end(state_names), value);
      if (found == std::end(state_names)) return std::nullopt;
      journal.state = static_cast<State>(found - std::begin(state_names));
      has_state = true;
    } else if (key == "process") {
      const auto id = number(value);
      if (!id) return std::nullopt;
      journal.process = *id;
    } else if (key == "program") {
      journal.program = std::string(value);
    } else if (key == "folder") {
      if (!kind.valid_target(value)) return std::nullopt;
      journal.folders.emplace_back(value);
    } else if (key == "step") {
      const std::vector<std::string_view> parts = split_text(value, '\t');
      if (parts.size() != 4) return std::nullopt;
      const auto size = number(parts[2]);
      // Every name is one of the installer's own names for its target.
      if (!size || !kind.valid_target(parts[0]) || !is_installer_name(parts[0], parts[1], ".new") ||
          (!parts[3].empty() && !is_installer_name(parts[0], parts[3], ".old"))) {
        return std::nullopt;
      }
      journal.steps.push_back({std::string(parts[0]), std::string(parts[1]), std::string(parts[3]), *size});
    } else {
      return std::nullopt;
    }
  }
  // The program is one of the targets, and every folder holds one: each step's folders are looked
  // up once, and a folder named on many lines is one folder to the lookup, so a journal of many
  // folders and steps costs its length, not folders times steps.
  if (!has_state) return std::nullopt;
  std::unordered_set<std::string_view> targets;
  for (const JournalStep& step : journal.steps) targets.insert(step.target);
  if (!journal.program.empty() && !targets.count(journal.program)) return std::nullopt;
  const std::vector<std::string_view> folders(journal.folders.begin(), journal.folders.end());
  const FolderLookup lookup(folders);
  std::vector<bool> holds_target(folders.size(), false);
  std::size_t unheld = lookup.distinct();
  for (const std::string_view target : targets) {
    if (unheld == 0) break;
    lookup.visit_folders(
        target, [&](std::size_t folder) { return holds_target[folder]; },
        [&](std::size_t folder, std::size_t) {
          holds_target[folder] = true;
          return --unheld == 0;
        });
  }
  if (unheld != 0) return std::nullopt;
  return journal;
}

std::vector<JournalFile> find_journals(InstallFiles& files, const fs::path& folder, const JournalKind& kind) {
  std::vector<JournalFile> found;
  for (int n = 0; n < installer_name_tries; ++n) {
    const std::string name = installer_name(kind.stem, kind.extension, n);
    const fs::path path = install_target_path(folder, name);
    const Entry entry = files.entry(path);
    // A journal may stand after a free name: one before it that was settled and removed.
    if (entry.kind == Kind::missing) continue;
    // Only a plain file of a journal's size is read: a link is never followed, and a large file of
    // the user's is not read whole.
    if (entry.kind != Kind::file || entry.size > (std::uint64_t{1} << 24)) continue;
    const std::optional<Bytes> text = files.read(path);
    if (!text) continue;
    if (std::optional<Journal> journal = parse_journal(kind, *text)) found.push_back({name, std::move(*journal)});
  }
  return found;
}

std::vector<std::string> names_in_journals(InstallFiles& files, const fs::path& folder, const JournalKind& kind) {
  std::vector<std::string> names;
  for (const JournalFile& found : find_journals(files, folder, kind)) {
    for (const JournalStep& step : found.journal.steps) {
      names.push_back(step.fresh);
      if (!step.backup.empty()) names.push_back(step.backup);
    }
  }
  return names;
}

std::string free_journal_name(InstallFiles& files, const fs::path& folder, const JournalKind& kind) {
  for (int n = 0; n < installer_name_tries; ++n) {
    std::string name = installer_name(kind.stem, kind.extension, n);
    if (files.entry(install_target_path(folder, name)).kind == Kind::missing) return name;
  }
  return {};
}

bool write_journal(InstallFiles& files, const fs::path& folder, const JournalKind& kind, const std::string& name,
                   const Journal& journal) {
  try {
    const std::string text = journal_text(kind, journal);
    return !text.empty() && files.write_atomically(install_target_path(folder, name), text);
  } catch (...) {
    return false;
  }
}

namespace {

// The installer's files go with their read-only attribute cleared, which Windows would otherwise
// refuse to delete or replace.
bool remove_own(InstallFiles& files, const fs::path& path) {
  files.clear_read_only(path);
  return files.remove(path);
}

bool is_new_file(const Entry& entry, const JournalStep& step) {
  return entry.kind == Kind::file && entry.size == step.size;
}

// One step brought to its swapped state, or with act false only whether it can be; false when
// what stands there is not the change's own, or its new copy is gone.
bool step_forward(InstallFiles& files, const fs::path& t, const fs::path& f, const fs::path& b, const JournalStep& step,
                  bool act) {
  const Entry target = files.entry(t);
  const Entry fresh = files.entry(f);
  const bool old_aside = step.backup.empty() || files.entry(b).kind != Kind::missing;
  // Swapped already; without its old file aside the step was swapped and undone, its copy spent.
  if (fresh.kind == Kind::missing) return target.kind != Kind::missing && target.kind != Kind::unknown && old_aside;
  if (!is_new_file(fresh, step) || target.kind == Kind::unknown) return false;
  if (target.kind != Kind::missing) {
    // The old file goes aside; with no old file recorded, whatever stands there is not the change's.
    if (step.backup.empty() || old_aside) return false;
    if (act && !files.move_aside(t, b)) return false;
  }
  return !act || files.rename(f, t);
}

// One step brought back to its state before the swap, or with act false only whether it can be.
// The new file goes back to its own new name before the old one returns, so the step stands as it
// did before the swap, with its copy: a later settle may still take it forward, and no file is
// ever moved over another (not over the running program's own file either, which Windows refuses;
// moving that file to another name it allows).
bool step_back(InstallFiles& files, const fs::path& t, const fs::path& f, const fs::path& b, const JournalStep& step,
               bool act) {
  const Entry target = files.entry(t);
  const Entry fresh = files.entry(f);
  const bool placed = fresh.kind == Kind::missing && is_new_file(target, step);
  if (step.backup.empty()) return !placed || !act || files.move_aside(t, f);
  const Entry old = files.entry(b);
  if (old.kind == Kind::missing) return target.kind != Kind::missing && target.kind != Kind::unknown;  // never moved
  if (old.kind == Kind::unknown || old.kind == Kind::folder) return false;
  if (target.kind == Kind::missing) return !act || files.move_aside(b, t);
  if (!placed) return false;  // not the new file: nothing is moved over it
  if (!act) return true;
  if (!files.move_aside(t, f)) return false;
  if (files.move_aside(b, t)) return true;
  // The old file would not move (held for a moment): the new one goes back, so that the target
  // is never left empty by a refusal (a program file among them, with nothing left to start).
  files.move_aside(f, t);
  return false;
}

}  // namespace

Settled settle_journal(InstallFiles& files, const fs::path& folder, const JournalKind& kind, const std::string& name,
                       Journal journal, bool undo_now) {
  auto at = [&](const std::string& path) { return install_target_path(folder, path); };
  const std::vector<JournalStep>& steps = journal.steps;
  bool undo = journal.state != State::finished;
  const auto program = std::find_if(steps.begin(), steps.end(), [&](const JournalStep& s) { return s.target == journal.program; });
  if (undo_now) {
    undo = true;
  } else if (program != steps.end() && (journal.state == State::swapping || journal.state == State::undoing)) {
    // The running program cannot be replaced by its own cleanup (whichever of its two files runs):
    // a change cut short goes the way the program file went, even one cut short while undoing.
    // The new program file is in place when its copy is gone and its old file aside (an undone
    // one has its copy back and no old file aside). An undo takes the program file first and keeps
    // every copy it moves back, so a program file that stayed the new one (its step refused) can
    // still be finished with: the start that runs it takes the change forward.
    undo = !(files.entry(at(program->fresh)).kind == Kind::missing && files.entry(at(program->target)).kind != Kind::missing &&
             (program->backup.empty() || files.entry(at(program->backup)).kind != Kind::missing));
  } else if (journal.state == State::swapping) {
    undo = false;  // every copy was complete before the swap began
  }
  Settled result;
  if (journal.state == State::swapping || journal.state == State::undoing) {
    // The program file first, then the others, from the last back when undoing. At a start another
    // file is moved only to match the program file: when the program file's step fails, nothing
    // else moves. The installer undoing its own failed swap puts back all it can.
    const bool has_program = program != steps.end();
    const std::size_t program_index = static_cast<std::size_t>(program - steps.begin());
    auto go = [&](bool back, bool act, std::vector<bool>& stuck) {
      for (std::size_t k = 0; k <= steps.size(); ++k) {
        std::size_t i = 0;
        if (k == 0) {
          if (!has_program) continue;
          i = program_index;
        } else {
          i = back ? steps.size() - k : k - 1;
          if (has_program && i == program_index) continue;
        }
        const JournalStep& step = steps[i];
        stuck[i] = !(back ? step_back(files, at(step.target), at(step.fresh), at(step.backup), step, act)
                          : step_forward(files, at(step.target), at(step.fresh), at(step.backup), step, act));
        if (stuck[i] && ((k == 0 && !undo_now) || !act)) return false;
      }
      return std::find(stuck.begin(), stuck.end(), true) == stuck.end();
    };
    std::vector<bool> stuck(steps.size(), false);
    // A way that cannot be gone to its end (a copy or an old file gone) is not begun: the other
    // way is taken when it can be.
    if (!undo_now && !go(undo, false, stuck)) {
      std::vector<bool> other(steps.size(), false);
      if (go(!undo, false, other)) undo = !undo;
    }
    std::fill(stuck.begin(), stuck.end(), false);
    if (!go(undo, true, stuck)) {
      const auto first = std::find(stuck.begin(), stuck.end(), true);
      if (first != stuck.end()) result.stuck = steps[static_cast<std::size_t>(first - stuck.begin())].target;
      return result;
    }
    // Whole now, and marked so before anything is removed: the removals below take away what the
    // way back and forth is read from.
    journal.state = undo ? State::undone : State::finished;
    result.whole = true;
    if (!write_journal(files, folder, kind, name, journal)) return result;
  }
  result.whole = true;
  undo = journal.state != State::finished;

  // The change is whole: what is left of it goes.
  bool left = false;
  for (const JournalStep& step : steps) {
    const Entry fresh = files.entry(at(step.fresh));
    // A copy, whole or cut off by the crash; anything else under its name is not the change's.
    if (fresh.kind == Kind::file && fresh.size <= step.size) left = !remove_own(files, at(step.fresh)) || left;
    if (!undo && !step.backup.empty()) {
      const Entry old = files.entry(at(step.backup));
      // Without the file it stood in for, the old file may be the only copy left: it stays.
      if (old.kind == Kind::file || old.kind == Kind::other) {
        left = files.entry(at(step.target)).kind == Kind::missing || !remove_own(files, at(step.backup)) || left;
      }
    }
  }
  if (undo) {
    // Folders made for the new files go again, each after the folders in it; one that holds
    // anything else stays. A folder named again is tried once, where it was first named (before
    // its own folders): asking the system about every copy made a start slow for each line.
    std::unordered_set<std::string_view> named;
    std::vector<const std::string*> made;
    for (const std::string& folder : journal.folders) {
      if (named.insert(folder).second) made.push_back(&folder);
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (files.entry(at(**it)).kind == Kind::folder) files.remove(at(**it));
    }
  }
  result.gone = !left && files.remove(at(name));
  return result;
}

InstallLock::InstallLock(const fs::path& folder, const fs::path& lock_file) {
  try {
    fs::path where = lock_file;
    if (where.empty()) {
      const std::string base = data_base_folder(true);
      std::error_code ec;
      const std::optional<FileIdentity> identity = file_identity(folder, ec);
      if (base.empty() || !identity) return;
      const fs::path data = path_from_text(base);
      fs::create_directories(data, ec);
      where = data / path_from_text("install-" + identity_text(*identity));
    }
    lock_ = std::make_unique<FileLock>(where, LockWait::none);
    state_ = lock_->held() ? State::held : lock_->busy() ? State::busy : State::none;
  } catch (...) {
    lock_.reset();
    state_ = State::none;
  }
}

InstallLock::~InstallLock() = default;

SettledJournals settle_journals(InstallFiles& files, const fs::path& folder, const JournalKind& kind, bool lock_held,
                                const fs::path& lock_file) {
  SettledJournals settled;
  std::vector<JournalFile> journals = find_journals(files, folder, kind);
  if (journals.empty()) return settled;
  std::optional<InstallLock> lock;
  if (!lock_held) lock.emplace(folder, lock_file);
  const bool busy = lock && lock->state() == InstallLock::State::busy;
  for (JournalFile& found : journals) {
    if (busy && found.journal.state != State::finished) {
      settled.clear = false;
      continue;
    }
    const Settled one = settle_journal(files, folder, kind, found.name, std::move(found.journal));
    if (!one.whole && settled.stuck.empty()) settled.stuck = one.stuck;
    settled.clear = one.whole && settled.clear;
  }
  return settled;
}

}  // namespace ksn::install_detail
