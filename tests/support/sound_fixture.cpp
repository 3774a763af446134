/*
 * Builds the game's sound files as byte strings in memory, so nothing here touches the disk.
 * Bigger files are made of smaller ones: acb_simple packs its waveforms with afs2_archive and
 * hands the result to acb_sheet, and voice_archive nests one CPK inside another. The functions
 * share no state, and tables refer to each other by position, so the order of the input vectors
 * becomes part of the output.
 */
#include "support/sound_fixture.hpp"

#include <string>

#include "support/cpk_writer.hpp"
#include "support/exe_tables_writer.hpp"
#include "support/utf_writer.hpp"

namespace ksn::test {

// Each offset is taken before the padding is added, so it marks the end of the previous entry
// rather than the first byte of its own. With two entries the table ends at 16 + 4 + 12 = 32; if
// entry 0 has 5 bytes, offset 1 is 37, and pad[1] = 27 puts the entry itself at 64. The padding is
// the caller's to work out from the alignment of 32.
Bytes afs2_archive(const std::vector<Bytes>& entries, const std::vector<std::size_t>& pad) {
  const std::size_t n = entries.size();
  Bytes out = "AFS2";
  // The explicit length keeps the closing zero byte, which a plain C string would lose.
  out += std::string("\x01\x04\x02\x00", 4);
  put_le(out, n, 4);
  put_le(out, 32, 4);
  for (std::size_t i = 0; i < n; ++i) put_le(out, i, 2);
  Bytes body;
  std::vector<std::uint64_t> offsets;
  const std::size_t table_end = 16 + 2 * n + 4 * (n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    offsets.push_back(table_end + body.size());
    body.append(i < pad.size() ? pad[i] : 0, '\0');
    body += entries[i];
  }
  // One offset more than there are entries, so that the last entry has an end too.
  offsets.push_back(table_end + body.size());
  for (std::uint64_t o : offsets) put_le(out, o, 4);
  return out + body;
}

Bytes acb_sheet(const std::vector<AcbCue>& cues, const std::vector<std::vector<AcbItem>>& synths, const Bytes& awb,
                const UtfIdleColumns& idle) {
  UtfWriter cue_table("Cue");
  cue_table.per_row("CueId", utf_type::s32).per_row("ReferenceType", utf_type::u16).per_row("ReferenceIndex", utf_type::s32);
  for (const AcbCue& c : cues) {
    cue_table.row({int_cell(static_cast<std::uint64_t>(c.id)), int_cell(static_cast<std::uint64_t>(c.type)),
                   int_cell(static_cast<std::uint64_t>(c.synth))});
  }
  UtfWriter synth_table("Synth");
  synth_table.per_row("ReferenceItems", utf_type::data);
  for (const auto& items : synths) {
    // Four bytes per item: {1, 3} becomes 00 01 00 03. A synth without items still gets its row,
    // which keeps later row numbers in step with AcbCue::synth.
    Bytes block;
    for (const auto& [type, index] : items) {
      put_be(block, type, 2);
      put_be(block, index, 2);
    }
    synth_table.row({data_cell(block)});
  }
  UtfOverrides version;
  version.rows_version = 1;
  UtfWriter top("Header");
  top.per_row("CueTable", utf_type::data).per_row("SynthTable", utf_type::data).per_row("AwbFile", utf_type::data);
  cue_table.idle_columns(idle);
  synth_table.idle_columns(idle);
  top.idle_columns(idle);
  top.row({data_cell(cue_table.build(version)), data_cell(synth_table.build(version)), data_cell(awb)});
  return top.build(version);
}

// Cue i names synth row i, whose single item names waveform i. The loop follows ids, so vag_files
// needs at least as many entries; extra ones are archived without a cue.
Bytes acb_simple(const std::vector<std::int64_t>& ids, const std::vector<Bytes>& vag_files) {
  std::vector<AcbCue> cues;
  std::vector<std::vector<AcbItem>> synths;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    cues.push_back({ids[i], 2, static_cast<std::int64_t>(i)});
    synths.push_back({{1, static_cast<std::uint16_t>(i)}});
  }
  return acb_sheet(cues, synths, afs2_archive(vag_files));
}

Bytes voice_index_file(const VoiceLines& lines) {
  std::vector<std::uint16_t> table(1600, 0xFFFF);
  std::map<std::pair<int, int>, std::uint16_t> pages;
  for (const auto& [key, entries] : lines) {
    const auto [speaker, number] = key;
    const std::pair<int, int> hundred{speaker, number / 100};
    auto page = pages.find(hundred);
    if (page == pages.end()) {
      // Read before the insertion, so pages count from 0.
      const auto p = static_cast<std::uint16_t>(pages.size());
      page = pages.emplace(hundred, p).first;
      table[static_cast<std::size_t>(speaker * 100 + number / 100)] = p;
      table.resize(1600 + (std::size_t{p} + 1) * 200, 0xFFFF);
    }
    const std::size_t at = 1600 + std::size_t{page->second} * 200 + static_cast<std::size_t>(number % 100) * 2;
    table[at] = entries.first;
    table[at + 1] = entries.second;
  }
  Bytes out;
  for (std::uint16_t v : table) put_le(out, v, 2);
  return out;
}

// A speaker without entries still gets an inner CPK, so the position in the outer one stays the
// speaker's number.
Bytes voice_archive(const std::vector<std::vector<Bytes>>& speakers) {
  std::vector<CpkFileSpec> outer;
  for (std::size_t s = 0; s < speakers.size(); ++s) {
    std::vector<CpkFileSpec> inner;
    for (std::size_t e = 0; e < speakers[s].size(); ++e) {
      CpkFileSpec file;
      file.name = std::to_string(e) + ".bin";
      file.data = speakers[s][e];
      inner.push_back(std::move(file));
    }
    CpkOptions options;
    options.align = 32;
    CpkFileSpec file;
    file.name = "speaker_" + std::to_string(s) + ".cpk";
    file.data = write_cpk(inner, options).bytes;
    outer.push_back(std::move(file));
  }
  return write_cpk(outer).bytes;
}

void put_sound_tables(TableExecutable& exe, const std::vector<std::uint32_t>& music_table,
                      const std::array<std::int32_t, 24>& offsets, bool second_build) {
  // The second build keeps the music table 512 bytes and the line offsets 568 bytes further on.
  const std::uint32_t music_at = music_table_at + (second_build ? 512 : 0);
  // In the first build the offsets start 1128 bytes after the music table, which leaves room for
  // 282 music entries; in the second, 296.
  const std::uint32_t offsets_at = voice_line_offsets_at + (second_build ? 568 : 0);
  for (std::size_t i = 0; i < music_table.size(); ++i) {
    exe.put_raw_u32(music_at + static_cast<std::uint32_t>(4 * i), music_table[i]);
  }
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    exe.put_raw_u32(offsets_at + static_cast<std::uint32_t>(4 * i), static_cast<std::uint32_t>(offsets[i]));
  }
}

Bytes sound_executable(const std::vector<std::uint32_t>& music_table, const std::array<std::int32_t, 24>& offsets,
                       bool second_build) {
  TableExecutable exe(second_build);
  put_sound_tables(exe, music_table, offsets, second_build);
  return exe.build();
}

}  // namespace ksn::test
