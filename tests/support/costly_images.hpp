#pragma once
// Script images as expensive to parse as the format allows: long runs of one byte, which the
// packing stores at its full ratio (34 bytes in every two-byte reference), laid out as the smallest
// items a class record has. Built in memory from the format's description, for the budget's tests
// and benchmark; header-only, so that a benchmark needs no test library.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"

namespace ksn::test {

inline void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// The LZSS container of data, every run of a byte that repeats the one before it packed as
// references of 34 bytes to the byte just behind the write position (each reads back what it has
// just written), everything else as literals.
inline Bytes lzss_pack_runs(std::string_view data) {
  constexpr std::size_t ring = 2048;
  constexpr std::size_t ring_start = 0x7DE;
  Bytes out;
  out.reserve(16 + data.size() / 8);
  put_le32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t flag_at = 0;
  int items = 8;
  for (std::size_t p = 0; p < data.size();) {
    if (items == 8) {
      flag_at = out.size();
      out.push_back('\0');
      items = 0;
    }
    std::size_t run = 0;
    while (p > 0 && run < 34 && p + run < data.size() && data[p + run] == data[p - 1]) ++run;
    if (run >= 3) {
      const std::size_t offset = (ring_start + p - 1) % ring;
      out.push_back(static_cast<char>(offset & 0xFF));
      out.push_back(static_cast<char>(((offset >> 8) << 5) | (run - 3)));
      p += run;
    } else {
      out[flag_at] = static_cast<char>(out[flag_at] | (1 << items));
      out.push_back(data[p++]);
    }
    ++items;
  }
  return out;
}

// The start of a version-4 class record named name, with no superclass.
inline Bytes record_head(std::string_view name) {
  Bytes r("SCF\x1A", 4);
  r.push_back('\0');  // header flags
  r.push_back('\x04');
  put_le16(r, static_cast<std::uint32_t>(name.size()));
  r.append(name);
  put_le16(r, 0);  // superclass name
  return r;
}

// A record whose body after its name is many items of one kind, every byte of them zero.
struct ImageShape {
  const char* what;
  Bytes (*record)();
  bool within_budget;  // a packed megabyte of it parses within the budget of its size
};

inline Bytes nil_constants_record() {
  // One constant: a list of 65535 nils, each a single byte.
  Bytes r = record_head("Nils");
  for (int list = 0; list < 4; ++list) put_le16(r, 0);  // no variables, no methods
  put_le16(r, 1);
  r.push_back('\x08');
  put_le16(r, 0xFFFF);
  r.append(0xFFFF, '\0');
  return r;
}

inline Bytes empty_methods_record() {
  // 65535 instance and as many class methods of no name, no arguments and no code: six bytes each.
  Bytes r = record_head("Methods");
  put_le16(r, 0);
  put_le16(r, 0);
  for (int list = 0; list < 2; ++list) {
    put_le16(r, 0xFFFF);
    r.append(std::size_t{6} * 0xFFFF, '\0');
  }
  put_le16(r, 0);
  return r;
}

inline Bytes unnamed_variables_record() {
  // 65535 instance and as many second variables of index 0 and no name: three bytes each.
  Bytes r = record_head("Variables");
  for (int list = 0; list < 2; ++list) {
    put_le16(r, 0xFFFF);
    r.append(std::size_t{3} * 0xFFFF, '\0');
  }
  for (int list = 0; list < 3; ++list) put_le16(r, 0);
  return r;
}

inline Bytes long_strings_record() {
  // What the game's image is made of, code and text, at the same ratio: strings of 65535 bytes.
  Bytes r = record_head("Strings");
  for (int list = 0; list < 4; ++list) put_le16(r, 0);
  put_le16(r, 16);
  for (int i = 0; i < 16; ++i) {
    r.push_back('\x05');
    put_le16(r, 0xFFFF);
    r.append(0xFFFF, '\0');
  }
  return r;
}

inline const ImageShape image_shapes[] = {
    {"one-byte constants", nil_constants_record, false},
    {"empty methods", empty_methods_record, false},
    {"unnamed variables", unnamed_variables_record, false},
    {"long strings", long_strings_record, true},
};

// An unpacked image of as many copies of the shape's record as make its packed form about
// packed_size bytes; each copy has an offset of its own.
inline Bytes costly_image(const ImageShape& shape, std::uint64_t packed_size) {
  const Bytes record = shape.record();
  const std::uint64_t packed_record = lzss_pack_runs(record).size();
  const auto count = static_cast<std::uint32_t>(packed_size / packed_record + 1);
  Bytes image;
  image.reserve(8 + std::size_t{8} * count + record.size() * count);
  const std::uint64_t records_at = 8 + std::uint64_t{8} * count;
  put_le32(image, static_cast<std::uint32_t>(records_at + record.size() * count));
  put_le32(image, count);
  image.append(std::size_t{4} * count, '\0');
  for (std::uint32_t i = 0; i < count; ++i) put_le32(image, static_cast<std::uint32_t>(records_at + record.size() * i));
  for (std::uint32_t i = 0; i < count; ++i) image += record;
  return image;
}

}  // namespace ksn::test
