#pragma once
// The table of game files the program knows by content, data/known_versions.txt beside the program:
// one record per line, "<sha-256> <file name> <description>". The program only reads it. Three
// words in descriptions carry meaning: "not usable" (an executable build that cannot be used),
// "English" and "Japanese" (what a KESTRIN.IMG holds).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ksn {

struct KnownVersion {
  std::string name;         // compared exactly, case-sensitively
  std::string description;  // free text
};

// Digest text -> record; records of one digest keep the file's order.
using KnownVersions = std::multimap<std::string, KnownVersion, std::less<>>;
using KnownVersionRange = std::pair<KnownVersions::const_iterator, KnownVersions::const_iterator>;

// Whether this build is a development build, which may also read the table from the source tree.
bool is_development_build();

// folder/data/known_versions.txt when it exists; else, only in a development build, the source
// tree's port/data/known_versions.txt two levels above folder; else empty. A release never reads
// a table from outside its own folder.
std::string known_versions_path_in(std::string_view folder, bool development);
// known_versions_path_in(exe_folder(), is_development_build()).
std::string known_versions_path();

// The records of the table's text: empty lines and lines starting with "#" skipped, the digest and
// the name as the first two words (blanks or tabs between), the rest of the line with one leading
// space removed as the description; a line without a name is skipped.
KnownVersions parse_known_versions(std::string_view text);
// The table at path; nothing when it is missing or cannot be read, so that a table that lists no
// record can be told from one that is not there.
std::optional<KnownVersions> read_known_versions_from(const std::string& path);
std::optional<KnownVersions> read_known_versions();
using KnownVersionsReader = std::function<std::optional<KnownVersions>()>;
// The same, empty when it is missing or unreadable.
KnownVersions load_known_versions_from(const std::string& path);
KnownVersions load_known_versions();
using KnownVersionsLoader = std::function<KnownVersions()>;

KnownVersionRange find_known_versions(const KnownVersions& table, std::string_view digest);

// The description of the first record with the file's digest and this name; empty when none.
std::string known_version_description(const KnownVersions& table, const std::string& file, std::string_view name);
std::string known_version_description(const std::string& file, std::string_view name);

}  // namespace ksn
