#include "data/crilayla_unpack.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "data/task_pool.hpp"

// ---- unpacking one large stream on several threads ----
//
// Each command's start depends on the length of the one before, so one parse cannot go faster than
// that chain. The split cuts the stream into pieces by bit count. Piece 0 is unpacked into the
// result as usual. Every other piece is parsed from its first bit as if a command began there:
// a guess, but a parse that lands on a true command start reads the true commands from there on
// (read_command depends on the bits alone), and a parse of this code falls into step with the
// true one within a few commands. The piece records its first `candidates` command starts; after
// them its body begins.
//
// A piece knows neither the bytes above it nor where in the result its body lies, so it writes
// 16-bit symbols below a window of 8194 symbols that stand for the bytes above the body:
//
//   0 .. 255       that byte
//   256 + i        the result byte i positions above the body's first byte (i < 8194)
//
// Copies copy symbols, so a copy of a copy of a byte above still names that byte; one offset, the
// body's place, resolves them all, and they only ever name bytes above the body.
//
// Then, in order, the true parse (the walk) arrives from above at each piece: it runs true
// commands, into the result and with every check, until it stands on one of the piece's candidate
// starts, then on to the body's start, so the parse before the body is exact. The body is taken
// when nothing it holds could have failed the serial checks: its sources lie below the result's
// top (the body starts at least 8194 bytes in) and it ends within n. Its last 8194 symbols are
// resolved at once, which the true parse needs as the bytes above it, and the parse jumps to where
// the piece stopped. A piece the parse does not meet, or cannot take, is unpacked by the parse
// itself on its way down. A piece whose parse has not ended when the walk arrives is unpacked by
// the walk too, until the parse ends: then the walk's commands from the piece's start are read
// again by their bits alone to find where it met the candidates and where the body starts, and
// the walk takes the body from the next checkpoint it reaches (its top being the walk's own
// bytes). Once the parse is past a piece, the rest of its body is resolved on any thread, beside
// the parse going on below it: its symbols name bytes above the body only, which are final by
// then, and the parse reads no further up than the 8194 bytes resolved at once.
//
// The true parse is the serial unpacker's own loop from the serial unpacker's own states, so a
// damaged stream fails in it with the serial error; even so, any failure unpacks the stream again
// on one thread, whose result or error is the one returned.

