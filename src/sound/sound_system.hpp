#pragma once
// The records that every sound operation shares: the one SoundSystem of a game run with its voice
// slots, playing effects, two stream players and banks, and the decoded forms of tracks, effects
// and voice lines.
//
// Locks. SoundSystem has two mutexes that are never held together:
//   state_mutex    what the mixer reads: effects, voices, music, ambience, bank, bank_number, banks,
//                  mixed_frames; and the track workers' requests and running flags
//   archive_mutex  the listings and listing maps, voice_cache, voice_decodes and lip_sync_cache.
//                  Only an entry's place is looked up under it: the reads of listings and of an
//                  entry's bytes happen after it is released, each on a stream of the reader's own,
//                  so that a voice never waits for the music's read.
// music_table, voice_line_offsets, offsets_ok, the voice index tables, root and the paths are
// written only while the system is built and read without a lock afterwards. No sound operation
// runs script code while it holds either lock, so the keep-alive hook, which mixes between script
// instructions on the game host thread, never finds state_mutex held by its own thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "data/cpk.hpp"
#include "data/utf_table.hpp"
#include "sound/sample_queue.hpp"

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
  // stop, when given, is asked before each block: once it answers true the decode ends there.
  bool load_atrac9(std::string_view bytes, const std::function<bool()>& stop = {});

  // The next frame (right = left for mono). False once a track that does not loop has ended, and
  // for a looping track whose loop start lies at or past its last frame once it gets there.
  bool read_frame(std::int16_t& left, std::int16_t& right);
};

// The track rates a player accepts: from the lowest rate of ATRAC9 up to the highest that PCM WAV
// files are made at. A rate outside this range is refused when the track is opened, so one block
// never reads more than about 4.4 frames of its track for each frame it plays.
inline constexpr std::int32_t min_track_rate = 8000;
inline constexpr std::int32_t max_track_rate = 192000;
constexpr bool track_rate_ok(std::int64_t rate) { return rate >= min_track_rate && rate <= max_track_rate; }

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

  // A track change is decoded on a worker thread while the old track plays on; the newest request
  // wins. request counts the changes (and stops), so a load that finishes after a newer change or a
  // stop is dropped; it is written under state_mutex and read by the worker's decode without a lock,
  // so that a decode no longer wanted ends at its next block. loading: a requested track is still
  // being opened. start_paused: what paused becomes when that track is installed (a new track
  // starts playing unless it was paused meanwhile).
  std::atomic<std::uint64_t> request{0};
  bool loading = false;
  bool start_paused = false;
};

// A track change waiting for the player's worker: the request it answers and what to open.
struct TrackRequest {
  std::uint64_t request = 0;
  std::int32_t index = 0;  // the script's track index (music) or ambience number
  std::int32_t file = 0;   // the file number in the folder or archive
};

struct VoiceSlot {
  SampleBuffer samples;  // mono
  double position = 0.0;
  double step = 1.0;  // source samples per output frame; 48000 / 44100 while a line plays
  double volume = 1.0;
  bool playing = false;
  bool paused = false;                   // skipped without advancing
  std::shared_ptr<const Bytes> mouth;    // lip-sync bytes, channel 0 only
  // What the mixer made of the line is still on its way to the speaker when it stops advancing, so
  // the mouth follows the speaker through it. halted_at: the mixer's frame count when the line last
  // stopped advancing (a pause, a stop or its end); resumed_at: when a paused line went on again.
  // tail: the line no longer plays (stopped or ended) but what was mixed before halted_at is still
  // being heard.
  std::optional<std::uint64_t> halted_at{};
  std::optional<std::uint64_t> resumed_at{};
  bool tail = false;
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
  // A cue sheet with its embedded AFS2 archive. Cues naming one entry share its waveform; a cue
  // whose entry would make the entries read span more bytes than the archive is skipped.
  bool load_acb(const std::string& path);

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

// The sound system is shared: its detached preload, prefetch and track threads each hold it, so
// the end of a game run never frees it under them. Build it with std::make_shared (a system that is
// not shared, as in tests, waits for its track workers when it is destroyed).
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
  // Waits for the track workers, which hold a plain pointer when the system is not shared.
  ~SoundSystem();

