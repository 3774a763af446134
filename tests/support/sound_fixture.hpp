#pragma once
// Sound files for tests: AFS2 waveform archives, cue sheets (an @UTF table holding the cue table,
// the synth table and the archive), voice index tables, voice archives (an outer CPK whose entry s
// is speaker s's own CPK), and an executable holding the music table and the voice line offsets.

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "data/bytes.hpp"
#include "support/exe_tables_writer.hpp"
#include "support/utf_writer.hpp"

namespace ksn::test {

inline constexpr std::uint32_t music_table_at = 0x810A818C;
inline constexpr std::uint32_t voice_line_offsets_at = 0x810A85F4;

// Header "AFS2", version bytes, n, alignment 32; the identifiers 0 to n - 1; n + 1 offsets; the
// entries back to back after the offset table, each preceded by pad[i] zero bytes (when given).
Bytes afs2_archive(const std::vector<Bytes>& entries, const std::vector<std::size_t>& pad = {});

struct AcbCue {
  std::int64_t id = 0;
  std::int64_t type = 2;   // 2: a synth
  std::int64_t synth = 0;  // row of the synth table
};

// One ReferenceItems item: type 1 a waveform position, 2 a synth row.
using AcbItem = std::pair<std::uint16_t, std::uint16_t>;

// idle is added to each of its three tables.
Bytes acb_sheet(const std::vector<AcbCue>& cues, const std::vector<std::vector<AcbItem>>& synths, const Bytes& awb,
                const UtfIdleColumns& idle = {});

// A simple sheet: cue ids[i] plays waveform i, one synth per cue.
Bytes acb_simple(const std::vector<std::int64_t>& ids, const std::vector<Bytes>& vag_files);

// VOICE.IDX: lines maps (speaker, number) to (lip-sync entry, audio entry). Each speaker hundred
// that holds a line gets a page of its own; every other entry is 0xFFFF.
using VoiceLines = std::map<std::pair<int, int>, std::pair<std::uint16_t, std::uint16_t>>;
Bytes voice_index_file(const VoiceLines& lines);

// VOICE.CPK: speakers[s][e] is speaker s's entry e.
Bytes voice_archive(const std::vector<std::vector<Bytes>>& speakers);

// Puts music_table at its address and the 24 voice line offsets after it into exe.
void put_sound_tables(TableExecutable& exe, const std::vector<std::uint32_t>& music_table,
                      const std::array<std::int32_t, 24>& offsets, bool second_build);

// An executable with only those two tables (the engine's other tables are zero).
Bytes sound_executable(const std::vector<std::uint32_t>& music_table, const std::array<std::int32_t, 24>& offsets,
                       bool second_build = false);

}  // namespace ksn::test