namespace ksn::crilayla_detail {

namespace {

// The symbols a piece may write: window above, slack below for stores that reach past a copy.
constexpr std::uint64_t window = max_distance;
constexpr std::uint64_t slack = 2 * block;
constexpr std::uint16_t first_window_symbol = 256;

// A point the piece passed: the bit its next command starts at and the symbols written by then.
struct Checkpoint {
  std::uint64_t bit;
  std::uint64_t length;
};

struct Piece {
  std::uint64_t start_bit = 0;
  std::uint64_t stop_bit = 0;  // the piece's commands start before it
  std::uint64_t capacity = 0;  // body symbols it may write
  std::vector<std::uint64_t> candidates;  // command starts; the last is the body's start
  std::vector<Checkpoint> checkpoints;    // in the body, in order; the last is where it stopped
  std::uint16_t* top = nullptr;           // the body's first symbol is top[-1]
  std::size_t buffer = 0;                 // of the split's symbol buffers, the one it holds
  bool holds_buffer = false;              // from its parse's start until nothing touches the buffer
  bool parsed = false;                    // ran to its end without an error
  bool cut_short = false;                 // ended before stop_bit for the walk
  // Set when the true parse takes the body: where it lies, which part of it is taken (the parse
  // may have unpacked its top itself), and how much the parse has already resolved from its end.
  bool taken = false;
  std::uint64_t body_start = 0;
  std::uint64_t taken_from = 0;
  std::uint64_t body_length = 0;
  std::uint64_t resolved = 0;
};

// The symbol buffers, kept between calls so that their pages are the process's already. Only the
// pool's lease holder touches them. A piece holds one from the start of its parse until its body
// is resolved, or the walk passed it without taking it; fewer buffers than pieces, handed out last
// freed first, keep the symbols that are written next in the caches, where the last resolve read
// them.
std::vector<std::vector<std::uint16_t>>& piece_buffers() {
  static auto* const buffers = new std::vector<std::vector<std::uint16_t>>;
  return *buffers;
}

// Buffers are given back after a call whose buffers together hold more symbols than this.
constexpr std::uint64_t kept_buffer_symbols = 8u << 20;

// A stream that unpacks to more bytes than this per stream byte is mostly long copies, which one
// thread writes at the speed of memory, while a piece writes each byte as a two-byte symbol and its
// resolve reads it again: splitting it cannot pay.
constexpr std::uint64_t split_ratio_limit = 16;

// The symbol buffers of a split hold at most two fifths of the result, and never more than this.
constexpr std::uint64_t max_working_bytes = 48u << 20;

// Shorter pieces cost the walk their candidates and the bytes it resolves at once more than they
// save.
constexpr std::uint64_t min_piece_bytes = 32u << 10;

// Parses one piece from its first bit: candidates, then the body into the symbol buffer. Stops
// before the first command at or past stop_bit, or that would not fit, or that the stream cannot
// hold, or at the next checkpoint once the walk `wants` the piece (see SplitWork), and gives up
// once `abandoned`. Throws nothing the caller must see: a failure or giving up leaves `parsed`
// false.
void speculate(const Job& job, Piece& piece, unsigned candidates, const std::atomic<bool>& abandoned,
               const std::atomic<bool>& wanted) {
  BackwardBits bits(job.stream, job.c);
  bits.skip_to(piece.start_bit);
  piece.candidates.clear();
  piece.checkpoints.clear();
  // The candidates: only their starts matter, as the true parse redoes these commands. A command
  // longer than the piece could hold is a run the walk unpacks faster as bytes than the piece
  // could as symbols: the parse gives up there, before it reads the rest of the run's length.
  const std::uint64_t longest = std::min(job.n, piece.capacity);
  for (unsigned i = 0; i < candidates; ++i) {
    const std::uint64_t at = bits.consumed();
    if (at >= piece.stop_bit) break;
    piece.candidates.push_back(at);
    if (read_command<true>(bits, longest).length > longest) return;
  }
  const std::uint64_t body_bit = bits.consumed();
  piece.candidates.push_back(body_bit);

  std::uint16_t* const top = piece.top;
  for (std::uint64_t i = 0; i < window; ++i) top[i] = static_cast<std::uint16_t>(first_window_symbol + i);
  std::uint16_t* const floor = top - piece.capacity;
  std::uint16_t* dst = top;
  const std::uint64_t min_index = fast_min_index(job.c, piece.stop_bit);
  piece.checkpoints.push_back({body_bit, 0});
  // The fast loop runs in stretches, so that a body that runs past the result's end can still be
  // taken up to a checkpoint before it.
  // Checkpoints every stretch, a few per piece, so that a walk that unpacked the top of the
  // piece itself wastes little of its body.
  const std::uint64_t stretch = std::clamp<std::uint64_t>((piece.stop_bit - piece.start_bit) / 16, 256, 16u << 10);
  while (bits.consumed() < piece.stop_bit) {
    if (abandoned.load(std::memory_order_relaxed)) return;
    // After one stretch at least, which is little beside the piece.
    if (dst != top && wanted.load(std::memory_order_relaxed)) {
      piece.cut_short = true;
      break;
    }
    if (bits.position() >= min_index) {
      std::uint16_t* stretch_floor = dst - floor > static_cast<std::ptrdiff_t>(stretch) ? dst - stretch : floor;
      // The buffer's lines were last held by other threads (a resolve read them, another parse
      // wrote them). The loop's small stores each wait for their line, a few lines at a time,
      // which made parses in the pool half again as slow as alone; one fill of the stretch first
      // brings its lines over at the speed of a stream.
      std::memset(stretch_floor, 0, static_cast<std::size_t>(dst - stretch_floor) * sizeof *dst);
      FastState<std::uint16_t> s{};
      bits.tell(job.stream, s.p, s.w, s.count);
      s.dst = dst;
      run_fast_loop(job.loop, s, job.stream, min_index, stretch_floor);
      bits.seek(job.stream, s.p, s.w, s.count);
      dst = s.dst;
      if (bits.consumed() >= piece.stop_bit) break;
    }
    const BackwardBits before = bits;
    bits.refill();
    Command command{};
    // The length is read no further than to tell that the command does not fit.
    const std::uint64_t room = std::min(job.n, static_cast<std::uint64_t>(dst - floor));
    try {
      command = bits.available() >= 24 ? read_command<false>(bits, room) : read_command<true>(bits, room);
    } catch (const std::exception&) {
      bits = before;  // the stream ends: the true parse finds out how
      break;
    }
    if (command.length > room) {
      bits = before;
      break;
    }
    if (command.distance == 0) {
      *--dst = static_cast<std::uint16_t>(command.literal);
    } else {
      copy_back(dst, command.distance, command.length);
      dst -= command.length;
    }
    const auto length = static_cast<std::uint64_t>(top - dst);
    if (length - piece.checkpoints.back().length >= stretch) piece.checkpoints.push_back({bits.consumed(), length});
  }
  piece.checkpoints.push_back({bits.consumed(), static_cast<std::uint64_t>(top - dst)});
  piece.parsed = true;
}

// Turns body symbols [from, to), counted from the body's top, into result bytes below out_top.
// Window symbols name bytes above out_top, which are final. A symbol is an index into the 256
// byte values followed by those bytes. Sixteen symbols at a time are packed to bytes and stored
// when none of them is a window symbol, as in about half of a picture's body; else, as nearly
// everywhere in text, all sixteen are looked up, which takes no branch on where the window symbols
// lie, and gathered eight to a word, as the stores of single bytes would bound the loop.
void resolve(const std::uint16_t* top, unsigned char* out_top, std::uint64_t from, std::uint64_t to) {
  unsigned char table[first_window_symbol + window];
  for (unsigned i = 0; i < first_window_symbol; ++i) table[i] = static_cast<unsigned char>(i);
  std::memcpy(table + first_window_symbol, out_top, window);
  const std::uint16_t* s = top - to;
  unsigned char* o = out_top - to;
  const std::uint64_t count = to - from;
  std::uint64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 8));
    const __m128i high = _mm_or_si128(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_packus_epi16(a, b));
    } else {
      for (unsigned j = 0; j < 16; j += 8) {
        std::uint64_t bytes = 0;
        for (unsigned q = 0; q < 8; ++q) bytes |= std::uint64_t{table[s[k + j + q]]} << (8 * q);
        std::memcpy(o + k + j, &bytes, 8);
      }
    }
  }
  for (; k < count; ++k) o[k] = table[s[k]];
}

