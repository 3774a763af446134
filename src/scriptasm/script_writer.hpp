#pragma once
// Writes compiled script classes: class records, script images and their LZSS packing. Written from
// the format's description alone (it shares nothing with the loader), so that tests that pass the
// writer's output to the loader check one reading of the format against another.
//
// Class record, integers little-endian:
//   "SCF" 0x1A | flags u8 | version u8 = 4 | name: u16 length + bytes | superclass name: same
//   | instance variables: u16 count, then { index u8, u16-length name } | second list: same
//   | instance methods: u16 count, then { u16-length name, argc u16, u16-length code }
//   | class methods: same | constants: u16 count, then { tag u8, payload }
// Constant payloads: 1 i32; 3 f32; 5 string, 6 class name, 7 symbol: u16 length + bytes;
// 8 list: u16 count + that many constants; 0 nil, 2 false, 4 true: nothing.
// Script image: total size u32 | N u32 | N unused u32 | N record offsets u32 | records.
// LZSS: unpacked size u32, then groups of a flag byte (bit 1 literal, bit 0 reference, lowest bit
// first) and eight items; a reference is b0 b1 with ring position b0 + (b1 >> 5) * 256 and length
// (b1 & 31) + 3, over a 2048-byte ring that starts zeroed and is first written at 0x7DE.

#include <cstdint>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"

namespace ksn {

struct AsmConstant {
  std::uint8_t tag = 0;
  std::int32_t int_value = 0;
  float float_value = 0.0f;
  Bytes text;
  std::vector<AsmConstant> elements;

  friend bool operator==(const AsmConstant&, const AsmConstant&);
};

struct AsmVar {
  std::uint8_t index = 0;
  Bytes name;
};

struct AsmMethod {
  Bytes name;
  std::uint16_t argc = 0;
  Bytes code;
};

struct AsmClass {
  std::uint8_t flags = 0;
  std::uint8_t version = 4;
  Bytes name;
  Bytes super_name;
  std::vector<AsmVar> ivars;
  std::vector<AsmVar> cvars;  // the record's second variable list
  std::vector<AsmMethod> instance_methods;
  std::vector<AsmMethod> class_methods;
  std::vector<AsmConstant> constants;
};

// Throws std::runtime_error when a name, a table or a code block is too long for its 16-bit field.
Bytes write_class_record(const AsmClass& cls);
// The unpacked image holding the records in this order.
Bytes write_script_image(const std::vector<Bytes>& records);
// The LZSS container of data (greedy matching over the 2048-byte ring).
Bytes lzss_pack(std::string_view data);
// write_script_image, then lzss_pack: a "KESTRIN.IMG" as the game stores it.
Bytes write_packed_image(const std::vector<Bytes>& records);

// What a scenario archive holds for these classes: one entry per class, DirName dir and FileName
// "<class>.scf". The CPK writer of the tests turns the list into an archive.
struct ArchiveEntry {
  Bytes dir;
  Bytes name;
  Bytes data;
};
std::vector<ArchiveEntry> scenario_archive_entries(const std::vector<AsmClass>& classes, std::string_view dir = "script");

}  // namespace ksn
