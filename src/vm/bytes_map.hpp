#pragma once
// Hash maps keyed by byte strings that can be searched with a string_view, without a copy.

#include <functional>
#include <string_view>
#include <unordered_map>

#include "data/bytes.hpp"

namespace ksn {

struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <typename V>
using BytesMap = std::unordered_map<Bytes, V, BytesHash, std::equal_to<>>;

}  // namespace ksn
