#pragma once
// Files whose records name one stored range over and over, or ranges that overlap: an executable
// container whose segment records all name one DEFLATE stream, a scenario archive whose rows all
// name one class record, and a cue sheet whose waveform offsets name one entry or overlapping
// ones. Each is built by the project's writers to about the size asked for, for the readers' tests
// and benchmarks.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "data/bytes.hpp"
#include "support/costly_images.hpp"
#include "support/cpk_writer.hpp"
#include "support/crilayla_writer.hpp"
#include "support/deflate_streams.hpp"
#include "support/elf_writer.hpp"
#include "support/sound_fixture.hpp"
#include "support/vag_writer.hpp"

namespace ksn::test {

// Text-like bytes (16 letters, no repeats to speak of) that DEFLATE packs about two to one, so
// that inflating them is real decoding work.
inline Bytes sixteen_letter_text(std::size_t size) {
  Bytes out(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + ((state >> 16) & 15));
  }
  return out;
}

// A container of about file_size bytes: a quarter of it segment records and program headers, every
// record naming the one zlib stream that fills the rest, and every program header putting that
// segment at the same place in the image.
inline Bytes container_naming_one_stream(std::uint64_t file_size) {
  const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(file_size / 4 / 64, 0xFFFF));
  const Bytes payload = sixteen_letter_text(static_cast<std::size_t>(file_size * 3 / 2));
  const std::uint32_t at = 52 + 32u * count;
  std::vector<ElfSegment> segments(count, ElfSegment{.type = 1, .vaddr = 0x81000000, .data = "",
                                                     .file_size = static_cast<std::uint32_t>(payload.size()),
                                                     .offset = at});
  segments[0].data = payload;
  const Bytes elf = build_elf32(segments);
  SceContainer c;
  c.elf_header = elf.substr(0, 52);
  c.program_headers = elf.substr(52, 32u * count);
  c.elf_size = elf.size();
  const std::uint64_t stream_at = 128 + 52 + 64u * count;
  c.segments.assign(count, SceSegment{.stored = "", .compression = 2, .offset = stream_at});
  c.segments[0].stored = zlib_compress(payload, 6);
  for (SceSegment& s : c.segments) s.length = c.segments[0].stored.size();
  return build_sce(c);
}

// How the rows of a scenario archive name its one class record.
enum class RowsShape {
  one_record,         // every row names the record as it is stored
  one_packed_record,  // every row names the record packed
  shifted_ranges,     // row i names the record's length from its byte i
};

// A scenario archive of about file_size bytes: one record of 65535 one-byte constants, the
// costliest to parse, and as many ".scf" rows naming it as make up the size.
inline Bytes archive_rows_naming_one_record(std::uint64_t file_size, RowsShape shape) {
  const Bytes record = nil_constants_record();
  const Bytes stored = shape == RowsShape::one_packed_record ? crilayla_pack(record) : record;
  constexpr std::uint64_t row_bytes = 48;  // a row's name, its cells and its share of the string table
  const std::uint64_t rows = file_size > stored.size() ? (file_size - stored.size()) / row_bytes : 1;
  std::vector<CpkFileSpec> files;
  files.reserve(static_cast<std::size_t>(rows));
  for (std::uint64_t i = 0; i < rows; ++i) {
    CpkFileSpec f;
    f.dir = "script";
    const std::string number = std::to_string(i);
    f.name = "Row" + std::string(7 - std::min<std::size_t>(7, number.size()), '0') + number + ".scf";
    f.stored = i == 0 ? stored : Bytes();
    // The data lie before the table, so the record is at the start of the content.
    f.file_offset = shape == RowsShape::shifted_ranges ? static_cast<std::int64_t>(i % stored.size()) : 0;
    f.file_size = static_cast<std::int64_t>(stored.size());
    f.extract_size = static_cast<std::int64_t>(record.size());
    files.push_back(std::move(f));
  }
  CpkOptions options;
  options.content_before_toc = true;
  options.align = 16;
  return write_cpk(files, options).bytes;
}

// How the cues of a sheet name its waveforms.
enum class WaveformsShape {
  one_position,     // every cue names waveform 0
  positions_alike,  // every cue names a waveform of its own, whose offsets span one range
  overlapping,      // cue k's waveform spans from byte k of the body to the archive's end
};

// The number of cues in a sheet of about file_size bytes, half of which are the cues.
inline std::uint64_t sheet_cues(std::uint64_t file_size, WaveformsShape shape) {
  // A cue row and a synth row with its item, and two offsets where each cue has waveforms of its own.
  const std::uint64_t cue_bytes = shape == WaveformsShape::one_position ? 22 : 30;
  return std::min<std::uint64_t>(file_size / 2 / cue_bytes, 0x7FFF);
}

// A cue sheet of about file_size bytes: cue k (number k mod 128) plays the first waveform of synth
// k, which names waveform position 0 or 2k; the body is text that holds "VAG" but never "VAGp"
// until the one waveform at its end.
inline Bytes sheet_naming_one_range(std::uint64_t file_size, WaveformsShape shape) {
  const Bytes wave = vag_file(22050, std::vector<VagFrame>(64, VagFrame::filled(1, 4, 0, 3)), false);
  const std::uint64_t cues = sheet_cues(file_size, shape);
  const std::uint64_t n = shape == WaveformsShape::one_position ? 1 : 2 * cues;
  Bytes body;
  while (body.size() + wave.size() < file_size / 2) body += "VAG";
  body += wave;

  // "AFS2", version bytes, n, alignment; the identifiers; n + 1 offsets; the body.
  Bytes awb = "AFS2";
  awb += std::string("\x01\x04\x02\x00", 4);
  put_le32(awb, static_cast<std::uint32_t>(n));
  put_le32(awb, 32);
  for (std::uint64_t i = 0; i < n; ++i) put_le16(awb, static_cast<std::uint32_t>(i));
  const std::uint64_t body_at = awb.size() + 4 * (n + 1);
  const std::uint64_t end = body_at + body.size();
  const std::uint64_t wave_at = end - wave.size();
  for (std::uint64_t i = 0; i <= n; ++i) {
    std::uint64_t offset = i % 2 == 0 ? wave_at : end;
    if (shape == WaveformsShape::overlapping && i % 2 == 0 && i < n) offset = body_at + i / 2;
    put_le32(awb, static_cast<std::uint32_t>(offset));
  }
  awb += body;

  std::vector<AcbCue> cue_rows;
  std::vector<std::vector<AcbItem>> synths;
  for (std::uint64_t k = 0; k < cues; ++k) {
    cue_rows.push_back({.id = static_cast<std::int64_t>(k % 128), .type = 2, .synth = static_cast<std::int64_t>(k)});
    const auto position = static_cast<std::uint16_t>(shape == WaveformsShape::one_position ? 0 : 2 * k);
    synths.push_back({{1, position}});
  }
  return acb_sheet(cue_rows, synths, awb);
}

}  // namespace ksn::test