// Takes piece's body from checkpoint `from`, where the true parse stands with the body starting
// body_start bytes into the result, to the last checkpoint that ends within n; else leaves the
// parse where it is. The body's sources all lie at most 8194 above it, so inside the result.
void take_body(const Job& job, Cursor& cur, Piece& piece, std::uint64_t body_start, const Checkpoint& from) {
  if (body_start < max_distance) return;
  const std::uint64_t room = job.n - body_start;
  auto last = piece.checkpoints.end();
  while (last != piece.checkpoints.begin() && std::prev(last)->length > room) --last;
  if (last == piece.checkpoints.begin()) return;
  const Checkpoint end = *std::prev(last);
  if (end.length <= from.length) return;
  piece.taken = true;
  piece.body_start = body_start;
  piece.taken_from = from.length;
  piece.body_length = end.length;
  piece.resolved = std::min(end.length - from.length, max_distance);
  resolve(piece.top, job.end - body_start, end.length - piece.resolved, end.length);
  cur.bits.skip_to(end.bit);
  cur.produced = body_start + end.length;
  cur.dst = job.end - cur.produced;
}

// Moves the true parse through piece `piece` if it meets it, and takes its body when it may; else
// leaves the parse where it got, the piece for the parse to unpack itself. Returns the candidate
// met, or -1.
int stitch(const Job& job, Cursor& cur, Piece& piece) {
  if (!piece.parsed || cur.produced >= job.n) return -1;
  run_serial(job, cur, piece.candidates.front());
  std::size_t i = 0;
  for (;;) {
    if (cur.produced >= job.n) return -1;
    const std::uint64_t at = cur.bits.consumed();
    while (i < piece.candidates.size() && piece.candidates[i] < at) ++i;
    if (i == piece.candidates.size()) return -1;
    if (piece.candidates[i] == at) break;
    step(job, cur);
  }
  const int met = static_cast<int>(i);
  const std::uint64_t body_bit = piece.candidates.back();
  run_serial(job, cur, body_bit);
  if (cur.bits.consumed() == body_bit) take_body(job, cur, piece, cur.produced, piece.checkpoints.front());
  return met;
}

