// The deep sieve's windows: each computed once, by the threads that need it, and read by all.
#include <primesieve.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "deep_sieve.hpp"

namespace dorvik {

namespace {

constexpr uint64_t NO_WINDOW = UINT64_MAX;
// Primes given their first hits at a time; the hits of a batch are kept on the stack.
constexpr std::size_t PRIME_BATCH = 1024;
// The pieces of the deep primes' range per window, at least, when they are not narrowed to
// DEEP_PIECE_WIDTH_MIN: enough that every thread of a large machine takes a few.
constexpr uint64_t PIECES_PER_WINDOW = 64;

}  // namespace

uint64_t deep_window_blocks(uint64_t bits) {
  return std::clamp<uint64_t>((bits + SIEVE_BITS - 1) / SIEVE_BITS, 1, DEEP_WINDOW_BLOCKS);
}

struct DeepSieve::Windows {
  // One window's state. Its bitmaps are the table's survivors until the deep primes are done, and
  // lose each survivor a deep prime removes; once ready they are only read.
  struct Slot {
    uint64_t window = NO_WINDOW;
    uint64_t first_block = 0;  // counted from k_first
    uint64_t blocks = 0;
    uint64_t span = 0;             // bits of the window inside the range, from its first block's bit 0
    uint64_t bits_unreleased = 0;  // bits of the search in the window not scanned yet
    uint64_t table_tasks = 0;
    uint64_t table_taken = 0;
    uint64_t table_done = 0;
    uint64_t pieces_taken = 0;
    uint64_t pieces_done = 0;
    bool ready = false;
    bool abandoned = false;  // a piece was left for a stop: the window never becomes ready
    std::vector<SieveBitmap> bitmaps;
  };

  Windows(const SearchRange& range, uint64_t depth, uint64_t first_index, uint64_t end_index, uint64_t blocks)
      : range(range), depth(depth), first_index(first_index), end_index(end_index),
        first_block(first_index / SIEVE_BITS),
        window_blocks(blocks != 0 ? blocks : deep_window_blocks(end_index - first_index)),
        plan(make_first_hit_plan(range.n, best_first_hit_kernel())) {
    const uint64_t width = depth - SIEVE_PRIME_MAX;
    piece_width = std::clamp<uint64_t>((width + PIECES_PER_WINDOW - 1) / PIECES_PER_WINDOW, DEEP_PIECE_WIDTH_MIN,
                                       DEEP_PIECE_WIDTH_MAX);
    pieces = (width + piece_width - 1) / piece_width;
  }

  void start(Slot& s, uint64_t window) {
    s.window = window;
    s.first_block = first_block + window * window_blocks;
    const uint64_t end_block = (end_index - 1) / SIEVE_BITS + 1;
    s.blocks = std::min(window_blocks, end_block - s.first_block);
    const uint64_t first_bit = s.first_block * SIEVE_BITS;
    const uint64_t end_bit = std::min(end_index, first_bit + s.blocks * SIEVE_BITS);
    s.span = end_bit - first_bit;
    s.bits_unreleased = end_bit - std::max(first_index, first_bit);
    s.table_tasks = (s.blocks + DEEP_TABLE_TASK_BLOCKS - 1) / DEEP_TABLE_TASK_BLOCKS;
    s.table_taken = s.table_done = s.pieces_taken = s.pieces_done = 0;
    s.ready = s.abandoned = false;
    // Allocated at a slot's first window, at the largest size, and reused.
    if (s.bitmaps.size() < window_blocks) s.bitmaps.resize(window_blocks);
  }

  bool has_task(const Slot& s) const {
    return s.window != NO_WINDOW && !s.ready && !s.abandoned &&
           (s.table_taken < s.table_tasks || s.pieces_taken < pieces);
  }

  // Takes one task of the window and does it, with the lock released meanwhile; false when there
  // was none to take now (the table is not done yet, or every piece is taken) or a stop left it.
  bool do_task(std::unique_lock<std::mutex>& lock, Slot& s, const TableBlockSieve& table, const DeepPoll& poll) {
    if (s.table_taken < s.table_tasks) {
      const uint64_t from = s.table_taken++ * DEEP_TABLE_TASK_BLOCKS;
      const uint64_t to = std::min(s.blocks, from + DEEP_TABLE_TASK_BLOCKS);
      lock.unlock();
      for (uint64_t b = from; b < to; ++b) table(s.first_block + b, s.bitmaps[b]);
      lock.lock();
      if (++s.table_done == s.table_tasks) changed.notify_all();
      return true;
    }
    // Deep primes strike only survivors, so they wait for the whole table.
    if (s.table_done < s.table_tasks || s.pieces_taken == pieces || s.abandoned) return false;
    const uint64_t piece = s.pieces_taken++;
    lock.unlock();
    const bool whole = strike_piece(s, piece, poll);
    lock.lock();
    if (!whole) {
      s.abandoned = true;
      changed.notify_all();
      return false;
    }
    if (++s.pieces_done == pieces) {
      s.ready = true;
      changed.notify_all();
    }
    return true;
  }

