#include "data/file_identity.hpp"

#include <cstdio>
#include <vector>

#include "data/file_identity_detail.hpp"

namespace ksn {

namespace fs = std::filesystem;

std::string identity_text(const FileIdentity& identity) {
  char text[3 * 16 + 3];
  std::snprintf(text, sizeof text, "%016llx-%016llx-%016llx", static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.index_high),
                static_cast<unsigned long long>(identity.index_low));
  return text;
}

namespace identity_detail {

namespace {

// One folder on the way: what it is and where it really lies. Two entries are one only when both
// agree, since an identity alone can be shared by two folders of two file systems.
struct ChainEntry {
  FileIdentity identity;
  fs::path resolved;
  friend bool operator==(const ChainEntry&, const ChainEntry&) = default;
};

// The folder at path and every folder above it, nearest first. A path that does not exist starts at
// its nearest existing folder, with a mark that the path itself is missing.
struct Chain {
  std::vector<ChainEntry> entries;  // entries[0] is the path's own, when it exists
  bool exists = false;
};

std::optional<Chain> identity_chain(const fs::path& path, const EntryFacts& facts) {
  Chain chain;
  std::error_code ec;
  fs::path at = absolute_path(path, ec);
  if (ec) return std::nullopt;
  bool first = true;
  while (!at.empty()) {
    std::error_code identity_ec;
    const std::optional<FileIdentity> identity = facts.identity(at, identity_ec);
    if (identity) {
      std::optional<fs::path> resolved = facts.resolved(at);
      if (!resolved) return std::nullopt;
      if (first) chain.exists = true;
      chain.entries.push_back({*identity, std::move(*resolved)});
    } else if (identity_ec != std::errc::no_such_file_or_directory || !chain.entries.empty()) {
      // A folder that stands below one that cannot be read, or one that cannot be read itself:
      // nothing certain can be said.
      return std::nullopt;
    }
    first = false;
    at = folder_above(at);
  }
  if (chain.entries.empty()) return std::nullopt;
  return chain;
}

bool within(const Chain& inner, const ChainEntry& outer) {
  for (const ChainEntry& entry : inner.entries)
    if (entry == outer) return true;
  return false;
}

}  // namespace

const EntryFacts& system_entry_facts() {
  static const EntryFacts facts{[](const fs::path& path, std::error_code& error) { return file_identity(path, error); },
                                [](const fs::path& path) { return resolved_path(path); }};
  return facts;
}

std::optional<Nesting> folder_nesting(const fs::path& first, const fs::path& second, const EntryFacts& facts) {
  // Each path is followed as written and as it resolves: a link on the way leads the written path's
  // parents and the real ones apart, and a folder counts as inside when either way says so.
  std::vector<Chain> first_ways;
  std::vector<Chain> second_ways;
  const auto ways = [&](const fs::path& path, std::vector<Chain>& out) {
    std::optional<Chain> written = identity_chain(path, facts);
    if (!written) return false;
    if (written->exists) {
      std::optional<Chain> resolved = identity_chain(written->entries[0].resolved, facts);
      if (!resolved) return false;
      out.push_back(std::move(*resolved));
    }
    out.push_back(std::move(*written));
    return true;
  };
  if (!ways(first, first_ways) || !ways(second, second_ways)) return std::nullopt;
  const bool first_exists = first_ways.front().exists;
  const bool second_exists = second_ways.front().exists;
  if (first_exists && second_exists && first_ways.front().entries[0] == second_ways.front().entries[0]) {
    return Nesting::same;
  }
  // A missing path has no identity of its own: it lies within what its nearest existing folder lies
  // within, and nothing lies within it.
  if (second_exists) {
    const ChainEntry outer = second_ways.front().entries[0];
    for (const Chain& chain : first_ways)
      if (within(chain, outer)) return Nesting::first_inside;
  }
  if (first_exists) {
    const ChainEntry outer = first_ways.front().entries[0];
    for (const Chain& chain : second_ways)
      if (within(chain, outer)) return Nesting::second_inside;
  }
  return Nesting::apart;
}

}  // namespace identity_detail

std::optional<Nesting> folder_nesting(const fs::path& first, const fs::path& second) {
  return identity_detail::folder_nesting(first, second, identity_detail::system_entry_facts());
}

}  // namespace ksn