// Where the true parse from `from` (a command start) meets piece's candidates: the candidate, and
// the bytes produced by the body's start, found by reading the commands' bits alone; -1 when it
// does not meet them before n bytes, or the stream fails (the true parse will find out how).
std::pair<int, std::uint64_t> replay_to_body(const Job& job, const Cursor& from, const Piece& piece) {
  BackwardBits bits = from.bits;
  std::uint64_t produced = from.produced;
  const std::uint64_t body_bit = piece.candidates.back();
  std::size_t i = 0;
  int met = -1;
  try {
    for (;;) {
      const std::uint64_t at = bits.consumed();
      if (met < 0) {
        while (i < piece.candidates.size() && piece.candidates[i] < at) ++i;
        if (i == piece.candidates.size()) return {-1, 0};
        if (piece.candidates[i] == at) met = static_cast<int>(i);
      }
      if (met >= 0 && at >= body_bit) break;
      if (produced >= job.n) return {-1, 0};
      produced += read_command<true>(bits, job.n).length;
    }
  } catch (const std::exception&) {
    return {-1, 0};
  }
  if (bits.consumed() != body_bit || produced > job.n) return {-1, 0};
  return {met, produced};
}

// Piece k's step while its parse still runs: the true parse unpacks the piece in stretches, and
// once the parse has ended and is found to agree with it from the body's start, jumps from the
// next checkpoint to the body's end. `ended` tells whether the parse has ended; `seen_end` is
// set once it told so, after which the piece's own fields are the parse's final ones.
int catch_up(const Job& job, Cursor& cur, Piece& piece, const std::function<bool()>& ended, bool& seen_end) {
  run_serial(job, cur, piece.start_bit);
  const Cursor from = cur;
  // Between looks at the parse: a few per piece, and no more often than a lock is worth.
  const std::uint64_t stretch_bits = std::clamp<std::uint64_t>((piece.stop_bit - piece.start_bit) / 4, 64, 32u << 10);
  while (cur.produced < job.n && cur.bits.consumed() < piece.stop_bit) {
    run_serial(job, cur, std::min(piece.stop_bit, cur.bits.consumed() + stretch_bits));
    if (cur.produced < job.n && cur.bits.consumed() < piece.stop_bit && ended()) {
      seen_end = true;
      if (!piece.parsed) return -1;
      const auto [met, body_start] = replay_to_body(job, from, piece);
      if (met < 0) return -1;
      auto next = piece.checkpoints.begin();
      while (next != piece.checkpoints.end() && next->bit < cur.bits.consumed()) ++next;
      if (next == piece.checkpoints.end()) return met;
      run_serial(job, cur, next->bit);
      if (cur.bits.consumed() == next->bit && cur.produced == body_start + next->length) {
        take_body(job, cur, piece, body_start, *next);
      }
      return met;
    }
  }
  return -1;
}

