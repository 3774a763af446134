#pragma once
// The game's memory card as files in the save folder: the system data, the slot list ("heads") and
// twenty slot bodies, each in its own save container (save_file.hpp). The script side hands over
// plain bytes; these operations answer the result codes the scripts expect:
//    0  done
//   -1  no file
//   -2  an invalid file (or, on the script side, an array too short for the payload)
//   -3  a failed write
//   -4  a bad argument
// Nothing here throws for an outside reason; every failure is one of these codes.

#include <cstdint>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

inline constexpr int slot_count = 20;

// folder joined with "vita_" + name, as narrow text.
std::string save_file_path(std::string_view folder, std::string_view name);

// "slot%02d.body" for slots 0 to 19.
std::string slot_body_name(std::int64_t slot);

bool is_valid_slot(std::int64_t slot);

// KSN_CARD_STATUS's leading decimal integer when the variable is set (0 when its text has none);
// else 2 when any entry named vita_system.bin is in the folder, 6 when none is or the folder
// cannot be examined.
int card_status(std::string_view folder);

// 0 written, -3 the write failed (the old file stays as it was).
int save_system_data(std::string_view folder, std::string_view payload);

// 0 with payload filled, -1 no file, -2 an invalid file; payload is untouched unless 0.
int load_system_data(std::string_view folder, Bytes& payload);
int load_slot_heads(std::string_view folder, Bytes& payload);
// As above, and -4 for a slot outside 0 to 19.
int load_slot(std::string_view folder, std::int64_t slot, Bytes& payload);

// Writes the slot's body, then the slot list. 0 when both are in place; -4 for a slot outside 0
// to 19 (no file touched); -3 when a write failed. The slot list describes the bodies, so the two
// must not disagree after a failure: when the body cannot be written nothing changes, and when the
// slot list cannot be written the slot's previous body is put back (or the new one removed when
// the slot had none), as far as the folder still takes a write. A body that exists but cannot be read could not be put back, so it fails
// with -3 before anything is written.
int save_slot(std::string_view folder, std::string_view heads, std::string_view body, std::int64_t slot);

}  // namespace ksn
