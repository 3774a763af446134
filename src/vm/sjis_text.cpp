// A long String's table of character starts hangs on the String itself, tagged with the version of
// the text it was made from: every change of a String bumps its version, so a table is never used
// for bytes it was not made from, and a hit costs two comparisons instead of one of the bytes. The
// size is checked as well, as a second guard. A text without lead bytes (most script strings are
// ASCII) needs no starts at all. Short texts are simply walked.

#include "vm/sjis_text.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ksn {

namespace {

// Shorter texts are walked on each access: up to four eight-byte steps, about what a look at the
// table costs. Longer ones make the table on their first access, so that a loop over a text of a
// few hundred characters does not walk it again at every index.
constexpr std::size_t index_min_size = 32;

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

const SjisIndex& index_of(StrObj& s) {
  SjisIndex* index = s.index.get();
  if (index && index->version == s.version && index->size == s.text.size()) return *index;
  if (!index) {
    s.index = std::make_shared<SjisIndex>();
    index = s.index.get();
  }
  const std::string_view text = s.text;
  index->version = s.version;
  index->size = text.size();
  index->starts.clear();
  index->single_bytes = first_lead(text, text.size()) == text.size();
  if (!index->single_bytes) {
    index->starts.reserve(text.size());
    for_each_sjis_char(text, [&](const SjisChar& c) { index->starts.push_back(static_cast<std::uint32_t>(c.offset)); });
    index->starts.shrink_to_fit();
  }
  return *index;
}

}  // namespace

std::optional<SjisChar> sjis_char_at(std::string_view text, std::int64_t index) {
  // There are never more characters than bytes.
  if (index < 0 || static_cast<std::uint64_t>(index) >= text.size()) return std::nullopt;
  const auto wanted = static_cast<std::size_t>(index);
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
  const std::size_t offset = first_lead(text, text.size());
  std::int64_t count = static_cast<std::int64_t>(offset);
  for_each_sjis_char(text.substr(offset), [&](const SjisChar&) { ++count; });
  return count;
}

std::optional<SjisChar> string_char_at(StrObj& s, std::int64_t index) {
  const std::string_view text = s.text;
  if (text.size() < index_min_size) return sjis_char_at(text, index);
  if (index < 0 || static_cast<std::uint64_t>(index) >= text.size()) return std::nullopt;
  const auto wanted = static_cast<std::size_t>(index);
  const SjisIndex& table = index_of(s);
  if (table.single_bytes) return sjis_char_at_offset(text, wanted);
  if (wanted >= table.starts.size()) return std::nullopt;
  return sjis_char_at_offset(text, table.starts[wanted]);
}

std::int64_t string_length(StrObj& s) {
  if (s.text.size() < index_min_size) return sjis_length(s.text);
  const SjisIndex& table = index_of(s);
  return static_cast<std::int64_t>(table.single_bytes ? s.text.size() : table.starts.size());
}

}  // namespace ksn
