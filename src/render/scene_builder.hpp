#pragma once
// The scene builder's own rules that do not need a graphics engine to be seen.

#include <cstdint>
#include <map>
#include <vector>

namespace ksn {

// One actor that KSN_VITA_DRAW_ORDER orders: its uid, layer, own order key and the horizontal zoom
// of its zoom track before any wobble.
struct ActorOrderEntry {
  std::int64_t uid = 0;
  std::int64_t layer = 0;
  std::int64_t key = 0;
  double zoom_x = 1;
};

// The new order keys of the actors (given in uid order): within each layer the actors' own keys
// are handed out again, the smallest to the largest actor, so that the biggest is drawn furthest
// back. Equal zooms keep uid order; a zoom that is not a number counts as the smallest.
std::map<std::int64_t, std::int64_t> vita_actor_keys(const std::vector<ActorOrderEntry>& actors);

}  // namespace ksn