  // Renders frames stereo frames (2 x frames samples) of everything playing into out, under
  // state_mutex for the whole block. Game host thread only (tick and keep-alive hook).
  void mix(std::int16_t* out, std::size_t frames);

  // Replaces the music track with track index of music_table (silence at once for an invalid
  // index). The track is opened and decoded on the music worker thread; the old track plays on
  // until the new one is installed, so the calling thread (the game host) only hands the request
  // over. A failed open silences the music.
  void play_music(std::int32_t index);
  // Replaces the ambience track with file n - 1 (silence at once for n of 0 or less), the same way.
  void play_ambience(std::int32_t n);
  // The stop natives: the track is dropped and a change still being loaded is forgotten.
  void stop_music();
  void stop_ambience();
  // The pause natives: the player, and a track still being loaded, pause or go on.
  void pause_music(bool paused);
  void pause_ambience(bool paused);
  // A track is playing, or one is being loaded to play.
  bool music_playing();
  // Returns once no track worker runs (tests, and the destructor).
  void wait_for_tracks();
  // Opens the track of a change on the worker: music true for play_music, false for play_ambience;
  // superseded answers true once a newer change or a stop came, and the open may give up then.
  // Empty: the game's files through open_stream. Tests put a source of their own here.
  std::function<std::shared_ptr<AdxStream>(bool music, const TrackRequest&, const std::function<bool()>& superseded)>
      track_opener;
  // Tests: called where a track worker's thread is started (it may throw, as starting one can).
  std::function<void()> track_worker_start_hook;
  // The track numbered n: folder/NNNNN.wav when that loads, else entry n of the archive decoded as
  // ATRAC9; the decode ends at the first block at which stop answers true. Empty on any failure;
  // never throws for a missing or bad file.
  std::shared_ptr<AdxStream> open_stream(const std::string& folder, const std::string& archive,
                                         std::vector<CpkEntry>& listing, std::int32_t n,
                                         const std::function<bool()>& stop = {});
  // Reads an entry's stored bytes from an archive file; false when they cannot be had. Called
  // without archive_mutex, by any sound thread. Empty: from the file, on a stream of its own. Tests
  // put a reader here that waits.
  std::function<bool(const std::string& archive, const CpkEntry& entry, Bytes& out)> entry_reader;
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
  // Takes archive_mutex only to look the entry's place up; the caller must not hold it.
  bool read_voice_entry(std::int32_t speaker, std::int32_t entry, Bytes& bytes, bool patch);
  SampleBuffer voice_samples(std::int32_t speaker, std::int32_t number);
  std::shared_ptr<const Bytes> voice_mouth_data(std::int32_t speaker, std::int32_t number);
  void play_voice(std::int32_t device, std::int32_t channel, std::int32_t number, std::int32_t volume);
  void stop_voice(std::int32_t device, std::int32_t channel);
  void stop_all_voices(std::int32_t channel);
  void set_voice_volume(std::int32_t device, std::int32_t channel, std::int32_t volume);
  void set_voice_paused(std::int32_t device, bool paused);  // channel 0 only
  // The mouth value 0 to 3 of the device's channel-0 line at the position that the speaker plays
  // now; -1 when silent (also while the line's start is still on its way to the speaker, and once
  // a stopped line's last mixed part has been heard).
  std::int32_t lip_sync(std::int32_t device);
  // The read position in the line of the device's channel-0 slot that is at the speaker now: the
  // mixer's position less the frames in which it advanced while what the queue and the device hold
  // was mixed, in the line's samples. A paused line thus plays its queued tail out to where it
  // froze; a stopped or ended line is heard until its halt. Empty when the slot is silent. Only the
  // latest halt is remembered: a line paused twice within a queue's length is placed as if the
  // first pause had not been. Caller holds state_mutex.
  std::optional<double> speaker_position(std::int32_t device) const;
  // The queue that the mixed blocks go to and the output plays: the process queue unless a test
  // puts its own here. Its depth and the device's give the distance from the mixer to the speaker.
  std::shared_ptr<SampleQueue> output = process_sample_queue();
  // Frames mixed since the start, under state_mutex.
  std::uint64_t mixed_frames = 0;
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
  std::atomic<std::uint64_t> voice_line_decodes{0};  // HCA decodes of voice lines started
  // Tests: called just before a decoded line goes into voice_cache (it may throw).
  std::function<void()> cache_insert_hook;
  // The preload threads running now, and a hook that the preload thread calls first (tests).
  std::atomic<int> preloads_running{0};
  std::function<void()> preload_start_hook;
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

