#include "launcher/folder_lookup.hpp"

#include <algorithm>
#include <random>

namespace ksn::install_detail {

namespace {

// Arithmetic modulo the prime 2^61 - 1: two prefixes of a path collide with a chance of about
// their length in 2^61 whatever their bytes are.
constexpr std::uint64_t modulus = (std::uint64_t{1} << 61) - 1;

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  const std::uint64_t low = static_cast<std::uint64_t>(product) & modulus;
  const std::uint64_t high = static_cast<std::uint64_t>(product >> 61);
  const std::uint64_t sum = low + high;
  return sum >= modulus ? sum - modulus : sum;
}

}  // namespace

FolderLookup::FolderLookup(const std::vector<std::string_view>& members) : members_(members) {
  std::random_device device;
  const std::uint64_t drawn = (std::uint64_t{device()} << 32) ^ device();
  base_ = 256 + drawn % (modulus - 512);
  by_hash_.reserve(members_.size());
  for (std::size_t i = 0; i < members_.size(); ++i) {
    std::uint64_t hash = 0;
    for (char c : members_[i]) hash = step(hash, c);
    // Each hash names at most a few distinct members, so finding an earlier copy costs little.
    const auto [first, last] = by_hash_.equal_range(hash);
    if (std::none_of(first, last, [&](const auto& member) { return members_[member.second] == members_[i]; })) {
      by_hash_.emplace(hash, i);
    }
  }
}

std::uint64_t FolderLookup::step(std::uint64_t hash, char c) const {
  const std::uint64_t next = times(hash, base_) + static_cast<unsigned char>(c) + 1;
  return next >= modulus ? next - modulus : next;
}

}  // namespace ksn::install_detail