// Who does what in a split. The work is a chain of walk steps (step 0 unpacks piece 0 into the
// result, step k stitches piece k, the last runs the parse to the end), one parse per later piece,
// and one resolve per piece the walk has passed. Every thread, the caller's and the pool's alike,
// takes whatever is ready, in that order: the walk's next step, else the first piece ahead of the
// walk that nobody parses yet (while a symbol buffer is free), else a body nobody resolves yet.
// The walk unpacks a piece that nobody parses itself. At a piece whose parse runs, the thread free
// for the step takes the other work first, the parse ends at its next checkpoint (see `wanted`),
// and its thread takes the walk on: unpacking the piece beside its parse would do it twice, and
// the rest of the piece costs less as bytes than as symbols. Only when nothing else is left does the
// walk unpack that piece itself, jumping ahead once the parse ends, so the split is never much
// slower than one thread however few of the pool's threads the machine (it is shared) runs, and a
// thread that stops for long inside a parse only loses its piece, or the part the walk unpacked.
struct SplitWork {
  SplitWork(const Job& j, unsigned pieces, unsigned c, CrilaylaWalk how, CrilaylaSplitTrace* t)
      : job(j),
        candidates(c),
        walk(how),
        trace(t),
        parts(pieces),
        parse(pieces, 0),
        resolve(pieces, 0),
        abandoned(pieces),
        wanted(pieces),
        cur{BackwardBits(j.stream, j.c), j.end, 0} {
    if (how == CrilaylaWalk::waits_for_a_cut_parse) {
      for (auto& flag : wanted) flag.store(true, std::memory_order_relaxed);
    }
  }

  const Job job;
  const unsigned candidates;
  const CrilaylaWalk walk;
  CrilaylaSplitTrace* const trace;
  std::vector<Piece> parts;

  // Under `lock`; `changed` is told when work becomes ready or the split ends.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> parse;    // per piece: 0 nobody has it, 1 running, 2 done, 3 passed unparsed
  std::vector<int> resolve;  // per piece: 0 not handed yet, 1 ready, 2 running, 3 done or nothing to do
  std::size_t steps = 0;     // walk steps done
  bool walking = false;      // a thread runs the next step
  bool failed = false;       // a step failed: no more steps, parses or resolves start
  int running = 0;           // parses and resolves that have started and not ended
  // Per symbol buffer, where a body's first symbol goes; and those no piece holds, the last freed
  // last.
  std::vector<std::uint16_t*> buffer_tops;
  std::vector<std::size_t> free_buffers;
  // The times `changed` was told; written under the lock, watched without it.
  std::atomic<std::uint64_t> changes{0};

  // Per piece, set when the walk is past it: a parse still running may stop (it is then not
  // `parsed`). Read without the lock.
  std::vector<std::atomic<bool>> abandoned;
  // Per piece, set when the walk has reached it while its parse runs: the parse ends at its next
  // checkpoint, and its thread takes the walk on from there, unpacking the rest of the piece into
  // the result as bytes, which costs less than symbols and their resolve. Read without the lock.
  std::vector<std::atomic<bool>> wanted;

  Cursor cur;  // the walk's parse; only the thread running a step touches it

  bool finished() const { return failed || steps == parts.size() + 1; }
};

// Gives piece k's buffer back once neither its parse nor its resolve can touch it; under the lock.
void release_buffer(SplitWork& w, std::size_t k) {
  Piece& piece = w.parts[k];
  if (piece.holds_buffer && w.parse[k] == 2 && w.resolve[k] == 3) {
    piece.holds_buffer = false;
    w.free_buffers.push_back(piece.buffer);
  }
}

