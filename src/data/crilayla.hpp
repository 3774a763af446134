#pragma once
// CRILAYLA: the packed form of CPK entries (a backward LZ bit stream plus a raw 256-byte prefix).

#include <cstdint>
#include <optional>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

inline constexpr std::size_t crilayla_prefix_size = 256;
inline constexpr std::size_t crilayla_header_size = 16;

// Unpacks bytes that begin with "CRILAYLA"; anything else (or fewer than eight bytes) comes back
// unchanged. Throws std::runtime_error on a damaged stream; never reads or writes outside a buffer.
Bytes crilayla_decompress(std::string_view bytes);

// The size the packed bytes unpack to (256 + the header's count), or nothing when the bytes are not
// a complete CRILAYLA header.
std::optional<std::uint64_t> crilayla_unpacked_size(std::string_view bytes);

// The unpacker's inner loop: built for the x86-64 baseline, and with BMI2 where the processor has it.
enum class CrilaylaLoop { portable, bmi2 };

// The loop in use: BMI2 when the processor has it, unless set_crilayla_loop chose the other.
CrilaylaLoop crilayla_loop();

// For tests: uses the given loop from now on; false, changing nothing, when the processor lacks it.
bool set_crilayla_loop(CrilaylaLoop loop);

}  // namespace ksn
