#pragma once
// Executables holding the engine's tables, in the layout of either known build, and the
// system/sysgraph.tm2 file of interface textures.
//
// The image has the two loadable segments of the game: code from 0x81000000 and data from
// 0x810CA000. The second build is told by their sizes (823892 bytes of code; 88860 file bytes and
// 2089832 memory bytes of data); there the tables sit further on:
//   0x810AC0B2 .. 0x810B0EE4 (characters, texture records, engine rows, texture sizes): + 560
//   0x810DDF94 texture table, 0x810CA9CC character entries:                               + 4
// Every put_* address below is a first-build address; the writer moves it for the second build.
// Lists and names go where the caller says, unmoved (the tables point at them).
//
// sysgraph.tm2: one 32-bit little-endian offset per texture number from byte 0; at each offset a
// palette of 256 R, G, B, A entries, then height rows of stride index bytes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "support/picture_writer.hpp"

namespace ksn::test {

inline constexpr std::uint32_t code_start = 0x81000000;
inline constexpr std::uint32_t data_start = 0x810CA000;
inline constexpr std::uint32_t texture_table_address = 0x810DDF94;
inline constexpr std::uint32_t texture_records_address = 0x810AC158;
inline constexpr std::uint32_t texture_sizes_address = 0x810ADF44;
inline constexpr std::uint32_t character_table_address = 0x810AC0B2;
inline constexpr std::uint32_t character_entries_address = 0x810CA9CC;

class TableExecutable {
 public:
  explicit TableExecutable(bool second_build) : second_(second_build) {}

  // Where a first-build table address lies in this build.
  std::uint32_t moved(std::uint32_t address) const;

  void put_u32(std::uint32_t address, std::uint32_t value);  // moved
  void put_u16(std::uint32_t address, std::uint16_t value);  // moved
  void put_raw_u32(std::uint32_t address, std::uint32_t value);  // not moved
  void put_string(std::uint32_t address, std::string_view text);  // not moved, zero added

  // Address (in this build) of texture record k.
  std::uint32_t record(std::uint32_t k) const { return moved(texture_records_address) + 8 * k; }
  // Index's list at list_address (unmoved): the given entry addresses, one per sub.
  void texture_list(std::uint32_t index, std::uint32_t list_address, const std::vector<std::uint32_t>& entries);
  void texture_record(std::uint32_t k, std::uint32_t texture);
  void texture_size(std::uint32_t texture, std::uint32_t width, std::uint32_t height, std::uint32_t stride);
  void character_row(std::uint32_t character, std::uint16_t row);
  void character_entry(std::uint32_t row, std::uint32_t expression, std::uint32_t costume,
                       std::uint32_t body_address, std::uint32_t face_address);

  Bytes build() const;

 private:
  bool second_;
  std::map<std::uint32_t, char> bytes_;  // final address -> byte
};

struct SysgraphTexture {
  std::uint32_t number = 0;
  std::vector<Rgba> palette;  // up to 256, the rest zero
  std::uint32_t stride = 0;
  std::uint32_t height = 0;
  std::string indices;        // stride x height bytes (shorter: zero-filled)
};

Bytes sysgraph_file(const std::vector<SysgraphTexture>& textures);

}  // namespace ksn::test
