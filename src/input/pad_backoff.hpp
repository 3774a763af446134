#pragma once
// When to try again to open a pad that SDL lists but cannot open. Trying at every poll would repeat
// a failing driver call 60 times a second for as long as the pad stays plugged in, so each failure
// doubles the wait, from half a second up to about half a minute of polls. A pad that is unplugged
// is forgotten, so plugging it in again starts afresh.

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>

namespace ksn {

class PadBackoff {
 public:
  static constexpr std::uint64_t first_wait = 30;  // polls
  static constexpr std::uint64_t longest_wait = 1920;

  // Whether the pad may be tried at this poll.
  bool may_try(std::uint32_t id, std::uint64_t poll) const {
    const auto found = waits_.find(id);
    return found == waits_.end() || poll >= found->second.next_try;
  }

  void failed(std::uint32_t id, std::uint64_t poll) {
    const auto [found, first] = waits_.try_emplace(id, Wait{0, first_wait});
    if (!first) found->second.wait = std::min(found->second.wait * 2, longest_wait);
    found->second.next_try = poll + found->second.wait;
  }

  void opened(std::uint32_t id) { waits_.erase(id); }

  // Drops every pad that is no longer connected.
  void keep_only(std::span<const std::uint32_t> connected) {
    std::erase_if(waits_, [&](const auto& entry) {
      return std::find(connected.begin(), connected.end(), entry.first) == connected.end();
    });
  }

  bool empty() const { return waits_.empty(); }

 private:
  struct Wait {
    std::uint64_t next_try;
    std::uint64_t wait;
  };
  std::map<std::uint32_t, Wait> waits_;
};

}  // namespace ksn
