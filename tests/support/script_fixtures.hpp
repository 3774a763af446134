#pragma once
// Script fixtures for tests: class records, script images and scenario archives made from the
// script assembler's text (see docs/scriptasm.md), so that a test states its classes readably.

#include <string_view>

#include "data/bytes.hpp"

namespace ksn::test {

// The class record of a text that holds exactly one class.
Bytes assemble_record(std::string_view text);
// A "KESTRIN.IMG" (LZSS-packed script image) of every class of the text, in order.
Bytes assemble_image(std::string_view text);
// A "SCENARIO.CPK" whose entries "script/<class>.scf" hold the classes of the text, each packed
// with CRILAYLA when pack is set.
Bytes assemble_scenario_archive(std::string_view text, bool pack = false);

}  // namespace ksn::test