  // Waits a moment for another thread's progress, then lets the caller answer the search.
  bool wait_and_poll(std::unique_lock<std::mutex>& lock, const DeepPoll& poll) {
    changed.wait_for(lock, std::chrono::milliseconds(DEEP_WAIT_MS));
    lock.unlock();
    const bool stop = poll();
    lock.lock();
    return stop;
  }

  // The primes of one piece, (low, high], strike the window's survivors; false when poll asked
  // for a stop before the piece was done.
  bool strike_piece(Slot& s, uint64_t piece, const DeepPoll& poll) {
    const uint64_t low = SIEVE_PRIME_MAX + piece * piece_width;
    const uint64_t high = std::min(depth, low + piece_width);
    const uint64_t k0 = range.k_first + 2 * (s.first_block * SIEVE_BITS);
    primesieve::iterator primes(low + 1, high);
    uint64_t hit_primes[PRIME_BATCH];
    uint64_t hit_offsets[PRIME_BATCH];
    for (;;) {
      primes.generate_next_primes();
      const uint64_t* const batch = primes.primes_;
      const auto count = static_cast<std::size_t>(std::upper_bound(batch, batch + primes.size_, high) - batch);
      for (std::size_t at = 0; at < count; at += PRIME_BATCH) {
        const std::size_t hits = first_hits_below(plan, k0, s.span, batch + at, std::min(PRIME_BATCH, count - at),
                                                  hit_primes, hit_offsets);
        for (std::size_t i = 0; i < hits; ++i) {
          for (uint64_t h = hit_offsets[i]; h < s.span; h += hit_primes[i]) strike(s, h, hit_primes[i], k0);
        }
      }
      if (count < primes.size_) return true;
      if (poll()) return false;
    }
  }

  // p divides the candidate at bit h of the window. A survivor stays when 2^(N-1) = 1 (mod p), as
  // N may then still be a base-2 probable prime; in particular N = p (prime) always stays, by
  // Fermat's little theorem. Other threads may clear other bits of the word meanwhile.
  void strike(Slot& s, uint64_t h, uint64_t p, uint64_t k0) {
    uint32_t* const word = &s.bitmaps[h / SIEVE_BITS].words[(h % SIEVE_BITS) / 32];
    const uint32_t bit = 1U << (h % 32);
    if ((__atomic_load_n(word, __ATOMIC_RELAXED) & bit) == 0) return;
    if (fermat_residue_mod_prime(k0 + 2 * h, range.n, p) != 1) __atomic_fetch_and(word, ~bit, __ATOMIC_RELAXED);
  }

  const SearchRange range;
  const uint64_t depth;
  const uint64_t first_index;
  const uint64_t end_index;
  const uint64_t first_block;
  const uint64_t window_blocks;
  const FirstHitPlan plan;
  uint64_t piece_width = 0;
  uint64_t pieces = 0;

  std::mutex mutex;  // guards the slots' state (not the bitmaps' bits)
  std::condition_variable changed;
  std::array<Slot, DEEP_WINDOW_SLOTS> slots;
};

DeepSieve::DeepSieve(const SearchRange& range, uint64_t depth, uint64_t first_index, uint64_t end_index,
                     uint64_t window_blocks)
    : windows_(std::make_unique<Windows>(range, depth, first_index, end_index, window_blocks)) {}

DeepSieve::~DeepSieve() = default;

uint64_t DeepSieve::window_blocks() const { return windows_->window_blocks; }

const uint32_t* DeepSieve::acquire(uint64_t block, const TableBlockSieve& table, const DeepPoll& poll) {
  Windows& w = *windows_;
  const uint64_t window = (block - w.first_block) / w.window_blocks;
  Windows::Slot& s = w.slots[window % DEEP_WINDOW_SLOTS];
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    if (s.window == window && s.ready) return s.bitmaps[block - s.first_block].words.data();
    // Chunks are taken in increasing k, so a window's slot is only ever wanted again for a later
    // window, once every bit of the earlier one was scanned.
    if (s.window != window && (s.window == NO_WINDOW || s.bits_unreleased == 0)) {
      w.start(s, window);
      continue;
    }
    if (s.window == window && w.do_task(lock, s, table, poll)) continue;
    if (w.wait_and_poll(lock, poll)) return nullptr;
  }
}

void DeepSieve::release(uint64_t block, uint64_t bits) {
  Windows& w = *windows_;
  const uint64_t window = (block - w.first_block) / w.window_blocks;
  Windows::Slot& s = w.slots[window % DEEP_WINDOW_SLOTS];
  const std::lock_guard<std::mutex> lock(w.mutex);
  s.bits_unreleased -= bits;
  if (s.bits_unreleased == 0) w.changed.notify_all();
}

void DeepSieve::help(const TableBlockSieve& table, const DeepPoll& poll) {
  Windows& w = *windows_;
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    bool left = false;
    bool done = false;
    for (Windows::Slot& s : w.slots) {
      if (!w.has_task(s)) continue;
      left = true;
      if (w.do_task(lock, s, table, poll)) {
        done = true;
        break;
      }
    }
    if (!left) return;
    if (!done && w.wait_and_poll(lock, poll)) return;
  }
}

}  // namespace dorvik
