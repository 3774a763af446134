#pragma once
// Class sources: the compiled class records of the script image, of the scenario archive and of
// the program's script folders, parsed but not yet built into classes.
//
// The LZSS container ("KESTRIN.IMG" as stored), integers little-endian:
//   0  u32  size of the unpacked data
//   4  ...  groups of one flag byte and up to eight items, one per flag bit from the lowest;
//           bit 1: a literal byte; bit 0: two bytes b0 b1, ring offset b0 + (b1 >> 5) * 256,
//           length (b1 & 0x1F) + 3. The 2048-byte ring starts zeroed with its write index at 0x7DE.
// The unpacked image:
//   0        u32      total size (equals the unpacked size)
//   4        u32      N, the number of class records
//   8        4 x N    a table the loader does not read
//   8 + 4N   4 x N    offset of each class record from the start of the image
// A class record: "SCF" 0x1A, header flags (u8), version (u8, 4), name and superclass name
// (u16 length + bytes each), instance and second variables (u16 count, then index u8 + u16-length
// name each), instance and class methods (u16 count, then u16-length name, argc u16, u16-length
// code each), constants (u16 count, then a tag byte and its payload each).

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/bytes.hpp"
#include "data/cpk.hpp"
#include "vm/bytes_map.hpp"

namespace ksn {

struct VarName {
  std::int32_t index = 0;
  Bytes name;
};

struct MethodRecord {
  Bytes name;
  std::int32_t argc = 0;
  Bytes code;
};

// Tags: 0 nil, 1 i32, 2 false, 3 f32, 4 true, 5 string, 6 class name, 7 symbol, 8 list.
struct ClassConstant {
  std::uint8_t tag = 0;
  std::int32_t int_value = 0;
  float float_value = 0.0f;
  Bytes text;
  std::vector<ClassConstant> elements;
};

struct ClassSource {
  std::uint8_t header_flags = 0;
  Bytes name;
  Bytes super_name;  // empty for a root class
  std::vector<VarName> ivar_names;
  std::vector<VarName> second_var_names;
  std::vector<MethodRecord> instance_method_records;
  std::vector<MethodRecord> class_method_records;
  std::vector<ClassConstant> constants;
};

using SourceTable = BytesMap<std::shared_ptr<ClassSource>>;

// Lists inside list constants nest at most this deep; deeper ones fail to parse, so neither the
// parser nor the conversion into values can recurse without bound.
inline constexpr int max_constant_depth = 32;

// The whole file; throws "cannot open <path>" when it cannot be opened.
Bytes load_whole_file(const std::string& path);

// Unpacks the LZSS container. Throws "read past the end" when the size field is missing, when the
// packed stream ends before that size is produced, and, before anything is allocated, for a size
// larger than the stream could ever produce.
Bytes lzss_unpack(std::string_view packed);

// What parsing a script image may hold, in bytes, for an image stored in stored_size bytes (packed,
// or as it is). A packed byte unpacks to at most 17 and a one-byte constant parses into an object
// of some 70 bytes, so a file of a megabyte could otherwise take more than a gigabyte; with the
// packed file and the unpacked image beside it, a load stays under 64 MiB + 100 times the file's
// size, and the game's image, a few megabytes of code and text, far below that.
constexpr std::uint64_t script_image_budget(std::uint64_t stored_size) {
  return (std::uint64_t{32} << 20) + 64 * stored_size;
}

// The class records of an unpacked image, in record order. Records named by several offsets are
// parsed once and shared; records that together would span more bytes than the image holds fail
// with "class records overlap", and an image whose records would take more than budget bytes
// fails with "script image holds more than its size allows" before that much is allocated.
std::vector<std::shared_ptr<ClassSource>> parse_script_image(std::string_view image, std::uint64_t budget);
// Within the budget of an image stored unpacked.
std::vector<std::shared_ptr<ClassSource>> parse_script_image(std::string_view image);

// The first four bytes of every class record.
inline constexpr std::string_view class_record_magic{"SCF\x1A", 4};

// False (position unchanged) when the bytes at position are not a version-4 class record; true with
// the position past the record. Throws "read past the end" or "unknown constant tag" on a record
// that begins correctly and is damaged later; out is then partly filled.
bool parse_class_record(std::string_view bytes, std::uint64_t& position, ClassSource& out);
// The same within budget_left bytes, lowered by what the record takes; a record that would take
// more fails with "class records hold more than their size allows" before that much is allocated.
bool parse_class_record(std::string_view bytes, std::uint64_t& position, ClassSource& out,
                        std::uint64_t& budget_left);

ClassConstant read_class_constant(std::string_view bytes, std::uint64_t& position, int depth = 0);

// Steps of VM::load_sources, each on its own so that the rules can be tested without a game
// folder. Image and folder classes replace earlier entries; archive classes only fill gaps.
void add_image_sources(std::string_view packed_image, SourceTable& sources, std::set<Bytes>& game_classes);
// Rows that name one range of the archive alike read it once; rows whose distinct ranges together
// span more than the archive fail with "class records overlap" before any is parsed.
void add_archive_sources(const CpkIndex& index, std::string_view archive, SourceTable& sources);
// Every ".scf" file directly inside folder. game_classes is null for the overlay folder, whose
// classes are also reported on the standard error stream.
void add_folder_sources(const std::string& folder, SourceTable& sources, std::set<Bytes>* game_classes);

// The program's own script folder as the game host sets it before the VM is built.
extern std::string port_script_folder;

}  // namespace ksn
