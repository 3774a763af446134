/*
 * Serializes assembled classes to bytes: single class records, an image that joins records behind
 * a table of offsets, and the LZSS-packed form of that image. The put helpers append to one
 * growing buffer, with numbers little-endian and with texts and lists led by a 16-bit count. A
 * record has no inner offsets, so the order of the calls is the format.
 */
#include "scriptasm/script_writer.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "data/check.hpp"

namespace ksn {

namespace {

void put8(Bytes& out, unsigned v) { out.push_back(static_cast<char>(v & 0xFF)); }
void put16(Bytes& out, unsigned v) {
  put8(out, v);
  put8(out, v >> 8);
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void put_count(Bytes& out, std::size_t n, std::string_view what) {
  // put16 keeps only the low 16 bits, so a length of 65536 would be stored as 0; it is refused
  // instead.
  check(n <= 0xFFFF, std::string(what) + " too long for a class record");
  put16(out, static_cast<unsigned>(n));
}

void put_text(Bytes& out, std::string_view text, std::string_view what) {
  put_count(out, text.size(), what);
  out.append(text);
}

void put_vars(Bytes& out, const std::vector<AsmVar>& vars) {
  put_count(out, vars.size(), "variable list");
  for (const AsmVar& v : vars) {
    put8(out, v.index);
    put_text(out, v.name, "variable name");
  }
}

void put_methods(Bytes& out, const std::vector<AsmMethod>& methods) {
  put_count(out, methods.size(), "method list");
  for (const AsmMethod& m : methods) {
    put_text(out, m.name, "method name");
    put16(out, m.argc);
    put_text(out, m.code, "method code");
  }
}

void put_constant(Bytes& out, const AsmConstant& c) {
  put8(out, c.tag);
  switch (c.tag) {
    case 1:
      put32(out, static_cast<std::uint32_t>(c.int_value));
      break;
    case 3:
      put32(out, std::bit_cast<std::uint32_t>(c.float_value));
      break;
    case 5:
    case 6:
    case 7:
      put_text(out, c.text, "constant text");
      break;
    case 8:
      put_count(out, c.elements.size(), "list constant");
      for (const AsmConstant& e : c.elements) put_constant(out, e);
      break;
    // Constants such as nil, false and true are complete with the tag byte alone.
    default:
      break;
  }
}

}  // namespace

bool operator==(const AsmConstant& x, const AsmConstant& y) {
  return x.tag == y.tag && x.int_value == y.int_value &&
         std::bit_cast<std::uint32_t>(x.float_value) == std::bit_cast<std::uint32_t>(y.float_value) &&
         x.text == y.text && x.elements == y.elements;
}

Bytes write_class_record(const AsmClass& cls) {
  Bytes out("SCF\x1A", 4);
  put8(out, cls.flags);
  put8(out, cls.version);
  put_text(out, cls.name, "class name");
  put_text(out, cls.super_name, "superclass name");
  put_vars(out, cls.ivars);
  put_vars(out, cls.cvars);
  put_methods(out, cls.instance_methods);
  put_methods(out, cls.class_methods);
  put_count(out, cls.constants.size(), "constant table");
  for (const AsmConstant& c : cls.constants) put_constant(out, c);
  return out;
}

Bytes write_script_image(const std::vector<Bytes>& records) {
  const std::uint64_t n = records.size();
  // Each record takes two words, a zero and an offset. Records of 10 and 20 bytes give a total of
  // 8 + 16 + 30 = 54 and offsets 24 and 34, counted from the start of the image.
  std::uint64_t total = 8 + 8 * n;
  for (const Bytes& r : records) total += r.size();
  // No offset exceeds the total, so this one check covers the 32-bit casts below.
  check(total <= 0xFFFFFFFFu, "script image larger than 4 GB");

  Bytes out;
  out.reserve(total);
  put32(out, static_cast<std::uint32_t>(total));
  put32(out, static_cast<std::uint32_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) put32(out, 0);
  std::uint64_t at = 8 + 8 * n;
  for (const Bytes& r : records) {
    put32(out, static_cast<std::uint32_t>(at));
    at += r.size();
  }
  for (const Bytes& r : records) out += r;
  return out;
}

// Takes the longest match found at each position, else a literal. "aaaaaa" packs to the size 6,
// flag byte 0x01, the literal a, and a match of length 5 stored as 0xDE 0xE2.
Bytes lzss_pack(std::string_view data) {
  constexpr std::size_t window = 2048;
  constexpr std::size_t min_match = 3;
  // Five bits hold the length minus 3, so 31 + 3 = 34 is the longest match; the other 11 bits of
  // the two bytes address the 2048 positions.
  constexpr std::size_t max_match = 34;
  constexpr unsigned ring_start = 0x7DE;
  constexpr int chain_limit = 48;
  constexpr std::size_t hash_size = 1 << 15;

  check(data.size() <= 0xFFFFFFFFu, "data larger than 4 GB");
  Bytes out;
  // Sized for the worst case, all literals: the size word, the data and a flag byte for every
  // eight items begun.
  out.reserve(4 + data.size() + data.size() / 8 + 1);
  put32(out, static_cast<std::uint32_t>(data.size()));

  // Hash chains over three-byte prefixes: head holds the newest position of each hash, prev links
  // each position to the previous one with the same hash (positions within the window only).
  std::vector<std::int64_t> head(hash_size, -1);
  std::vector<std::int64_t> prev(window, -1);
  auto hash_at = [&](std::size_t p) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
    return ((b(p) << 10) ^ (b(p + 1) << 5) ^ b(p + 2)) & (hash_size - 1);
  };
  auto insert = [&](std::size_t p) {
    // The last two positions have no three-byte prefix to hash.
    if (p + min_match > data.size()) return;
    const auto h = hash_at(p);
    prev[p % window] = head[h];
    head[h] = static_cast<std::int64_t>(p);
  };