 private:
  // Record the change under state_mutex; true when the player's worker must be started (a running
  // one takes the newest request when it is done with its track).
  bool request_music(std::int32_t index);
  bool request_ambience(std::int32_t n);
  bool claim_track_worker(bool music);  // caller holds state_mutex
  void launch_track_worker(bool music);
  // Loads the changes until none is wanted; whatever fails, the worker is not left marked running.
  void run_track_worker(bool music) noexcept;
  void load_track_changes(bool music);
  // The entry n of an archive's listing, the listing read once (outside archive_mutex) and kept;
  // empty when n is not in it. Throws what the listing's read throws, leaving the listing empty.
  std::optional<CpkEntry> listed_entry(const std::string& archive, std::vector<CpkEntry>& listing, std::size_t n);
  // The place of a speaker's voice entry in the voice archive (or the patch archive).
  std::optional<CpkEntry> speaker_entry(const std::string& archive, bool patch, std::int32_t speaker, std::int32_t entry);
  bool read_entry_bytes(const std::string& archive, const CpkEntry& entry, Bytes& out) const;
  std::optional<TrackRequest> music_wanted;     // under state_mutex
  std::optional<TrackRequest> ambience_wanted;  // under state_mutex
  bool music_worker = false;                    // under state_mutex
  bool ambience_worker = false;                 // under state_mutex
  std::condition_variable workers_idle;         // with state_mutex
};

// The line's key in the caches: number OR (speaker << 16).
constexpr std::int32_t voice_key(std::int32_t speaker, std::int32_t number) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) | (static_cast<std::uint32_t>(speaker) << 16));
}

// The first of the game's voice folders (voice_folder_places) that holds a speaker folder of .bin
// files, else root/extracted/sound/voice.
std::string find_voice_folder(const std::string& root);
// Reads the entry's stored bytes from the archive file on a stream of its own; false when the entry
// lies outside the file or the read falls short.
bool read_archive_entry(const std::string& archive, const CpkEntry& entry, Bytes& out);
// Little-endian 16-bit entries of the whole file; empty when it cannot be read.
VoiceIndexTable read_voice_index(const std::string& path);
// The first waveform position below the synth rows of a cue sheet, at most 8 levels of nested
// synths below the cue's own. The walk stops at the first waveform, and what a row gives at a depth
// is kept for the later cues of the sheet, so a whole sheet reads each item at most once per depth:
// linear time, however its synths refer to each other.
class SynthWalk {
 public:
  explicit SynthWalk(const UtfTable& synths) : synths_(synths) {}
  std::optional<std::uint32_t> first_waveform(std::int64_t row, int depth = 0);
  std::uint64_t items_read() const { return items_read_; }

 private:
  const UtfTable& synths_;
  std::map<std::pair<std::int64_t, int>, std::optional<std::uint32_t>> known_;
  std::uint64_t items_read_ = 0;
};

// Adds one player's block of frames to the interleaved float accumulator. Caller holds state_mutex.
void mix_stream(StreamPlayer& player, float* accumulator, std::size_t frames);

}  // namespace ksn
