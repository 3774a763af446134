#pragma once
// Which of a set of paths are folders of another path ("a/b" of "a/b/c"), in time linear in the
// path: the hash of each of its prefixes is carried on as the path is walked, so a deep path ("a/a/
// a/...") costs its length once rather than once for every folder above it, and a prefix is
// compared byte by byte only when its hash names a member. The hash's base is drawn for each
// lookup, so no file can be made whose prefixes all collide. A member given many times is kept
// once: otherwise every path that passes it would compare it again for each copy, and a list that
// repeats one name costs the square of its length.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ksn::install_detail {

class FolderLookup {
 public:
  // The views must outlive the lookup.
  explicit FolderLookup(const std::vector<std::string_view>& members);

  // How many members differ from each other.
  std::size_t distinct() const { return by_hash_.size(); }

  // Calls visit(member, length) for each member equal to the first length bytes of path where
  // path[length] is '/', outermost first, until visit returns true. A member given several times
  // is visited once, as the first of its copies. Members for which skip(member) is true are passed
  // over without being compared.
  template <typename Skip, typename Visit>
  void visit_folders(std::string_view path, Skip&& skip, Visit&& visit) const {
    std::uint64_t hash = 0;
    for (std::size_t at = 0; at < path.size(); ++at) {
      if (path[at] == '/') {
        const auto [first, last] = by_hash_.equal_range(hash);
        for (auto it = first; it != last; ++it) {
          if (skip(it->second) || members_[it->second] != path.substr(0, at)) continue;
          if (visit(it->second, at)) return;
        }
      }
      hash = step(hash, path[at]);
    }
  }

 private:
  std::uint64_t step(std::uint64_t hash, char c) const;

  std::vector<std::string_view> members_;
  std::uint64_t base_ = 0;
  std::unordered_multimap<std::uint64_t, std::size_t> by_hash_;
};

}  // namespace ksn::install_detail
