#pragma once
// The records that every sound operation shares: the one SoundSystem of a game run with its voice
// slots, playing effects, two stream players and banks, and the decoded forms of tracks, effects
// and voice lines.
//
// Locks. SoundSystem has two mutexes that are never held together:
//   state_mutex    what the mixer reads: effects, voices, music, ambience, bank, bank_number, banks
//   archive_mutex  archive reads and what they fill: the listings and listing maps, voice_cache,
//                  voice_decodes
// music_table, voice_line_offsets, offsets_ok, the voice index tables, root and the paths are
// written only while the system is built and read without a lock afterwards. No sound operation
// runs script code while it holds either lock, so the keep-alive hook, which mixes between script
// instructions on the game host thread, never finds state_mutex held by its own thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "data/cpk.hpp"
#include "data/utf_table.hpp"

namespace ksn {

// Decoded mono samples of an effect or a voice line; never changed after decoding, so the bank,
// the voice cache, a playing effect and a voice slot may share one.
using SampleBuffer = std::shared_ptr<const std::vector<std::int16_t>>;

using VoiceIndexTable = std::vector<std::uint16_t>;

// One decoded track (music or ambience), shared by its player and whoever opened it. Only the
// mixer moves its read position.
struct AdxStream {
  std::int32_t channels = 0;  // samples per frame once loaded: mono or interleaved stereo
  std::int32_t sample_rate = 0;
  std::uint32_t frames = 0;  // as the loader states it; reading uses samples / channels
  bool loop = false;
  std::uint32_t loop_start = 0;
  std::uint32_t loop_end = 0;  // the frame at which playback returns to loop_start
  std::vector<std::int16_t> samples;
  std::uint64_t position = 0;       // next frame to read
  std::uint32_t loop_position = 0;  // compared with loop_end; moves with position
  bool ended = false;               // a track that does not loop ran out

  // Reads a 16-bit PCM WAV file (path in the program's narrow text). True when the stream now
  // holds its samples; false for a file that cannot be read or is not such a file, and then the
  // stream's samples may be emptied or partly filled (callers drop the stream). Never throws for bad
  // data. loop, loop_start and loop_end keep what they held when the file has no usable loop.
  bool load_wav(const std::string& path);

  // Decodes a RIFF file whose data is ATRAC9. True when it gave at least one sample; the stream is
  // changed only then. The start-up delay stays at the front; the loop points are the "smpl" chunk's.
  bool load_atrac9(std::string_view bytes);

  // The next frame (right = left for mono). False once a track that does not loop has ended, and
  // for a looping track whose loop start lies at or past its last frame once it gets there.
  bool read_frame(std::int16_t& left, std::int16_t& right);
};

struct StreamFrame {
  std::int16_t left = 0;
  std::int16_t right = 0;
};

// The playback state of one track: linear interpolation between two frames of the track.
struct StreamPlayer {
  std::shared_ptr<AdxStream> stream;  // empty for silence
  double volume = 1.0;
  bool paused = false;    // neither sounds nor advances
  double fraction = 0.0;  // between previous and next, 0 <= fraction < 1
  StreamFrame previous;
  StreamFrame next;
  bool primed = false;  // the track's first frame has been read
};

struct VoiceSlot {
  SampleBuffer samples;  // mono
  double position = 0.0;
  double step = 1.0;  // source samples per output frame; 48000 / 44100 while a line plays
  double volume = 1.0;
  bool playing = false;
  bool paused = false;                   // skipped without advancing
  std::shared_ptr<const Bytes> mouth;    // lip-sync bytes, channel 0 only
};

struct ActiveSe {
  SampleBuffer samples;
  double position = 0.0;
  double step = 1.0;
  double gain = 1.0;
  bool loop = false;
  std::uint64_t loop_start = 0;
};

struct SeSample {
  SampleBuffer samples;
  std::int32_t sample_rate = 0;  // 0 or less plays as 44100
  bool loop = false;
  std::uint64_t loop_start = 0;
};

struct CueRange {
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::int32_t index = 0;  // into range_cues
};

struct SeBank {
  // Both loaders clear the five vectors first and make identity mappings with volume 127: cue i
  // loaded has range {cue, cue, i}, range_cues[i] = cue_samples[i] = i. True when a cue loaded.
  // Never throw for bad or missing files.
  bool load_wav_folder(const std::string& folder);  // cue_000.wav to cue_127.wav, mono only
  bool load_acb(const std::string& path);           // a cue sheet with its embedded AFS2 archive

  std::vector<SeSample> samples;
  std::vector<CueRange> ranges;
  std::vector<std::int32_t> range_cues;
  std::vector<std::int32_t> cue_samples;
  std::vector<std::int32_t> cue_volumes;  // 0 to 127
};

struct VoiceCacheEntry {
  std::int32_t voice_key = 0;
  SampleBuffer samples;
};

struct LipSyncEntry {
  std::int32_t voice_key = 0;
  std::shared_ptr<const Bytes> bytes;
};

// A device and a line number as a speaker and a line; found false for no line.
struct VoiceLine {
  bool found = false;
  std::int32_t speaker = -1;
  std::int32_t line = -1;
};

// The sound system is shared: its detached preload, prefetch and decode threads each hold it, so
// the end of a game run never frees it under them. Build it with std::make_shared.
class SoundSystem : public std::enable_shared_from_this<SoundSystem> {
 public:
  static constexpr int max_effects = 24;
  static constexpr int voice_devices = 38;
  static constexpr int voice_slot_count = 76;  // slot = device + 38 x channel