// What a thread does next, chosen under the lock.
enum class Task { none, step, parse, resolve };

Task next_task(SplitWork& w, std::size_t& k) {
  if (w.failed) return Task::none;
  const std::size_t pieces = w.parts.size();
  const bool can_step = !w.walking && w.steps <= pieces;
  const bool parse_runs = can_step && w.steps != 0 && w.steps != pieces && w.parse[w.steps] == 1;
  if (can_step &&
      (w.walk == CrilaylaWalk::goes_on ? !parse_runs : w.steps == 0 || w.steps == pieces || w.parse[w.steps] == 2)) {
    k = w.steps;
    return Task::step;
  }
  if (parse_runs && w.walk == CrilaylaWalk::goes_on) w.wanted[w.steps].store(true, std::memory_order_relaxed);
  // Pieces the walk is past or on are no use any more.
  for (std::size_t i = std::max<std::size_t>(1, w.steps + (w.walking ? 1 : 0)); i < pieces && !w.free_buffers.empty();
       ++i) {
    if (w.parse[i] == 0) {
      k = i;
      return Task::parse;
    }
  }
  for (std::size_t i = 1; i < pieces; ++i) {
    if (w.resolve[i] == 1) {
      k = i;
      return Task::resolve;
    }
  }
  if (w.walk == CrilaylaWalk::goes_on && parse_runs) {
    k = w.steps;
    return Task::step;
  }
  return Task::none;
}

// Walk step k, by piece k's parse as it stood when the step began (see SplitWork::parse); throws
// on a damaged stream.
void run_step(SplitWork& w, std::size_t k, int parsed) {
  const Job& job = w.job;
  const std::size_t pieces = w.parts.size();
  if (k == 0) {
    run_serial(job, w.cur, w.parts[1].start_bit);
  } else if (k == pieces) {
    run_serial(job, w.cur, no_stop);
  } else {
    Piece& piece = w.parts[k];
    int met = -1;
    // Whether the parse is known to have ended, so that its flags may be read: a parse the walk
    // caught up with may still be running, writing them.
    bool parse_ended = parsed == 2;
    if (parsed == 2) {
      met = stitch(job, w.cur, piece);
    } else if (parsed == 1) {
      met = catch_up(
          job, w.cur, piece,
          [&] {
            const std::lock_guard<std::mutex> guard(w.lock);
            return w.parse[k] == 2;
          },
          parse_ended);
    } else {
      run_serial(job, w.cur, piece.stop_bit);
    }
    if (w.trace) {
      w.trace->meetings.push_back(met);
      w.trace->taken.push_back(piece.taken ? piece.body_length - piece.taken_from : 0);
      w.trace->unpacked_first.push_back(piece.taken ? piece.taken_from : 0);
      w.trace->cut_short.push_back(parse_ended && piece.parsed && piece.cut_short);
    }
  }
}

void run_parse(SplitWork& w, std::size_t k) {
  try {
    speculate(w.job, w.parts[k], w.candidates, w.abandoned[k], w.wanted[k]);
  } catch (...) {
    w.parts[k].parsed = false;
  }
}

// The rest of piece k's body below what the walk resolved; the walk is past it, so the bytes its
// symbols name are final.
void run_resolve(SplitWork& w, std::size_t k) {
  const Piece& p = w.parts[k];
  resolve(p.top, w.job.end - p.body_start, p.taken_from, p.body_length - p.resolved);
}

// Waits, holding `guard` again on return, until `changed` is told. Watches for a while first: the
// next task or the split's end usually comes soon.
void wait_for_change(SplitWork& w, std::unique_lock<std::mutex>& guard) {
  const std::uint64_t seen = w.changes.load(std::memory_order_relaxed);
  guard.unlock();
  watch_for_change(w.changes, seen, std::chrono::microseconds(50));
  lock_soon(guard);
  w.changed.wait(guard, [&] { return w.changes.load(std::memory_order_relaxed) != seen; });
}

