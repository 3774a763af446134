/*
 * Locates the table of known game files, parses its text into a multimap from digest to name and
 * description, and describes a file by hashing its content. A path runs from known_versions_path
 * through read_known_versions_from into parse_known_versions. The read functions return nullopt
 * for a table that is missing or unreadable, while the load functions flatten that to an empty
 * table. No table is kept between calls.
 */
#include "launcher/known_versions.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "launcher/sha256.hpp"

namespace ksn {

namespace {

bool exists(const std::string& text) {
  // With the error_code overload a failed query counts as "not there" instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path_from_text(text), ec);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next word of line from at, at moved past it; empty at the line's end.
std::string_view next_word(std::string_view line, std::size_t& at) {
  while (at < line.size() && is_blank(line[at])) ++at;
  const std::size_t start = at;
  while (at < line.size() && !is_blank(line[at])) ++at;
  return line.substr(start, at - start);
}

}  // namespace

std::string known_versions_path_in(std::string_view folder, bool development) {
  const std::string beside = std::string(folder) + "/data/known_versions.txt";
  if (exists(beside)) return beside;
  if (development) {
    const std::string tree = std::string(folder) + "/../../port/data/known_versions.txt";
    if (exists(tree)) return tree;
  }
  return {};
}

std::string known_versions_path() { return known_versions_path_in(exe_folder(), is_development_build()); }

KnownVersions parse_known_versions(std::string_view text) {
  KnownVersions table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline still gets parsed: find gives npos, substr takes the whole
    // rest, and emptying text here ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t at = 0;
    const std::string_view digest = next_word(line, at);
    const std::string_view name = next_word(line, at);
    if (digest.empty() || name.empty()) continue;
    // at stands on the blank right after the name, so one space is dropped and further ones stay:
    // "ab12 A.BIN  x" gives " x".
    std::string_view description = line.substr(at);
    if (!description.empty() && description.front() == ' ') description.remove_prefix(1);
    // A multimap puts an equal key after those already there, which keeps the file's order within
    // a digest. The digest is stored as written, so its letter case must match what sha256_file
    // returns.
    table.emplace(std::string(digest), KnownVersion{std::string(name), std::string(description)});
  }
  return table;
}

std::optional<KnownVersions> read_known_versions_from(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::filesystem::path native = path_from_text(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(native, ec)) return std::nullopt;
  std::ifstream in(native, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::ostringstream text;
  // An empty file extracts nothing, which marks only the output stream; a failed read marks the input.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_known_versions(text.str());
}

std::optional<KnownVersions> read_known_versions() { return read_known_versions_from(known_versions_path()); }

KnownVersions load_known_versions_from(const std::string& path) {
  return read_known_versions_from(path).value_or(KnownVersions{});
}

KnownVersions load_known_versions() { return load_known_versions_from(known_versions_path()); }

KnownVersionRange find_known_versions(const KnownVersions& table, std::string_view digest) {
  // The iterators point into table, so it must outlive the range.
  return table.equal_range(digest);
}

std::string known_version_description(const KnownVersions& table, const std::string& file, std::string_view name) {
  // With no records there is nothing to match, so the file is not hashed.
  if (table.empty()) return {};
  const std::string digest = sha256_file(file);
  if (digest.empty()) return {};
  const auto [first, last] = find_known_versions(table, digest);
  for (auto it = first; it != last; ++it) {
    if (it->second.name == name) return it->second.description;
  }
  return {};
}

std::string known_version_description(const std::string& file, std::string_view name) {
  // Reads the table from disk on each call; for many files, load it once and use the other
  // overload.
  return known_version_description(load_known_versions(), file, name);
}

}  // namespace ksn