  // An empty system: no tables, no paths, nothing playing. The game's constructor fills the tables
  // and paths from the game folder.
  SoundSystem() = default;
  // The game's system: finds its sound files, reads the music table and the voice line offsets from
  // the executable (whose errors propagate: std::runtime_error), the voice folder and both voice
  // index tables, and makes bank 0 current when it loads.
  explicit SoundSystem(const std::string& game_folder);
  SoundSystem(const SoundSystem&) = delete;
  SoundSystem& operator=(const SoundSystem&) = delete;

  // Renders frames stereo frames (2 x frames samples) of everything playing into out, under
  // state_mutex for the whole block. Game host thread only (tick and keep-alive hook).
  void mix(std::int16_t* out, std::size_t frames);

  // Replaces the music track with track index of music_table (silence for an invalid index); the
  // track is decoded on the calling thread outside every lock.
  void play_music(std::int32_t index);
  // Replaces the ambience track with file n - 1 (silence for n of 0 or less).
  void play_ambience(std::int32_t n);
  // The track numbered n: folder/NNNNN.wav when that loads, else entry n of the archive decoded as
  // ATRAC9. Empty on any failure; never throws for a missing or bad file.
  std::shared_ptr<AdxStream> open_stream(const std::string& folder, const std::string& archive,
                                         std::vector<CpkEntry>& listing, std::int32_t n);
  std::shared_ptr<AdxStream> load_music_track(std::int32_t index);

  // Starts the detached preload thread (banks 0 to 3, then the voice listings); it holds the
  // system. Throws std::system_error when no thread can be started.
  void start_preload();
  void preload();

  // Effects. select_bank stops every effect; a bank that cannot be loaded changes nothing.
  void select_bank(std::int32_t n);
  void play_se(std::int32_t note, std::int32_t volume);
  // Fills bank from the extracted folder, else from the cue sheet; never throws.
  bool load_bank(std::int32_t n, SeBank& bank);

  // Voices. The channel counts by its lowest bit; devices above 37 address slot 37.
  VoiceLine map_voice_device(std::int32_t device, std::int32_t number) const;
  std::int32_t voice_entry(std::int32_t speaker, std::int32_t number, int kind, bool* from_patch = nullptr) const;
  // Caller holds archive_mutex.
  bool read_voice_entry(std::int32_t speaker, std::int32_t entry, Bytes& bytes, bool patch);
  SampleBuffer voice_samples(std::int32_t speaker, std::int32_t number);
  std::shared_ptr<const Bytes> voice_mouth_data(std::int32_t speaker, std::int32_t number);
  void play_voice(std::int32_t device, std::int32_t channel, std::int32_t number, std::int32_t volume);
  void stop_voice(std::int32_t device, std::int32_t channel);
  void stop_all_voices(std::int32_t channel);
  void set_voice_volume(std::int32_t device, std::int32_t channel, std::int32_t volume);
  void set_voice_paused(std::int32_t device, bool paused);  // channel 0 only
  // The mouth value 0 to 3 of the device's channel-0 line at its position; -1 when silent.
  std::int32_t lip_sync(std::int32_t device);
  // Starts a detached thread that decodes the line into the caches. Prefetches in flight are
  // bounded: past the bound the request is dropped and the play decodes the line itself.
  // Answers whether a thread started.
  bool prefetch_voice(std::int32_t speaker, std::int32_t line);
  static constexpr int max_prefetches = 4;

  std::vector<ActiveSe> effects;  // oldest first, at most 24
  std::array<VoiceSlot, voice_slot_count> voices;
  std::array<std::int64_t, 24> voice_line_offsets{};
  bool offsets_ok = false;
  VoiceIndexTable voice_index;
  VoiceIndexTable patch_voice_index;
  std::vector<VoiceCacheEntry> voice_cache;  // at most 32, oldest first
  std::mutex archive_mutex;
  std::map<std::int32_t, std::shared_future<SampleBuffer>> voice_decodes;
  std::vector<LipSyncEntry> lip_sync_cache;  // at most 32, oldest first
  std::atomic<int> prefetches{0};
  SeBank bank;
  std::int32_t bank_number = -1;
  std::map<std::int32_t, SeBank> banks;
  std::string root;
  std::mutex state_mutex;
  std::vector<std::uint32_t> music_table;  // at most 145
  StreamPlayer music;
  StreamPlayer ambience;
  std::string music_folder;
  std::string ambience_folder;
  std::string voice_folder;
  std::string voice_archive;
  std::string patch_voice_archive;
  std::string music_archive;
  std::string ambience_archive;
  std::vector<CpkEntry> music_listing;
  std::vector<CpkEntry> ambience_listing;
  std::vector<CpkEntry> voice_listing;
  std::map<std::int32_t, std::vector<CpkEntry>> speaker_listings;
  std::vector<CpkEntry> patch_voice_listing;
  std::map<std::int32_t, std::vector<CpkEntry>> patch_speaker_listings;
};

// The line's key in the caches: number OR (speaker << 16).
constexpr std::int32_t voice_key(std::int32_t speaker, std::int32_t number) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) | (static_cast<std::uint32_t>(speaker) << 16));
}

// The first of the game's voice folders that holds a speaker folder of .bin files, else
// root/extracted/sound/voice.
std::string find_voice_folder(const std::string& root);
// Little-endian 16-bit entries of the whole file; empty when it cannot be read.
VoiceIndexTable read_voice_index(const std::string& path);
// Appends the waveform positions below synth row index, at most 8 levels deep; each row is
// visited once per walk, so a sheet whose synths refer to each other costs linear time.
void collect_waveforms(const UtfTable& synths, std::int64_t index, std::vector<std::uint32_t>& list);

// Adds one player's block of frames to the interleaved float accumulator. Caller holds state_mutex.
void mix_stream(StreamPlayer& player, float* accumulator, std::size_t frames);

}  // namespace ksn