// One thread's share: runs ready tasks until the split is finished, then, on the caller's thread
// (`last`), waits for the tasks other threads still run, which touch the buffers. Pool threads
// leave once nothing is left to start.
void work_on(SplitWork& w, bool last) {
  std::unique_lock<std::mutex> guard(w.lock, std::defer_lock);
  lock_soon(guard);
  for (;;) {
    std::size_t k = 0;
    const Task task = next_task(w, k);
    if (task == Task::none) {
      if (w.finished()) {
        if (!last || w.running == 0) return;
      }
      wait_for_change(w, guard);
      continue;
    }
    bool ok = true;
    int parsed = 0;
    if (task == Task::step) {
      w.walking = true;
      if (k >= 1 && k < w.parts.size()) {
        parsed = w.parse[k];
        if (parsed == 0) w.parse[k] = 3;  // nobody starts it now
        if (w.walk == CrilaylaWalk::waits_then_catches_up) parsed = 1;
      }
    } else {
      if (task == Task::parse) {
        Piece& piece = w.parts[k];
        piece.buffer = w.free_buffers.back();
        w.free_buffers.pop_back();
        piece.holds_buffer = true;
        piece.top = w.buffer_tops[piece.buffer];
      }
      (task == Task::parse ? w.parse : w.resolve)[k] = task == Task::parse ? 1 : 2;
      ++w.running;
    }
    guard.unlock();
    if (task == Task::step) {
      try {
        run_step(w, k, parsed);
      } catch (...) {
        ok = false;
      }
    } else if (task == Task::parse) {
      run_parse(w, k);
    } else {
      run_resolve(w, k);
    }
    lock_soon(guard);
    if (task == Task::step) {
      w.walking = false;
      if (!ok) {
        w.failed = true;
      } else {
        if (k >= 1 && k < w.parts.size()) {
          w.resolve[k] = w.parts[k].taken ? 1 : 3;
          w.abandoned[k].store(true, std::memory_order_relaxed);
          release_buffer(w, k);
        }
        ++w.steps;
      }
    } else {
      (task == Task::parse ? w.parse : w.resolve)[k] = task == Task::parse ? 2 : 3;
      --w.running;
      release_buffer(w, k);
    }
    w.changes.fetch_add(1, std::memory_order_release);
    w.changed.notify_all();
  }
}

}  // namespace

SplitPlan plan_split(std::uint64_t c, std::uint64_t n, const CrilaylaSplit& split) {
  SplitPlan plan;
  if (crilayla_prefix_size + n < split.min_size) return plan;
  const int pool = split.threads < 0 ? TaskPool::helper_limit() : split.threads;
  // Each piece needs stream bits of its own.
  const std::uint64_t most_pieces = std::min<std::uint64_t>(c / 8 + 1, 1u << 16);
  if (split.pieces != 0) {
    // The shape the caller chose: room for twice a piece's mean share of the result, and more for
    // short pieces, in enough buffers for every thread's parse, the bodies waiting for the walk
    // and those waiting to be resolved.
    plan.pieces = static_cast<unsigned>(std::min<std::uint64_t>(split.pieces, most_pieces));
    if (plan.pieces < 2) return plan;
    plan.helpers = std::max(0, std::min(pool, static_cast<int>(plan.pieces) - 1));
    plan.capacity = std::min<std::uint64_t>(n, 2 * (n / plan.pieces) + (64u << 10));
    plan.buffers = std::min<std::size_t>(plan.pieces - 1, 2 * static_cast<std::size_t>(plan.helpers + 1) + 2);
    return plan;
  }
  if (n > split_ratio_limit * c) return plan;
  // The buffers share a budget of symbols: one per thread, and one more for a body that waits
  // for the walk or for its resolve while every thread parses. Each has room for the first and
  // longest piece (a quarter longer than the mean, see unpack_split's cuts) and a fifth more for
  // a result spread unevenly over the stream's bits; so the pieces are as many as the buffers'
  // room asks, seven to eight times the buffers, and the more of them, the less of the stream
  // runs at one thread's speed at the end (the last piece, and any piece the walk reaches before
  // its parse). Where that makes pieces too short, fewer threads share the budget.
  const std::uint64_t symbols =
      std::min((crilayla_prefix_size + n) / 5 * 2, max_working_bytes) / sizeof(std::uint16_t);
  for (int helpers = std::min(pool, TaskPool::helper_limit()); helpers >= 1; --helpers) {
    const auto buffers = static_cast<std::size_t>(helpers) + 2;
    const std::uint64_t each = symbols / buffers;
    if (each <= window + slack + min_piece_bytes) continue;
    const std::uint64_t capacity = each - window - slack;
    const std::uint64_t pieces = (3 * n + 2 * capacity - 1) / (2 * capacity);
    if (pieces > most_pieces || n / pieces < min_piece_bytes) continue;
    plan.pieces = static_cast<unsigned>(pieces);
    plan.helpers = helpers;
    plan.capacity = capacity;
    plan.buffers = std::min<std::size_t>(buffers, plan.pieces - 1);
    return plan;
  }
  return plan;
}

