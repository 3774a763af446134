/*
 * Turns save and load requests into container files in one folder and each outcome into a result
 * code. The format and its checks belong to write_save_file and read_save_file; what is decided
 * here is file naming, slot range, card status and keeping slot bodies in step with the slot list.
 * Only save_slot touches two files, so it alone has to undo a write.
 */
#include "data/memory_card.hpp"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "data/atomic_file.hpp"
#include "data/file_bytes.hpp"
#include "data/process.hpp"
#include "data/save_file.hpp"
#include "data/text_path.hpp"

namespace ksn {

namespace {

constexpr std::string_view system_name = "system.bin";
constexpr std::string_view heads_name = "heads.bin";

// atoi's reading without its overflow: blanks, a sign, then digits; a value beyond int saturates.
int leading_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamps to INT_MAX + 1 rather than INT_MAX so that "-2147483648" still comes out exact.
    // Clamping at each digit also keeps value * 10 within long long however many digits follow.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Reads into a local buffer because read_save_file leaves its output meaningful only after 0; the
// caller's payload is replaced on success alone.
int load(std::string_view folder, std::string_view name, SaveFileKind kind, Bytes& payload) {
  Bytes read;
  const int result = read_save_file(save_file_path(folder, name), kind, read);
  if (result == 0) payload = std::move(read);
  return result;
}

}  // namespace

std::string save_file_path(std::string_view folder, std::string_view name) {
  return text_from_path(path_from_text(folder) / path_from_text("vita_" + std::string(name)));
}

std::string slot_body_name(std::int64_t slot) {
  // Holds any 64-bit number (4 + 20 + 5 characters and the NUL), since the slot is not checked
  // here. Slot 7 gives "slot07.body".
  char name[32];
  std::snprintf(name, sizeof name, "slot%02lld.body", static_cast<long long>(slot));
  return name;
}

// The cast makes a negative slot huge (-1 becomes 2^64 - 1), so one comparison rejects both ends.
bool is_valid_slot(std::int64_t slot) { return static_cast<std::uint64_t>(slot) < slot_count; }

int card_status(std::string_view folder) {
  if (const std::optional<std::string> forced = env_value("KSN_CARD_STATUS")) return leading_integer(*forced);
  std::error_code error;
  // Links are not followed, so a link of that name counts even when its target is gone.
  const auto status = std::filesystem::symlink_status(path_from_text(save_file_path(folder, system_name)), error);
  return !error && std::filesystem::exists(status) ? 2 : 6;
}

int save_system_data(std::string_view folder, std::string_view payload) {
  return write_save_file(save_file_path(folder, system_name), SaveFileKind::system_data, payload) ? 0 : -3;
}

int load_system_data(std::string_view folder, Bytes& payload) {
  return load(folder, system_name, SaveFileKind::system_data, payload);
}

int load_slot_heads(std::string_view folder, Bytes& payload) {
  return load(folder, heads_name, SaveFileKind::slot_headers, payload);
}

int load_slot(std::string_view folder, std::int64_t slot, Bytes& payload) {
  if (!is_valid_slot(slot)) return -4;
  return load(folder, slot_body_name(slot), SaveFileKind::slot_body, payload);
}

int save_slot(std::string_view folder, std::string_view heads, std::string_view body, std::int64_t slot) {
  if (!is_valid_slot(slot)) return -4;
  const std::string body_path = save_file_path(folder, slot_body_name(slot));
  const std::filesystem::path body_file = path_from_text(body_path);

  // What the slot holds now, byte for byte, to put back if the slot list cannot follow.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(body_file, error);
  std::optional<Bytes> previous;
  // The type is tested before error because a missing file can set error too; that is just an
  // empty slot, and previous stays empty.
  if (status.type() != std::filesystem::file_type::not_found) {
    if (error) return -3;
    previous = read_whole_file(body_file);
    if (!previous) return -3;
  }

  if (!write_save_file(body_path, SaveFileKind::slot_body, body)) return -3;
  if (write_save_file(save_file_path(folder, heads_name), SaveFileKind::slot_headers, heads)) return 0;

  if (previous) {
    // previous is the whole old file, header included, so it goes back raw; write_save_file would
    // wrap it in a second header.
    write_file_atomically(body_file, *previous);
  } else {
    std::filesystem::remove(body_file, error);
  }
  return -3;
}

}  // namespace ksn
