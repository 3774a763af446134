// Sound-effect banks: selecting the current bank, playing its notes, and the two loaders (a folder
// of extracted WAV files, or a cue sheet with its embedded AFS2 archive of VAG waveforms).

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "data/executable.hpp"
#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/stored_ranges.hpp"
#include "sound/sound_system.hpp"
#include "sound/vag.hpp"

namespace ksn {
namespace {

bool voice_log_once() {
  static const bool on = env_value("KSN_VOICE_LOG").has_value();
  return on;
}

constexpr std::int32_t full_cue_volume = 127;

void clear(SeBank& bank) {
  bank.samples.clear();
  bank.ranges.clear();
  bank.range_cues.clear();
  bank.cue_samples.clear();
  bank.cue_volumes.clear();
}

void append_cue(SeBank& bank, std::int32_t cue, SeSample sample) {
  const auto i = static_cast<std::int32_t>(bank.samples.size());
  bank.samples.push_back(std::move(sample));
  bank.ranges.push_back({cue, cue, i});
  bank.range_cues.push_back(i);
  bank.cue_samples.push_back(i);
  bank.cue_volumes.push_back(full_cue_volume);
}

// A cell that holds a data block: a view into the row's table.
std::optional<std::string_view> data_cell(const UtfRow& row, std::string_view name) {
  const std::optional<UtfValue> cell = row.find(name);
  if (!cell || !cell->is_data) return std::nullopt;
  return cell->bytes;
}

std::int64_t row_int(const UtfRow& row, std::string_view name) { return utf_int(row, name, -1); }

std::uint32_t afs2_u32(std::string_view archive, std::uint64_t offset) { return read_le32(archive, offset); }

// The waveform of one archive entry, whose VAG header may follow alignment bytes; nothing when it
// has none, its header is cut off, it decodes to no sample or its samples would pass the budget,
// which they are taken from.
std::optional<SeSample> decode_entry(std::string_view entry, std::uint64_t& budget) {
  if (entry.size() < 4) return std::nullopt;
  const std::size_t magic = entry.find("VAGp");
  if (magic == std::string_view::npos || entry.size() - magic < 48) return std::nullopt;
  if ((entry.size() - magic - 48) / 16 * 28 > budget) return std::nullopt;
  const bool hevag = read_be32(entry, magic + 4) == 0x20001;
  const std::uint32_t rate = read_be32(entry, magic + 16);
  VagWaveform wave = decode_vag(entry, magic + 48, hevag);
  if (wave.samples.empty()) return std::nullopt;
  budget -= wave.samples.size();
  SeSample sample;
  sample.samples = std::make_shared<const std::vector<std::int16_t>>(std::move(wave.samples));
  sample.sample_rate = static_cast<std::int32_t>(rate);
  sample.loop = wave.loop;
  sample.loop_start = wave.loop_start;
  return sample;
}

}  // namespace

std::optional<std::uint32_t> SynthWalk::first_waveform(std::int64_t row, int depth) {
  if (row < 0 || static_cast<std::uint64_t>(row) >= synths_.size() || depth > 8) return std::nullopt;
  // What a row gives depends only on the row and its depth, so each pair is walked once per sheet.
  const auto known = known_.find({row, depth});
  if (known != known_.end()) return known->second;
  std::optional<std::uint32_t> found;
  const std::optional<std::string_view> items = data_cell(synths_[static_cast<std::size_t>(row)], "ReferenceItems");
  if (items && items->size() >= 4) {
    for (std::size_t at = 0; at + 4 <= items->size() && !found; at += 4) {
      ++items_read_;
      const std::uint16_t type = read_be16(*items, at);
      const std::uint16_t item = read_be16(*items, at + 2);
      if (type == 1) found = item;
      if (type == 2) found = first_waveform(item, depth + 1);
    }
  }
  known_.emplace(std::make_pair(row, depth), found);
  return found;
}

bool SeBank::load_wav_folder(const std::string& folder) {
  clear(*this);
  for (std::int32_t cue = 0; cue < 128; ++cue) {
    char name[32];
    std::snprintf(name, sizeof name, "/cue_%03d.wav", static_cast<int>(cue));
    AdxStream stream;
    if (!stream.load_wav(folder + name) || stream.channels != 1) continue;
    SeSample sample;
    sample.samples = std::make_shared<const std::vector<std::int16_t>>(std::move(stream.samples));
    sample.sample_rate = stream.sample_rate;
    sample.loop = stream.loop;
    sample.loop_start = stream.loop_start;
    append_cue(*this, cue, std::move(sample));
  }
  return !samples.empty();
}

bool SeBank::load_acb(const std::string& path) {
  clear(*this);
  const Bytes file = read_file_or_empty(path);
  if (file.empty()) return false;
  UtfTable top, cues, synths;
  try {
    top = read_utf_table(file);
    if (top.empty()) return false;
    const std::optional<std::string_view> cue_table = data_cell(top[0], "CueTable");
    const std::optional<std::string_view> synth_table = data_cell(top[0], "SynthTable");
    const std::optional<std::string_view> awb = data_cell(top[0], "AwbFile");
    if (!cue_table || !synth_table || !awb || awb->size() < 16 || awb->compare(0, 4, "AFS2") != 0) return false;
    cues = read_utf_table(*cue_table);
    synths = read_utf_table(*synth_table);
    const std::string_view archive = *awb;
    const std::uint64_t n = afs2_u32(archive, 8);
    // 64-bit arithmetic: n is at most 2^32 - 1, so 20 + 6n cannot overflow.
    if (archive.size() < 20 + 6 * n) return false;
    const std::uint64_t offsets = 16 + 2 * n;
    // Each entry is decoded once however many cues play it (several cues may share a waveform),
    // and a sheet decodes at most two samples for each of its bytes (a VAG frame turns 16 bytes
    // into 28). The entries of an archive lie side by side; the offsets of a damaged one can make
    // them overlap, and then a small file would search and decode the same bytes again for every
    // entry. So an entry that would make the entries read so far span more than the archive
    // overlaps them, and its cue is skipped as a damaged entry's is, before it is searched.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<SeSample>> decoded;
    StoredRanges entries(archive.size());
    std::uint64_t budget = 2 * static_cast<std::uint64_t>(file.size());
    SynthWalk walk(synths);
    for (const UtfRow& row : cues) {
      const std::int64_t id = row_int(row, "CueId");
      const std::int64_t type = row_int(row, "ReferenceType");
      const std::int64_t synth = row_int(row, "ReferenceIndex");
      if (static_cast<std::uint64_t>(id) > 127 || type != 2 || synth < 0) continue;
      const std::optional<std::uint32_t> first = walk.first_waveform(synth);
      if (!first || *first >= n) continue;
      const std::uint64_t w = *first;
      const std::uint64_t start = afs2_u32(archive, offsets + 4 * w);
      const std::uint64_t end = afs2_u32(archive, offsets + 4 * w + 4);
      if (start >= end || end > archive.size()) continue;
      auto known = decoded.find({start, end});
      if (known == decoded.end()) {
        const std::string_view entry = archive.substr(start, end - start);
        if (!entries.take(entry.size())) continue;
        known = decoded.emplace(std::make_pair(start, end), decode_entry(entry, budget)).first;
      }
      if (known->second) append_cue(*this, static_cast<std::int32_t>(id), *known->second);
    }
  } catch (const std::exception&) {
    clear(*this);
    return false;
  }
  return !samples.empty();
}

bool SoundSystem::load_bank(std::int32_t n, SeBank& loaded) {
  const std::string number = std::to_string(n);
  bool ok = loaded.load_wav_folder(root + "/extracted/sound_wav/se" + number);
  if (!ok) ok = loaded.load_acb(resolve_game_file(root, "sound/SYSSE" + number + ".ACB"));
  if (env_value("KSN_VOICE_LOG").has_value()) {
    std::fprintf(stderr, "se load bank=%d %s (%zu samples)\n", static_cast<int>(n), ok ? "ok" : "failed",
                 loaded.samples.size());
  }
  return ok;
}

void SoundSystem::select_bank(std::int32_t n) {
  {
    std::lock_guard lock(state_mutex);
    if (n == bank_number) {
      effects.clear();
      return;
    }
    const auto found = banks.find(n);
    if (found != banks.end()) {
      SeBank next = std::move(found->second);
      banks.erase(found);
      if (bank_number >= 0) banks.insert_or_assign(bank_number, std::move(bank));
      bank = std::move(next);
      bank_number = n;
      effects.clear();
      return;
    }
  }
  SeBank loaded;
  if (!load_bank(n, loaded)) return;
  std::lock_guard lock(state_mutex);
  if (bank_number >= 0 && bank_number != n) banks.insert_or_assign(bank_number, std::move(bank));
  bank = std::move(loaded);
  bank_number = n;
  effects.clear();
}

void SoundSystem::play_se(std::int32_t note, std::int32_t volume) {
  std::lock_guard lock(state_mutex);
  const std::int32_t key = note & 0x7F;
  const SeSample* found = nullptr;
  std::int32_t cue_volume = full_cue_volume;
  for (const CueRange& range : bank.ranges) {
    if (range.low > key || range.high < key) continue;
    if (range.index < 0 || static_cast<std::size_t>(range.index) >= bank.range_cues.size()) continue;
    const std::int32_t cue = bank.range_cues[static_cast<std::size_t>(range.index)];
    if (cue < 0 || static_cast<std::size_t>(cue) >= bank.cue_samples.size()) continue;
    const std::int32_t wave = bank.cue_samples[static_cast<std::size_t>(cue)];
    if (wave < 0 || static_cast<std::size_t>(wave) >= bank.samples.size()) continue;
    found = &bank.samples[static_cast<std::size_t>(wave)];
    if (static_cast<std::size_t>(cue) < bank.cue_volumes.size()) cue_volume = bank.cue_volumes[static_cast<std::size_t>(cue)];
    break;
  }
  const bool playable = found && found->samples && !found->samples->empty();
  if (voice_log_once()) {
    std::fprintf(stderr, "se play note=%d volume=%d %s\n", static_cast<int>(note), static_cast<int>(volume),
                 playable ? "ok" : "no sample");
  }
  if (!playable) return;
  const double rate = found->sample_rate > 0 ? found->sample_rate : 44100.0;
  ActiveSe effect;
  effect.samples = found->samples;
  effect.step = rate / 44100.0;
  effect.gain = std::max(volume, 0) * 0.006 * (cue_volume / 127.0);
  effect.loop = found->loop;
  effect.loop_start = found->loop_start;
  if (effects.size() >= static_cast<std::size_t>(max_effects)) effects.erase(effects.begin());
  effects.push_back(std::move(effect));
}

}  // namespace ksn