// The split unpacker; false when it failed, leaving the result to the serial unpacker.
bool unpack_split(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base,
                  const CrilaylaSplit& split, const SplitPlan& plan, TaskPool::Lease& lease,
                  CrilaylaSplitTrace* trace) {
  const Job job{stream, c, n, dst_base + crilayla_prefix_size + n, dst_base + crilayla_prefix_size,
                chosen_loop().load(std::memory_order_relaxed)};
  const unsigned pieces = plan.pieces;
  const int helpers = plan.helpers;
  const std::uint64_t bits = c * 8;
  SplitWork work(job, pieces, split.candidates, split.walk, trace);
  // Pieces shrink along the stream, from a quarter more than the mean to a quarter less: the last
  // parses end soon after the others, and the walk, which unpacks the rest of a piece whose parse
  // it reaches, has less left to do alone at the end. Cut k lies at x (5 - x) / 4 of the bits for
  // x = k / pieces. A piece that fills its buffer stops, and the walk unpacks the rest of it.
  const auto cut = [&](std::uint64_t k) { return bits * k * (5 * pieces - k) / (4 * std::uint64_t{pieces} * pieces); };
  for (unsigned k = 0; k < pieces; ++k) {
    Piece& p = work.parts[k];
    p.start_bit = cut(k);
    p.stop_bit = k + 1 == pieces ? bits : cut(k + 1);
    p.capacity = k == 0 ? 0 : plan.capacity;
  }
  // Buffers of exactly the size this split asks for, so that it holds no more than its plan.
  auto& buffers = piece_buffers();
  const std::size_t count = plan.buffers;
  const auto size = static_cast<std::size_t>(slack + plan.capacity + window);
  buffers.resize(count);
  std::uint64_t held = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto& buffer = buffers[i];
    if (buffer.capacity() != size) std::vector<std::uint16_t>(size).swap(buffer);
    buffer.resize(size);
    held += buffer.capacity();
    work.buffer_tops.push_back(buffer.data() + slack + plan.capacity);
    work.free_buffers.push_back(count - 1 - i);  // the first buffers first, as they were last time
  }
  if (trace) trace->working_bytes = held * sizeof(std::uint16_t);

  lease.run(1 + std::max(helpers, 0), helpers, [&](int i) { work_on(work, i == 0); });
  const bool ok = !work.failed;
  if (held > kept_buffer_symbols) std::vector<std::vector<std::uint16_t>>().swap(buffers);
  if (!ok) return false;
  std::memcpy(dst_base, stream + c, crilayla_prefix_size);
  return true;
}

}  // namespace ksn::crilayla_detail
