#pragma once
// The base of every display object that the scripts can address. The engine owns them by uid and
// destroys them through this base; the kinds of objects and their animation build on it.

#include <cstdint>

namespace ksn {

struct ScreenObject {
  virtual ~ScreenObject() = default;

  std::int64_t uid = 0;       // given by Graphics::add_object; 0 until then
  std::int64_t sequence = 0;  // order key within a layer, given by Graphics::add_object
};

}  // namespace ksn
