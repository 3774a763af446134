/*
 * Collects single bytes by address and turns them into a two-segment ELF, so that tables can be
 * filled in any order before the file exists. Table writers compute an address in the first
 * build's layout and pass it through moved(), which shifts it when second_ is set; strings and
 * list contents go to the address exactly as given. build() then drops each byte into the code or
 * data segment and hands both to build_elf32. sysgraph_file stands apart and makes a texture file
 * with an offset table in front.
 */
#include "support/exe_tables_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/elf_writer.hpp"

namespace ksn::test {

namespace {

constexpr std::uint32_t code_size_second = 823892;
constexpr std::uint32_t data_size_second = 88860;
constexpr std::uint32_t data_memory_second = 2089832;

}  // namespace

// Ranges include their start and exclude their end, so in the second build 0x810AC0B2 becomes
// 0x810AC2E2. The two ranges shifted by 4 meet at texture_table_address, which keeps the character
// entries and the 337 texture slots adjacent.
std::uint32_t TableExecutable::moved(std::uint32_t address) const {
  if (!second_) return address;
  if (address >= 0x810AC0B2 && address < 0x810B0EE4) return address + 560;
  if (address >= texture_table_address && address < texture_table_address + 4 * 337) return address + 4;
  if (address >= character_entries_address && address < texture_table_address) return address + 4;
  return address;
}

void TableExecutable::put_raw_u32(std::uint32_t address, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_[address + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Only the place is shifted, never the value: a pointer stored here must already be right for the
// build in use. The shift is taken once for the first byte, so the four bytes stay together.
void TableExecutable::put_u32(std::uint32_t address, std::uint32_t value) { put_raw_u32(moved(address), value); }

void TableExecutable::put_u16(std::uint32_t address, std::uint16_t value) {
  const std::uint32_t at = moved(address);
  bytes_[at] = static_cast<char>(value & 0xFF);
  bytes_[at + 1] = static_cast<char>(value >> 8);
}

// The address is not shifted, so a pointer to the text can hold the same number in both builds.
// The text takes one byte more than its length.
void TableExecutable::put_string(std::uint32_t address, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) bytes_[address + static_cast<std::uint32_t>(i)] = text[i];
  bytes_[address + static_cast<std::uint32_t>(text.size())] = '\0';
}

// The slot in the table moves with the build but the list does not, so the stored pointer and the
// raw writes agree. No end marker is added; entries must contain one if the reader needs it.
void TableExecutable::texture_list(std::uint32_t index, std::uint32_t list_address,
                                   const std::vector<std::uint32_t>& entries) {
  put_u32(texture_table_address + 4 * index, list_address);
  for (std::size_t i = 0; i < entries.size(); ++i) put_raw_u32(list_address + 4 * static_cast<std::uint32_t>(i), entries[i]);
}

// Fills the first word of an eight-byte record and leaves the second as it is.
void TableExecutable::texture_record(std::uint32_t k, std::uint32_t texture) {
  put_u32(texture_records_address + 8 * k, texture);
}

// The first word of the 16-byte record is not written: for texture 3 the width goes to offset 52,
// the height to 56 and the stride to 60.
void TableExecutable::texture_size(std::uint32_t texture, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t stride) {
  const std::uint32_t at = texture_sizes_address + 16 * texture;
  put_u32(at + 4, width);
  put_u32(at + 8, height);
  put_u32(at + 12, stride);
}

void TableExecutable::character_row(std::uint32_t character, std::uint16_t row) {
  put_u16(character_table_address + 2 * character, row);
}

// A row of 2112 bytes is 22 expressions of 96 bytes, each 12 costumes of 8. Row 1, expression 2,
// costume 3 gives 2112 + 192 + 24 = 2328, with the face four bytes on. Nothing checks the indices,
// so costume 12 would land in the next expression.
void TableExecutable::character_entry(std::uint32_t row, std::uint32_t expression, std::uint32_t costume,
                                      std::uint32_t body_address, std::uint32_t face_address) {
  const std::uint32_t at = character_entries_address + row * 2112 + expression * 96 + costume * 8;
  put_u32(at, body_address);
  put_u32(at + 4, face_address);
}

Bytes TableExecutable::build() const {
  // The first build's sizes differ a little, so that it is not taken for the second.
  ElfSegment code;
  code.vaddr = code_start;
  code.data = Bytes(second_ ? code_size_second : code_size_second + 16, '\0');
  ElfSegment data;
  data.vaddr = data_start;
  data.data = Bytes(data_size_second + (second_ ? 0 : 16), '\0');
  // The memory size exceeds the file size, and the part beyond has no bytes in the file, so a
  // write to an address there ends in the throw below.
  if (second_) data.mem_size = data_memory_second;
  for (const auto& [address, byte] : bytes_) {
    // Comparing with the start first keeps the unsigned subtraction from wrapping.
    if (address >= code_start && address - code_start < code.data.size()) {
      code.data[address - code_start] = byte;
    } else if (address >= data_start && address - data_start < data.data.size()) {
      data.data[address - data_start] = byte;
    } else {
      throw std::logic_error("table fixture: address outside both segments");
    }
  }
  return build_elf32({code, data});
}

// Textures numbered 0 and 2 need a table of three offsets, 12 bytes. The first starts at 12; with
// stride 8 and height 4 it takes 1024 + 32 bytes, so the second starts at 1068. Number 1 keeps
// offset 0. If a number occurs twice, its slot points to the later one.
Bytes sysgraph_file(const std::vector<SysgraphTexture>& textures) {
  std::uint32_t last = 0;
  for (const SysgraphTexture& t : textures) last = std::max(last, t.number);
  Bytes file(4 * (static_cast<std::size_t>(last) + 1), '\0');
  for (const SysgraphTexture& t : textures) {
    const auto offset = static_cast<std::uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) file[4 * t.number + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    Bytes palette(1024, '\0');
    // Missing colours stay zero, and those past 256 are ignored.
    for (std::size_t i = 0; i < t.palette.size() && i < 256; ++i) {
      palette[4 * i] = static_cast<char>(t.palette[i].r);
      palette[4 * i + 1] = static_cast<char>(t.palette[i].g);
      palette[4 * i + 2] = static_cast<char>(t.palette[i].b);
      palette[4 * i + 3] = static_cast<char>(t.palette[i].a);
    }
    file += palette;
    Bytes rows = t.indices;
    // Pads short index data with zeros and cuts long data, so that the next texture begins exactly
    // after stride times height bytes.
    rows.resize(static_cast<std::size_t>(t.stride) * t.height, '\0');
    file += rows;
  }
  return file;
}

}  // namespace ksn::test
