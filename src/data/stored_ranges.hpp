#pragma once
// The rule for every reader whose records name ranges of its own input (segment records, archive
// rows, waveform offsets): each stored byte is paid for once. A range that several records name
// alike is read once and shared by them, where the format lets records share; distinct ranges
// are counted, and once they together span more bytes than the input holds, some of them must
// overlap: the input is refused with the reader's "... overlap" text, or, where the reader's
// records fail one by one, the record that passes the bound is skipped unread. Real files lay their
// ranges side by side and stay far below the bound; a damaged or crafted one that names one range
// over and over would otherwise cost its reader the range's work once per record.

#include <cstdint>
#include <string_view>

#include "data/check.hpp"

namespace ksn {

class StoredRanges {
 public:
  explicit StoredRanges(std::uint64_t input_size) : left_(input_size) {}

  // Counts a distinct range of length bytes when it and the ranges counted so far still fit in
  // the input; false, counting nothing, when together they would span more.
  bool take(std::uint64_t length) {
    if (length > left_) return false;
    left_ -= length;
    return true;
  }
  // The same for a reader that refuses the whole input: throws overlap_message (the reader's
  // "... overlap" text) when the ranges would span more than the input.
  void add(std::uint64_t length, std::string_view overlap_message) { check(take(length), overlap_message); }

 private:
  std::uint64_t left_;
};

}  // namespace ksn