  std::size_t flag_at = 0;
  // Starting at 8, a full group, makes the first item open a flag byte.
  int items = 8;
  auto begin_item = [&](bool literal) {
    if (items == 8) {
      flag_at = out.size();
      out.push_back('\0');
      items = 0;
    }
    // Bits fill from the lowest up; a set bit marks a literal, a clear one a match.
    if (literal) out[flag_at] = static_cast<char>(out[flag_at] | (1 << items));
    ++items;
  };

  std::size_t p = 0;
  while (p < data.size()) {
    std::size_t best_len = 0;
    std::size_t best_pos = 0;
    if (p + min_match <= data.size()) {
      const std::size_t limit = std::min(max_match, data.size() - p);
      std::int64_t candidate = head[hash_at(p)];
      for (int steps = 0; candidate >= 0 && steps < chain_limit; ++steps) {
        const auto q = static_cast<std::size_t>(candidate);
        // Chains run from newest to oldest, so once one candidate is too far back the rest are
        // too.
        if (p - q > window) break;
        // The comparison may run past p into the bytes being encoded, so a match can overlap
        // itself and one byte can seed a long run.
        std::size_t len = 0;
        while (len < limit && data[q + len] == data[p + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_pos = q;
          if (len == limit) break;
        }
        const std::int64_t next = prev[q % window];
        // A link has to lead to an older position, which also guarantees that the walk ends.
        if (next >= candidate) break;
        candidate = next;
      }
    }
    if (best_len >= min_match) {
      begin_item(false);
      // Input offset 0 sits at ring position 0x7DE, and offset 34 wraps round to 0.
      const unsigned ring = (ring_start + static_cast<unsigned>(best_pos)) & (window - 1);
      put8(out, ring & 0xFF);
      put8(out, ((ring >> 8) << 5) | static_cast<unsigned>(best_len - min_match));
      // Positions covered by the match are entered too, so later matches can start inside it.
      for (std::size_t k = 0; k < best_len; ++k) insert(p + k);
      p += best_len;
    } else {
      begin_item(true);
      out.push_back(data[p]);
      insert(p);
      ++p;
    }
  }
  return out;
}

Bytes write_packed_image(const std::vector<Bytes>& records) { return lzss_pack(write_script_image(records)); }

std::vector<ArchiveEntry> scenario_archive_entries(const std::vector<AsmClass>& classes, std::string_view dir) {
  std::vector<ArchiveEntry> entries;
  for (const AsmClass& c : classes) entries.push_back(ArchiveEntry{Bytes(dir), c.name + ".scf", write_class_record(c)});
  return entries;
}

}  // namespace ksn
