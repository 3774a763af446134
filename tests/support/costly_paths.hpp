#pragma once
// Installer journals and release entry names as expensive to check as their formats allow: many
// folders whose files are listed far from them, and paths as deep as their length lets them be.
// Header-only, for the tests of those checks and the launcher's benchmark.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "data/bytes.hpp"
#include "launcher/install_journal.hpp"

// GCC 12 at -O3 takes the joins of long names below for copies that may overlap (a false warning
// of its own about std::string's operator+); the names are plain strings.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace ksn::test {

// "a/a/.../a", depth parts.
inline std::string deep_path(std::size_t depth) {
  std::string path;
  path.reserve(2 * depth);
  for (std::size_t i = 0; i < depth; ++i) path.append(i == 0 ? "a" : "/a");
  return path;
}

inline void add_step(install_detail::Journal& journal, const std::string& target) {
  journal.steps.push_back({target, target + ".new", "", 1});
}

struct JournalShape {
  const char* what;
  install_detail::Journal (*journal)(std::uint64_t size);
};

// Folders "d0", "d1", ... each holding one file, the files listed last folder first.
inline install_detail::Journal far_steps_journal(std::uint64_t size) {
  install_detail::Journal journal;
  const std::uint64_t count = size / 48;
  for (std::uint64_t i = 0; i < count; ++i) journal.folders.push_back("d" + std::to_string(i));
  for (std::uint64_t i = count; i-- > 0;) add_step(journal, "d" + std::to_string(i) + "/f");
  return journal;
}

// Every folder of one deep path, and files as deep in it as their share of the size allows.
inline install_detail::Journal deep_folders_journal(std::uint64_t size) {
  install_detail::Journal journal;
  std::size_t depth = 1;
  while (depth * depth < size / 2) ++depth;
  for (std::size_t d = 1; d <= depth; ++d) journal.folders.push_back(deep_path(d));
  const std::string deepest = deep_path(depth);
  for (std::uint64_t used = depth * depth; used < size; used += 2 * deepest.size() + 32) {
    add_step(journal, deepest + "/f" + std::to_string(used));
  }
  return journal;
}

// One folder named on half the size's lines, and in it as many folders of one file each as the
// other half holds: every file passes each of the first folder's lines, and the last folder to
// find its file is found only at the end.
inline install_detail::Journal repeated_folder_journal(std::uint64_t size) {
  install_detail::Journal journal;
  journal.folders.assign(size / 18, "d");  // "folder d\n": half the size
  for (std::uint64_t used = 0, n = 0; used < size / 2; used += 52, ++n) {
    journal.folders.push_back("d/e" + std::to_string(n));
    add_step(journal, "d/e" + std::to_string(n) + "/f");
  }
  return journal;
}

inline const JournalShape journal_shapes[] = {
    {"folders far from their files", far_steps_journal},
    {"every folder of a deep path", deep_folders_journal},
    {"one folder on every line", repeated_folder_journal},
};

struct EntryShape {
  const char* what;
  std::map<std::string, Bytes> (*entries)(std::uint64_t size);
  std::string file_and_folder;  // what file_and_folder_path finds
};

// Names of 64 KB, one part per two bytes, none a folder of another.
inline std::map<std::string, Bytes> deep_entries(std::uint64_t size) {
  std::map<std::string, Bytes> entries;
  const std::string deep = "top/" + deep_path(32 * 1024);
  for (std::uint64_t i = 0; i * deep.size() < size; ++i) entries[deep + std::to_string(i)] = "x";
  return entries;
}

// The same, and their deepest folder is also a file.
inline std::map<std::string, Bytes> deep_entries_with_a_file_as_folder(std::uint64_t size) {
  std::map<std::string, Bytes> entries = deep_entries(size);
  entries["top/" + deep_path(32 * 1024 - 1)] = "x";
  return entries;
}

inline const EntryShape entry_shapes[] = {
    {"deep names", deep_entries, ""},
    {"deep names, one folder also a file", deep_entries_with_a_file_as_folder, deep_path(32 * 1024 - 1)},
};

}  // namespace ksn::test

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
