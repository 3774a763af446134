// A long text's table of character starts comes from a small cache keyed on the text's bytes
// themselves: strings are mutable and anyone may rewrite them, so a cache keyed on the object could
// answer for bytes that are gone, while one keyed on the bytes can only be right. Checking a hit
// costs one comparison of the bytes, far less than splitting them again, and less than walking to
// the index. A text without lead bytes (most script strings are ASCII) needs no table at all.
// Short texts are simply walked.

#include "vm/sjis_text.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ksn {

namespace {

// Shorter texts are walked on each access; longer ones are not cached, to bound the cache's memory.
constexpr std::size_t cache_min_size = 256;
constexpr std::size_t cache_max_size = std::size_t{1} << 20;

// The first offset below limit that holds a lead byte, or limit. Lead bytes all have the high bit
// set, so eight bytes without one are skipped at once.
std::size_t first_lead(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  while (i < limit) {
    if (i + 8 <= limit) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (is_sjis_lead(static_cast<unsigned char>(text[i]))) return i;
    ++i;
  }
  return limit;
}

struct SplitText {
  std::string bytes;
  bool single_bytes = false;          // no lead byte: character k is byte k
  std::vector<std::uint32_t> starts;  // otherwise the byte offset of each character
  std::size_t count() const { return single_bytes ? bytes.size() : starts.size(); }
};

// A few texts at once, so that a loop comparing two strings or copying one into another hits too.
class SplitCache {
 public:
  std::shared_ptr<const SplitText> get(std::string_view text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& slot : slots_) {
      if (slot && slot->bytes == text) return slot;
    }
    auto split = std::make_shared<SplitText>();
    split->bytes = std::string(text);
    split->single_bytes = first_lead(text, text.size()) == text.size();
    if (!split->single_bytes) {
      split->starts.reserve(text.size());
      for_each_sjis_char(text,
                         [&](const SjisChar& c) { split->starts.push_back(static_cast<std::uint32_t>(c.offset)); });
    }
    slots_[next_] = split;
    next_ = (next_ + 1) % slots_.size();
    return split;
  }

 private:
  std::mutex mutex_;  // the natives run on the game host thread, but tests may run machines elsewhere
  std::array<std::shared_ptr<const SplitText>, 4> slots_;
  std::size_t next_ = 0;
};

SplitCache& split_cache() {
  static SplitCache cache;
  return cache;
}

bool cacheable(std::string_view text) { return text.size() >= cache_min_size && text.size() <= cache_max_size; }

}  // namespace

std::optional<SjisChar> sjis_char_at(std::string_view text, std::int64_t index) {
  // There are never more characters than bytes.
  if (index < 0 || static_cast<std::uint64_t>(index) >= text.size()) return std::nullopt;
  const auto wanted = static_cast<std::size_t>(index);
  if (cacheable(text)) {
    const auto split = split_cache().get(text);
    if (split->single_bytes) return sjis_char_at_offset(text, wanted);
    if (wanted >= split->starts.size()) return std::nullopt;
    return sjis_char_at_offset(text, split->starts[wanted]);
  }
  // Characters before the first lead byte are single bytes: offset of them precede it.
  std::size_t offset = first_lead(text, wanted);
  for (std::size_t count = offset; offset < text.size(); ++count) {
    const SjisChar c = sjis_char_at_offset(text, offset);
    if (count == wanted) return c;
    offset += c.size;
  }
  return std::nullopt;
}

std::int64_t sjis_length(std::string_view text) {
  if (cacheable(text)) return static_cast<std::int64_t>(split_cache().get(text)->count());
  const std::size_t offset = first_lead(text, text.size());
  std::int64_t count = static_cast<std::int64_t>(offset);
  for_each_sjis_char(text.substr(offset), [&](const SjisChar&) { ++count; });
  return count;
}

}  // namespace ksn
