#include "launcher/update_install.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <vector>

#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "data/write_error.hpp"
#include "launcher/folder_lookup.hpp"
#include "launcher/install_journal.hpp"
#include "launcher/installer_files.hpp"
#include "launcher/sha256.hpp"
#include "launcher/update_check.hpp"
#include "launcher/update_zip.hpp"

namespace ksn {

std::string sha256_bytes(std::string_view bytes) {
  std::size_t position = 0;
  return sha256_memory(bytes, position);
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// A name Windows reserves for a device, whatever extension follows it. Windows also takes the
// superscript digits one to three (UTF-8 C2 B9, C2 B2, C2 B3) after COM and LPT for a port.
bool is_device_name(std::string_view part) {
  std::string stem = lowered(part.substr(0, part.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const std::set<std::string, std::less<>> plain{"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (plain.count(stem)) return true;
  if (stem.size() < 4 || !(stem.starts_with("com") || stem.starts_with("lpt"))) return false;
  const std::string_view number = std::string_view(stem).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A "~" followed by a digit is how Windows spells the short (8.3) form of a longer name: such a
// part may reach another file than the one its text names.
bool looks_like_short_name(std::string_view part) {
  for (std::size_t at = part.find('~'); at != std::string_view::npos; at = part.find('~', at + 1)) {
    if (at + 1 < part.size() && part[at + 1] >= '0' && part[at + 1] <= '9') return true;
  }
  return false;
}

// The code points of well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF);
// nullopt for anything else, which the program's path conversion could not name faithfully.
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = lead;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
    } else if (lead >= 0x80) {
      return std::nullopt;
    }
    if (extra >= text.size() - i) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

bool part_is_safe(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  if (part.back() == '.' || part.back() == ' ') return false;
  for (char c : part) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) return false;
  }
  return !is_device_name(part) && !looks_like_short_name(part);
}

// The key under which Windows may take two install paths for one file. Windows compares names by
// upper-casing each UTF-16 unit through its own table, which this program does not carry: ASCII
// letters are lowered, the two letters beyond ASCII whose capitals are ASCII (dotless i and long s)
// become those letters, and every other character beyond ASCII becomes one mark that matches any
// other such character in the same place. Two paths that Windows could take for one file therefore
// always share a key; two that only might are treated the same way, which a release never meets.
std::string folded_key(std::string_view path) {
  std::string key;
  const std::optional<std::vector<char32_t>> points = code_points(path);
  if (!points) return lowered(path);
  for (char32_t cp : *points) {
    if (cp < 0x80) {
      key += lower(static_cast<char>(cp));
    } else if (cp == 0x131) {
      key += 'i';
    } else if (cp == 0x17F) {
      key += 's';
    } else {
      key += '\x01';
    }
  }
  return key;
}

}  // namespace

std::string find_checksum(std::string_view sums, std::string_view name) {
  std::size_t start = 0;
  while (start <= sums.size()) {
    std::size_t end = sums.find('\n', start);
    if (end == std::string_view::npos) end = sums.size();
    std::string_view line = sums.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    std::size_t space = line.find(' ');
    if (line.empty() || space == std::string_view::npos) continue;
    std::size_t at = line.find_first_not_of(' ', space);
    std::string_view file = line.substr(at);
    if (!file.empty() && file[0] == '*') file.remove_prefix(1);
    if (file == name) return lowered(line.substr(0, space));
  }
  return {};
}

std::string update_entry_path(std::string_view name) {
  std::size_t slash = name.find('/');
  if (name.empty() || slash == std::string_view::npos) return {};
  std::string_view rest = name.substr(slash + 1);
  if (rest.empty()) return {};
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t next = rest.find('/', at);
    if (next == std::string_view::npos) next = rest.size();
    if (!part_is_safe(rest.substr(at, next - at))) return {};
    at = next + 1;
  }
  // The update never touches the portable-mode marker or the portable data folder; Windows names
  // ignore case, so neither does this guard.
  if (!code_points(rest)) return {};
  std::string folded = lowered(rest);
  if (folded == "portable.txt" || folded.starts_with("portable-data/") || folded == "portable-data") return {};
  // Nor one of the names the installer's journal takes.
  if (install_detail::is_installer_name("update-leftovers", folded, ".txt")) return {};
  return std::string(rest);
}

InstallPlan make_install_plan(std::map<std::string, Bytes>&& entries) {
  InstallPlan plan;
  // Windows names ignore case: two paths that differ only in case are one file, and the swap
  // would move the new copy of the first over the only old copy. The later entry wins, as it does
  // for equal paths. The contents are taken over, not copied: the entries are not used again.
  std::map<std::string, std::string> by_folded;
  for (auto& [name, contents] : entries) {
    std::string path = update_entry_path(name);
    if (path.empty()) continue;
    auto [it, fresh] = by_folded.try_emplace(folded_key(path), path);
    if (!fresh) {
      plan.erase(it->second);
      it->second = path;
    }
    plan[path] = std::move(contents);
  }
  entries.clear();
  return plan;
}

namespace {

// The program may have been renamed ("kestrin (2).exe"): its new file then goes under that name,
// because the restart starts the running file, and a kestrin.exe beside it would never run. False
// when the name cannot be an install path of its own folder.
bool install_under_program_name(InstallPlan& plan, std::string_view name) {
  if (name.empty() || folded_key(name) == "kestrin.exe") return true;
  if (update_entry_path("top/" + std::string(name)) != name) return false;
  auto program = plan.extract("kestrin.exe");
  const std::string key = folded_key(name);
  std::erase_if(plan, [&](const auto& item) { return folded_key(item.first) == key; });
  program.key() = std::string(name);
  plan.insert(std::move(program));
  return true;
}

}  // namespace

std::filesystem::path install_target_path(const std::filesystem::path& folder, std::string_view path) {
  return folder / path_from_text(path);
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += path_from_text(suffix);
  return out;
}

namespace {

using install_detail::first_free_name;
using install_detail::Journal;
using install_detail::JournalStep;
using EntryKind = install_detail::Entry::Kind;

bool safe_install_path(std::string_view path) {
  return !path.empty() && update_entry_path("top/" + std::string(path)) == path;
}

constexpr install_detail::JournalKind update_journal{"tidewell update journal 1", "update-leftovers", ".txt",
                                                     safe_install_path};

}  // namespace

std::string file_and_folder_path(const InstallPlan& plan) {
  // Each path is folded once and its folders are found as its key is walked: folding every folder
  // of a deep name anew took seconds a name. Folding keeps every '/' and their order, so the end
  // of a folder in the key names the same '/' of the path.
  std::vector<std::string> keys;
  keys.reserve(plan.size());
  for (const auto& item : plan) keys.push_back(folded_key(item.first));
  const install_detail::FolderLookup files(std::vector<std::string_view>(keys.begin(), keys.end()));
  auto key = keys.begin();
  for (const auto& item : plan) {
    std::size_t folder_end = std::string::npos;
    files.visit_folders(
        *key, [](std::size_t) { return false; },
        [&](std::size_t, std::size_t length) {
          folder_end = length;
          return true;
        });
    if (folder_end != std::string::npos) {
      const auto slashes = std::count(key->begin(), key->begin() + static_cast<std::ptrdiff_t>(folder_end), '/');
      std::size_t slash = item.first.find('/');
      for (std::ptrdiff_t k = 0; k < slashes; ++k) slash = item.first.find('/', slash + 1);
      return item.first.substr(0, slash);
    }
    ++key;
  }
  return {};
}

InstallResult apply_install_plan(InstallFiles& files, const std::filesystem::path& folder, const InstallPlan& plan,
                                 std::string_view program) {
  using Kind = InstallResult::Kind;
  auto at = [&](std::string_view p) { return install_target_path(folder, p); };

  // Held until this call returns, however it returns: another copy's start leaves this install alone.
  const install_detail::InstallLock lock(folder);
  if (lock.state() == install_detail::InstallLock::State::busy) return {Kind::busy, {}};
  // An earlier install cut short is settled first: this one starts from one whole version.
  const install_detail::SettledJournals earlier = install_detail::settle_journals(files, folder, update_journal, true);
  if (!earlier.clear) return {earlier.stuck.empty() ? Kind::not_written : Kind::earlier_stuck, earlier.stuck};

  // The names of the copies are the installer's own: never a plan path, never one chosen for
  // another copy or named by a journal still kept, and never one where anything already stands.
  std::set<std::string> reserved;
  for (const auto& item : plan) reserved.insert(folded_key(item.first));
  for (const std::string& name : install_detail::names_in_journals(files, folder, update_journal)) {
    reserved.insert(folded_key(name));
  }
  auto choose = [&](const std::string& p, std::string_view suffix) {
    std::string name = first_free_name(p, suffix, [&](const std::string& candidate) {
      return reserved.count(folded_key(candidate)) || files.status(at(candidate)) != InstallFiles::Status::missing;
    });
    if (!name.empty()) reserved.insert(folded_key(name));
    return name;
  };

  // Everything the install will make is named before anything is written.
  Journal journal;
  journal.process = install_detail::own_process_id();
  if (plan.count(std::string(program))) journal.program = std::string(program);
  std::set<std::string> made_folders;
  for (const auto& [p, contents] : plan) {
    const install_detail::Entry target = files.entry(at(p));
    // A folder of the user's where the release has a file would be moved aside for good.
    if (target.kind == EntryKind::folder) return {Kind::folder_in_the_way, p};
    if (target.kind == EntryKind::unknown) return {Kind::not_written, {}};
    std::vector<std::string> missing;
    for (std::size_t slash = p.rfind('/'); slash != std::string::npos && slash > 0; slash = p.rfind('/', slash - 1)) {
      const std::string parent = p.substr(0, slash);
      if (made_folders.count(parent) || files.status(at(parent)) != InstallFiles::Status::missing) break;
      missing.push_back(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      made_folders.insert(*it);
      journal.folders.push_back(*it);
    }
    JournalStep step{p, choose(p, ".new"), {}, contents.size()};
    if (target.kind != EntryKind::missing) step.backup = choose(p, ".old");
    if (step.fresh.empty() || (target.kind != EntryKind::missing && step.backup.empty())) return {Kind::not_written, {}};
    journal.steps.push_back(std::move(step));
  }
  // Read right after the write that failed: a full disk is told apart, since the user can make room.
  auto unwritten = [] { return InstallResult{disk_is_full(last_write_error()) ? Kind::disk_full : Kind::not_written, {}}; };
  const std::string journal_name = install_detail::free_journal_name(files, folder, update_journal);
  if (journal_name.empty()) return {Kind::not_written, {}};
  if (!install_detail::write_journal(files, folder, update_journal, journal_name, journal)) return unwritten();
  auto give_up = [&](InstallResult result) {
    journal.state = Journal::State::writing;
    install_detail::settle_journal(files, folder, update_journal, journal_name, journal);
    return result;
  };

  for (const JournalStep& step : journal.steps) {
    const Bytes& contents = plan.at(step.target);
    files.create_folders(at(step.target).parent_path());
    if (!files.write(at(step.fresh), contents)) return give_up(unwritten());
    auto back = files.read(at(step.fresh));
    if (!back || *back != contents) return give_up({Kind::not_written, {}});
  }
  journal.state = Journal::State::swapping;
  if (!install_detail::write_journal(files, folder, update_journal, journal_name, journal)) return give_up(unwritten());

  // Between the program file's two renames nothing else is done: that is the one moment a crash
  // leaves no program to start.
  bool failed = false;
  for (const JournalStep& step : journal.steps) {
    auto target = at(step.target);
    if (!step.backup.empty()) {
      if (!files.move_aside(target, at(step.backup))) {
        failed = true;
        break;
      }
    } else if (files.status(target) != InstallFiles::Status::missing) {
      failed = true;  // something came to stand there since the names were chosen
      break;
    }
    if (!files.rename(at(step.fresh), target)) {
      failed = true;
      break;
    }
  }
  if (!failed) {
    // The old files stay until the next start; a journal still marked as swapping is finished then.
    journal.state = Journal::State::finished;
    install_detail::write_journal(files, folder, update_journal, journal_name, journal);
    return {Kind::installed, {}};
  }

  // The undo is written down first, so that a crash during it is undone at the next start too.
  journal.state = Journal::State::undoing;
  install_detail::write_journal(files, folder, update_journal, journal_name, journal);
  const install_detail::Settled settled =
      install_detail::settle_journal(files, folder, update_journal, journal_name, journal, true);
  if (!settled.whole) return {Kind::left_changed, settled.stuck};
  return {Kind::rolled_back, {}};
}

void delete_update_leftovers(InstallFiles& files, const std::filesystem::path& folder) {
  install_detail::settle_journals(files, folder, update_journal);
}

void delete_update_leftovers() {
  try {
    std::string folder = exe_folder();
    if (!folder.empty()) delete_update_leftovers(system_install_files(), path_from_text(folder));
  } catch (...) {
    // A failed cleanup leaves files for the next start; it must not stop this one.
  }
}

std::string install_update(const UpdateServices& services, const std::function<void(const std::string&)>& report_status,
                           bool* disk_full) {
  if (disk_full) *disk_full = false;
  try {
    if (services.folder.empty()) return translate("The program's folder is not known.");
    report_status(translate("Downloading..."));
    std::string reason;
    if (services.base.empty()) reason = "bad address";
    std::string sums =
        reason.empty() ? services.get(std::string(services.base).append(update_sums_name), reason) : std::string();
    if (sums.empty()) return translate_format("The update could not be downloaded ({0}).", {reason});
    std::string zip = services.get(std::string(services.base).append(update_archive_name), reason);
    if (zip.empty()) return translate_format("The update could not be downloaded ({0}).", {reason});

    report_status(translate("Checking..."));
    std::string expected = find_checksum(sums, update_archive_name);
    if (expected.empty() || expected != sha256_bytes(zip)) {
      return translate("The download did not match its checksum, so it was not installed.");
    }
    std::map<std::string, Bytes> entries;
    if (!read_zip(zip, entries, reason)) return translate_format("The update could not be read ({0}).", {reason});
    std::string().swap(zip);  // the archive's memory goes before the plan is made
    InstallPlan plan = make_install_plan(std::move(entries));
    if (!plan.count("kestrin.exe")) return translate("The download does not hold the program, so it was not installed.");
    if (!install_under_program_name(plan, services.program_name)) {
      return translate_format("The program's file name ({0}) cannot take an update. Name it kestrin.exe and try again.",
                              {services.program_name});
    }
    if (const std::string both = file_and_folder_path(plan); !both.empty()) {
      return translate_format("The download names {0} both as a file and as a folder, so it was not installed.", {both});
    }

    report_status(translate("Installing..."));
    const std::string program = plan.count(services.program_name) ? services.program_name : std::string("kestrin.exe");
    auto result = apply_install_plan(*services.files, path_from_text(services.folder), plan, program);
    switch (result.kind) {
      case InstallResult::Kind::installed:
        return {};
      case InstallResult::Kind::not_written:
        return translate("The update could not be written to the program's folder (is it in a protected place?).");
      case InstallResult::Kind::disk_full:
        if (disk_full) *disk_full = true;
        return translate_format("The update could not be written to the program's folder, {0}: the disk is full.",
                                {services.folder});
      case InstallResult::Kind::folder_in_the_way:
        return translate_format("The program's folder holds a folder named {0} where the download has a file, so it was not installed.",
                                {result.path});
      case InstallResult::Kind::rolled_back:
        return translate("The update could not be installed, and the program was left as it was.");
      case InstallResult::Kind::busy:
        return translate("Another copy of the program is installing an update.");
      case InstallResult::Kind::earlier_stuck:
        return translate_format(
            "An earlier update could not be finished or undone: {0} stands in the way. Close any program that uses it "
            "(or restart Windows), then try again.",
            {text_from_path(install_target_path(path_from_text(services.folder), result.path))});
      case InstallResult::Kind::left_changed:
        break;
    }
    return translate_format("The update could not be installed, and not every file could be put back ({0}).",
                            {result.path});
  } catch (const std::exception& e) {
    // Only the steps before the swap can throw (the file operations do not), so nothing of the
    // program has been replaced here.
    return translate_format("The update could not be read ({0}).", {e.what()});
  } catch (...) {
    return translate_format("The update could not be read ({0}).", {"unexpected error"});
  }
}

std::string install_update(std::string_view tag, const std::function<void(const std::string&)>& report_status,
                           bool* disk_full) {
  if (disk_full) *disk_full = false;
  try {
    UpdateServices services{exe_folder(), update_base_url(tag),
                            [](std::string_view url, std::string& error) { return http_get(url, error); },
                            &system_install_files(), program_file_name()};
    return install_update(services, report_status, disk_full);
  } catch (...) {
    return translate("The program's folder is not known.");
  }
}

}  // namespace ksn
