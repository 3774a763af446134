// Two things keep indexing cheap. A text whose bytes before the index hold no lead byte has one
// character per byte there, so the answer is read in place (the common case: most script strings
// are ASCII). Otherwise a long text's table of character starts comes from a small cache keyed on
// the text's bytes themselves: strings are mutable and anyone may rewrite them, so a cache keyed on
// the object could answer for bytes that are gone, while one keyed on the bytes can only be right.
// Checking a hit costs one comparison of the bytes, far less than splitting them again.

#include "vm/sjis_text.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ksn {

namespace {

// Shorter texts are walked on each access; longer ones are not cached, to bound the cache's memory.
constexpr std::size_t cache_min_size = 256;
constexpr std::size_t cache_max_size = std::size_t{1} << 20;

struct SplitText {
  std::string bytes;
  std::vector<std::uint32_t> starts;  // byte offset of each character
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
    split->starts.reserve(text.size());
    for_each_sjis_char(text, [&](const SjisChar& c) { split->starts.push_back(static_cast<std::uint32_t>(c.offset)); });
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

// The first offset below limit that holds a lead byte, or limit.
std::size_t first_lead(std::string_view text, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    if (is_sjis_lead(static_cast<unsigned char>(text[i]))) return i;
  }
  return limit;
}

bool cacheable(std::string_view text) { return text.size() >= cache_min_size && text.size() <= cache_max_size; }

}  // namespace

std::optional<SjisChar> sjis_char_at(std::string_view text, std::int64_t index) {
  // There are never more characters than bytes.
  if (index < 0 || static_cast<std::uint64_t>(index) >= text.size()) return std::nullopt;
  const auto wanted = static_cast<std::size_t>(index);
  std::size_t offset = first_lead(text, wanted);
  if (offset == wanted) return sjis_char_at_offset(text, offset);

  if (cacheable(text)) {
    const auto split = split_cache().get(text);
    if (wanted >= split->starts.size()) return std::nullopt;
    return sjis_char_at_offset(text, split->starts[wanted]);
  }
  // Characters before the first lead byte are single bytes: offset of them precede it.
  for (std::size_t count = offset; offset < text.size(); ++count) {
    const SjisChar c = sjis_char_at_offset(text, offset);
    if (count == wanted) return c;
    offset += c.size;
  }
  return std::nullopt;
}

std::int64_t sjis_length(std::string_view text) {
  const std::size_t offset = first_lead(text, text.size());
  if (offset == text.size()) return static_cast<std::int64_t>(text.size());
  if (cacheable(text)) return static_cast<std::int64_t>(split_cache().get(text)->starts.size());
  std::int64_t count = static_cast<std::int64_t>(offset);
  for_each_sjis_char(text.substr(offset), [&](const SjisChar&) { ++count; });
  return count;
}

}  // namespace ksn
