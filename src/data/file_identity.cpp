#include "data/file_identity.hpp"

#include <cstdio>
#include <vector>

namespace ksn {

namespace fs = std::filesystem;

std::string identity_text(const FileIdentity& identity) {
  char text[3 * 16 + 3];
  std::snprintf(text, sizeof text, "%016llx-%016llx-%016llx", static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.index_high),
                static_cast<unsigned long long>(identity.index_low));
  return text;
}

namespace {

// The identities of the folder at path and of every folder above it, nearest first. A path that
// does not exist starts at its nearest existing folder, with a mark that the path itself is missing.
struct Chain {
  std::vector<FileIdentity> entries;  // entries[0] is the path's own, when it exists
  bool exists = false;
};

std::optional<Chain> identity_chain(const fs::path& path) {
  Chain chain;
  std::error_code ec;
  fs::path at = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  at = at.lexically_normal();
  bool first = true;
  for (;;) {
    std::error_code identity_ec;
    const std::optional<FileIdentity> identity = file_identity(at, identity_ec);
    if (identity) {
      if (first) chain.exists = true;
      chain.entries.push_back(*identity);
    } else if (identity_ec != std::errc::no_such_file_or_directory || !chain.entries.empty()) {
      // A folder that stands below one that cannot be read, or one that cannot be read itself:
      // nothing certain can be said.
      return std::nullopt;
    }
    first = false;
    fs::path up = at.parent_path();
    if (up.empty() || up == at) break;
    at = std::move(up);
  }
  if (chain.entries.empty()) return std::nullopt;
  return chain;
}

bool within(const Chain& inner, const FileIdentity& outer) {
  for (const FileIdentity& entry : inner.entries)
    if (entry == outer) return true;
  return false;
}

}  // namespace

std::optional<Nesting> folder_nesting(const fs::path& first, const fs::path& second) {
  // Each path is followed as written and as it resolves: a link on the way leads the written path's
  // parents and the real ones apart, and a folder counts as inside when either way says so.
  std::vector<Chain> first_ways;
  std::vector<Chain> second_ways;
  const auto ways = [](const fs::path& path, std::vector<Chain>& out) {
    std::optional<Chain> written = identity_chain(path);
    if (!written) return false;
    if (written->exists) {
      const std::optional<fs::path> real = resolved_path(path);
      if (!real) return false;
      std::optional<Chain> resolved = identity_chain(*real);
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
    const FileIdentity outer = second_ways.front().entries[0];
    for (const Chain& chain : first_ways)
      if (within(chain, outer)) return Nesting::first_inside;
  }
  if (first_exists) {
    const FileIdentity outer = first_ways.front().entries[0];
    for (const Chain& chain : second_ways)
      if (within(chain, outer)) return Nesting::second_inside;
  }
  return Nesting::apart;
}

}  // namespace ksn
