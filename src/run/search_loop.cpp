// The search over the range: chunks of blocks taken in increasing k by worker threads, each with
// its own sieve offsets, bitmap and tester, and the main thread's waiting loop, which prints the
// progress line, keeps the checkpoint and stops the search on a signal.
#include <pthread.h>
#include <unistd.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config.hpp"
#include "deep_sieve.hpp"
#include "divisibility.hpp"
#include "run.hpp"
#include "search_request.hpp"
#include "sieve.hpp"

namespace dorvik {

namespace {

// Sent by the last worker to end the main thread's wait at once.
constexpr int WAKE_SIGNAL = SIGUSR2;
constexpr uint64_t NO_CHUNK = UINT64_MAX;

// The stop signals the program was not started with ignored, and the wake-up signal: set once
// by block_stop_signals before any thread starts, read only after.
sigset_t waited_set;

const sigset_t& waited_signals() { return waited_set; }

thread_local SearchRequestAnswer* request_answer = nullptr;

// Odd k per chunk: whole blocks, about sixteen chunks per thread, so that the threads end within a
// sixteenth of a thread's share of each other; from 1 to 16 blocks, as a chunk's first block
// costs a seek of about a block's sieve. A range of fewer than sixteen blocks per thread takes
// chunks of a power-of-two part of a block (down to a 64th): each thread then sieves the blocks
// of its chunks itself, which costs little where a block's tests take long, as they do at large n.
uint64_t default_chunk_size(uint64_t odd_k, unsigned threads) {
  if (threads == 1) return 16 * uint64_t{SIEVE_BITS};
  const uint64_t wanted = std::max<uint64_t>(odd_k / (16 * uint64_t{threads}), 1);
  if (wanted >= SIEVE_BITS) return std::min<uint64_t>(wanted / SIEVE_BITS, 16) * SIEVE_BITS;
  uint64_t size = SIEVE_BITS;
  while (size > SIEVE_BITS / 64 && size > wanted) size /= 2;
  return size;
}

SearchCounters operator+(const SearchCounters& a, const SearchCounters& b) {
  return {a.survivors + b.survivors, a.probable_primes + b.probable_primes};
}

// One thread's sieve, BlockSieve by the run's arithmetic, which a seek puts at any block exactly
// as b blocks of sieving from k_first leave it; the table's first offsets are shared read-only.
class BlockSource {
 public:
  BlockSource(const SievePrimeTable& table, Algorithms algorithms, bool strike_pass)
      : sieve_(table, algorithms), strike_pass_(strike_pass) {}

  // Fills bitmap with block b's survivors; bitmap keeps them from the last call.
  void fill(uint64_t block, SieveBitmap& bitmap) {
    if (block == filled_) return;
    filled_ = block;
    sieve_into(block, bitmap);
  }

  // Fills bitmap with block b's survivors, whatever it held.
  void sieve_into(uint64_t block, SieveBitmap& bitmap) {
    if (!strike_pass_) {
      std::fill(bitmap.words.begin(), bitmap.words.end(), ~0U);
      return;
    }
    if (block != sieve_.block()) sieve_.seek(block);
    sieve_.sieve_next(bitmap);
  }

 private:
  BlockSieve sieve_;
  bool strike_pass_;
  uint64_t filled_ = NO_CHUNK;
};

// The snapshot protocol of the progress lines and checkpoints. An index counts odd k from k_first.
//
// What a published state promises. A worker's slot holds (chunk, next_index, counters, epoch),
// written only by publish(), under mutex_, and only where this holds: every k of the chunk from its
// first index below next_index has had its whole test (sieved; a survivor tested unless the deep
// sieve left it out), its results lines are delivered (factors.txt, then the console), and counters
// are exactly the survivors and probable primes among those k; nothing from next_index on is in
// counters. It stays true as the worker goes on, since tests below it stay whole.
//
// When a thread publishes. On taking a chunk (its first index, no counters); after each block, once
// flush() has made the block's tests whole (settle); and, when it sees a stop or epoch_ move past
// the epoch it last answered, at the next survivor, at a poll inside a test (Place::answer) or
// while it waits for a deep window: then as the state before the tests in flight (Place::state: the
// first k of the batch held or of a screen still waiting, the block's survivors below it counted
// from the bitmap, the probable primes counted below it), or, with none in flight, the state it
// published stands and only its epoch is written. A state published at a poll of the transform's
// chains also carries the batch's own state (batch, has_batch: its k, the chain, the step and the
// residues), copied in the same critical section, whose first k is next_index's; so does one of
// a resume's first chunk at that batch's first k before the batch begins (the resume's own state,
// which a first chunk not yet taken stands for too); every other publication clears has_batch,
// so a batch state is always that of the published next_index.
// A worker with no chunk left writes the epoch alone. A finished chunk leaves its slot (chunk = NO_CHUNK) and enters finished_above_ in the same
// critical section, so its counts are in exactly one of the two.
//
// Why the main thread's snapshot is consistent. gather_states() moves epoch_ on and waits, taking
// mutex_ only to look, until each slot carries the new epoch or its worker has ended: every state
// is then as recent as the worker's last poll. lowest_index_not_done() then reads, under mutex_,
// the finished chunks' counters in chunk order (those above an unfinished chunk wait in
// finished_above_) and the state of the lowest unfinished chunk: chunks are taken in increasing
// order, so it is either a worker's published chunk or not yet begun (its first index, no
// counters). Every k below the index it returns is searched and counted once, whatever the workers
// do meanwhile, since each part read holds the promise above on its own. The batch state of that
// chunk's slot is copied in the same critical section, so it is the state of the index returned.
//
// Why a results line is never lost or counted twice. A state never passes a k before that k's lines
// are delivered, so no resume from it skips a line. A stop gives up the tests in flight
// (BatchAbandoned) only when they have delivered no line, and otherwise lets them finish, so the
// state a stopped run ends with, and the checkpoint it writes, lies above every line delivered: a
// resume reports none again. A batch state lies past every line the batch delivered (its screens
// below the slot it names are whole, its own slot has reported none), so where the stop writes a
// checkpoint it may give the batch up at such a poll whatever it reported: a resume from the
// checkpoint goes on without repeating a line. (Without one, the rest is searched by the printed
// command from the batch's first k, so a batch that reported a line is finished first.)
// A periodic checkpoint taken inside tests without a batch state lies before them, so only a run
// killed without its stop (SIGKILL, a power cut) can repeat their lines on resume.
struct WorkerSlot {
  uint64_t chunk = NO_CHUNK;
  uint64_t next_index = 0;
  SearchCounters counters;
  uint32_t epoch = 0;
  bool finished = false;
  bool has_batch = false;  // batch is the state of the batch from next_index on
  BatchState batch;        // sized once by the worker
};

class Search {
 public:
  Search(const RunConfiguration& config, uint64_t sieve_depth, const BasePowers& powers, const SievePrimeTable& table,
         const CheckpointState& start)
      : range_(config.range), control_(config), powers_(powers), table_(table), algorithms_(config.algorithms),
        strike_pass_(config.strike_pass), total_(odd_k_count(config.range)),
        start_index_((start.next_k - config.range.k_first) / 2), threads_(search_threads(config.threads)),
        resume_(start.has_batch ? &start.batch : nullptr),
        layouts_(batch_state_layouts(config.range, config.algorithms, config.transform_n_min)),
        prefix_counters_(start.counters) {
    chunk_size_ = default_chunk_size(total_ - start_index_, threads_);
    if (sieve_depth > SIEVE_PRIME_MAX && start_index_ < total_) {
      deep_ = std::make_unique<DeepSieve>(range_, sieve_depth, start_index_, total_);
      // The threads share a window's blocks, so that few windows live at once.
      const uint64_t shared = std::max<uint64_t>(deep_->window_blocks() / (2 * uint64_t{threads_}), 1) * SIEVE_BITS;
      chunk_size_ = std::min(chunk_size_, shared);
    }
    if (config.chunk_size != 0) chunk_size_ = config.chunk_size;
    // Chunk c starts at the multiple of chunk_size_ it holds, the first at start_index_.
    first_chunk_ = start_index_ / chunk_size_;
    // A batch resumed from its state must come whole to the first chunk's tester, as it came to
    // the stopped run's: the first chunk then ends at its last k + 1 when the batch was short
    // (flushed at its block's or chunk's end, with no survivor tested after it), and not before
    // it when the batch was full.
    if (resume_ != nullptr) {
      const uint64_t after = (resume_->k[resume_->count - 1] - range_.k_first) / 2 + 1;
      resume_end_ = resume_->count < BatchState::LANES ? after : std::max(after, (first_chunk_ + 1) * chunk_size_);
    }
    chunk_count_ = start_index_ == total_ ? 0 : (total_ - 1) / chunk_size_ + 1 - first_chunk_;
    // One chunk more, perhaps empty, so that the first one can end at resume_end_ in any range.
    if (resume_ != nullptr && chunk_count_ != 0) ++chunk_count_;
    slots_.resize(threads_);
  }

  SearchOutcome run() {
    main_thread_ = pthread_self();
    running_ = threads_;
    SearchOutcome outcome;
    std::vector<std::thread> workers;
    workers.reserve(threads_);
    for (unsigned slot = 0; slot < threads_; ++slot) {
      // A thread the system cannot give (a process limit, no room for its stack) ends the search
      // before it is under way: the threads started stop at their next survivor, whole lines
      // written, and are joined, and what they searched is kept like a stop's.
      try {
        workers.emplace_back([this, slot] { work(slot); });
      } catch (const std::system_error& error) {
        outcome.thread_error = error.code().value();
        break;
      } catch (const std::bad_alloc&) {
        outcome.thread_error = ENOMEM;
        break;
      }
    }
    outcome.threads_started = static_cast<unsigned>(workers.size());
    if (outcome.thread_error == 0) {
      wait_loop();
    } else {
      stop_.store(true);
      running_.fetch_sub(threads_ - outcome.threads_started);
    }
    for (std::thread& worker : workers) worker.join();
    if (stop_.load()) search_requests.fetch_sub(1);

    const uint64_t index = lowest_index_not_done(outcome.counters, &saved_);
    outcome.next_k = range_.k_first + 2 * index;
    if (index != total_) outcome.stop_signal = stop_signal_;
    if (!control_.checkpoint.empty()) {
      if (index == total_) {
        std::remove(control_.checkpoint.c_str());
      } else {
        save_checkpoint(index, outcome.counters);
      }
    }
    return outcome;
  }

 private:
  // Chunk c is [boundary(c), boundary(c + 1)); past a resumed batch's first chunk, none begins
  // before that chunk's end.
  uint64_t boundary(uint64_t chunk) const {
    if (chunk == 0) return start_index_;
    if (chunk >= chunk_count_) return total_;
    if (resume_ != nullptr && chunk == 1) return std::min(total_, resume_end_);
    return std::min(total_, std::max((first_chunk_ + chunk) * chunk_size_, resume_ != nullptr ? resume_end_ : 0));
  }
  uint64_t chunk_begin(uint64_t chunk) const { return boundary(chunk); }
  uint64_t chunk_end(uint64_t chunk) const { return boundary(chunk + 1); }

  void work(unsigned slot) {
    try {
      search_chunks(slot);
    } catch (const std::bad_alloc&) {
      // A thread's tables did not fit where the big integers did; the search cannot go on.
      const std::lock_guard<std::mutex> lock(console_mutex());
      std::printf("Out of memory for n = %u: could not allocate the run's tables.\n", range_.n);
      std::fflush(stdout);
      _exit(1);
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slots_[slot].finished = true;
    }
    if (running_.fetch_sub(1) == 1) pthread_kill(main_thread_, WAKE_SIGNAL);
  }

  // One worker's place in its chunk, read where a stop or a checkpoint finds it: inside a
  // candidate test (the tests' polls call answer()) or between two survivors.
  class Place final : public SearchRequestAnswer {
   public:
    Place(Search& search, unsigned slot, const CandidateTester& tester, const SieveBitmap& bitmap)
        : search_(search), slot_(slot), tester_(tester), bitmap_(bitmap) {
      set_search_request_answer(this);
    }
    ~Place() { set_search_request_answer(nullptr); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    void begin_chunk(uint64_t chunk) {
      chunk_ = chunk;
      probable_before_ = tester_.probable_primes();
    }
    // The block of bitmap from index on, with the chunk's counters below index.
    void begin_block(uint64_t block_index, uint64_t index, const SearchCounters& counters) {
      block_index_ = block_index;
      block_first_ = index;
      at_block_ = counters;
    }

    // Every survivor below `next` given to the tester (or left out by the deep sieve), with
    // counters: the chunk's state once the tests are whole. A test not whole moves it back to
    // that test's k, with the survivors of the block below it; the tests of the batch in flight
    // are given up by a stop and searched again on a resume.
    void state(uint64_t next, SearchCounters counters, uint64_t& index, SearchCounters& below) const {
      uint64_t first_k = 0;
      uint64_t probable = 0;
      if (!tester_.unfinished(first_k, probable)) {
        counters.probable_primes = tester_.probable_primes() - probable_before_;
        index = next;
        below = counters;
        return;
      }
      index = (first_k - search_.range_.k_first) / 2;
      below.survivors = at_block_.survivors + survivors_between(block_first_ - block_index_, index - block_index_);
      below.probable_primes = probable - probable_before_;
    }
    void publish_state(uint64_t next, const SearchCounters& counters, uint32_t epoch) {
      uint64_t index = 0;
      SearchCounters below;
      state(next, counters, index, below);
      search_.publish(slot_, chunk_, index, below, epoch, &tester_);
      epoch_ = epoch;
    }

    // After a stop threw out of the tests in flight: the state before them (with the batch's own,
    // which the throw left in the form), or the block's first k should no test have been in flight.
    void publish_given_up(uint64_t epoch) {
      uint64_t first_k = 0;
      uint64_t probable = 0;
      if (tester_.unfinished(first_k, probable)) {
        publish_state(0, {}, static_cast<uint32_t>(epoch));
      } else {
        search_.publish(slot_, chunk_, block_first_, at_block_, static_cast<uint32_t>(epoch));
      }
    }

    // A poll inside a test: a checkpoint takes the state before the tests in flight.
    void answer() override {
      if (search_.stop_.load()) {
        if (!tester_.reported_in_flight() || (!search_.control_.checkpoint.empty() && tester_.batch_state(probe_))) {
          throw BatchAbandoned{};
        }
        return;
      }
      const uint32_t now = search_.epoch_.load();
      if (now == epoch_) return;
      uint64_t first_k = 0;
      uint64_t probable = 0;
      if (!tester_.unfinished(first_k, probable)) {
        // The published state stands.
        const std::lock_guard<std::mutex> lock(search_.mutex_);
        search_.slots_[slot_].epoch = now;
        epoch_ = now;
        return;
      }
      publish_state(0, {}, now);
    }

    uint32_t epoch_ = 0;  // the last request answered

   private:
    // Survivors of the block's bitmap in bits [from, to).
    uint64_t survivors_between(uint64_t from, uint64_t to) const {
      uint64_t count = 0;
      for (uint64_t bit = from; bit < to;) {
        const uint64_t w = bit / 32;
        uint32_t word = bitmap_.words[w] & (~0U << (bit % 32));
        const uint64_t word_end = (w + 1) * 32;
        if (to < word_end) word &= ~0U >> (word_end - to);
        count += static_cast<uint64_t>(__builtin_popcount(word));
        bit = word_end;
      }
      return count;
    }

    Search& search_;
    const unsigned slot_;
    const CandidateTester& tester_;
    const SieveBitmap& bitmap_;
    uint64_t chunk_ = NO_CHUNK;
    uint64_t probable_before_ = 0;
    uint64_t block_index_ = 0;
    uint64_t block_first_ = 0;
    SearchCounters at_block_;
    // A stop's look at the batch state: sized at the first stop that finds one, once per thread.
    BatchState probe_;
  };

  void search_chunks(unsigned slot) {
    const std::unique_ptr<CandidateTester> tester =
        make_candidate_tester(range_, powers_, algorithms_, control_.transform_n_min);
    if (tester->batch_state_limbs() != 0 && !control_.checkpoint.empty()) {
      // The slot's batch state, allocated once for the thread: the most words of lanes and of
      // bases (and of a block in flight) any of the tester's forms holds.
      std::size_t lanes = 0, bases = 0, block = 0;
      for (const BatchStateLayout& layout : layouts_) {
        for (const uint32_t stage : {BatchState::base_two, BatchState::screen}) {
          lanes = std::max(lanes, layout.lanes[stage] * layout.limbs);
          bases = std::max(bases, layout.bases[stage] * layout.limbs);
        }
        if (layout.blocks) block = std::max(block, BATCH_STATE_BLOCK * layout.limbs);
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      slots_[slot].batch.lanes.reserve(lanes);
      slots_[slot].batch.bases.reserve(bases);
      slots_[slot].batch.block.reserve(block);
    }
    BlockSource sieve(table_, algorithms_, strike_pass_);
    auto bitmap = std::make_unique<SieveBitmap>();
    Place place(*this, slot, *tester, *bitmap);
    place.epoch_ = epoch_.load();
    // The table survivors of the deep sieve's windows, from offsets of their own.
    std::unique_ptr<BlockSource> window_source;
    const TableBlockSieve window_table = [&](uint64_t block, SieveBitmap& survivors) {
      if (!window_source) window_source = std::make_unique<BlockSource>(table_, algorithms_, strike_pass_);
      window_source->sieve_into(block, survivors);
    };
    for (bool stopped = false; !stopped && !stop_.load();) {
      const uint64_t chunk = next_chunk_.fetch_add(1);
      if (chunk >= chunk_count_) break;
      const uint64_t end = chunk_end(chunk);
      uint64_t index = chunk_begin(chunk);
      place.begin_chunk(chunk);
      // The first chunk of a resume holds the batch whose state the checkpoint kept.
      if (chunk == 0 && resume_ != nullptr) tester->resume_batch(resume_);
      publish(slot, chunk, index, {}, place.epoch_, tester.get());
      SearchCounters counters;
      const uint64_t probable_before = tester->probable_primes();
      const auto settle = [&](uint64_t next) {
        tester->flush();
        counters.probable_primes = tester->probable_primes() - probable_before;
        place.epoch_ = epoch_.load();
        publish(slot, chunk, next, counters, place.epoch_);
      };
      // While a window is computed, the chunk's state is its next block's first k: the tests of
      // the blocks before are whole.
      const DeepPoll poll = [&] {
        if (epoch_.load(std::memory_order_relaxed) != place.epoch_) place.publish_state(index, counters, epoch_.load());
        return stop_.load();
      };
      try {
        while (index < end && !stopped) {
          const uint64_t block = index / SIEVE_BITS;
          const uint64_t block_index = block * SIEVE_BITS;
          sieve.fill(block, *bitmap);
          place.begin_block(block_index, index, counters);
          // Survivors whose bit is clear here are composites that cannot pass the base-2 test:
          // they are counted as survivors and never tested.
          const uint32_t* to_test = nullptr;
          if (deep_) {
            to_test = deep_->acquire(block, window_table, poll);
            if (to_test == nullptr) {
              place.publish_state(index, counters, epoch_.load());
              stopped = true;
              break;
            }
          }
          const auto first_bit = static_cast<uint32_t>(index - block_index);
          const auto end_bit = static_cast<uint32_t>(std::min<uint64_t>(end - block_index, SIEVE_BITS));
          // The set bits a word at a time, each word's bits below first_bit and from end_bit on masked.
          for (uint32_t w = first_bit / 32; w * 32 < end_bit && !stopped; ++w) {
            uint32_t word = bitmap->words[w];
            if (w == first_bit / 32) word &= ~0U << (first_bit % 32);
            if ((w + 1) * 32 > end_bit) word &= ~0U >> ((w + 1) * 32 - end_bit);
            const uint32_t test_word = to_test != nullptr ? to_test[w] : ~0U;
            while (word != 0) {
              const auto bit = static_cast<uint32_t>(__builtin_ctz(word));
              const uint32_t j = w * 32 + bit;
              word &= word - 1;
              ++counters.survivors;
              if ((test_word >> bit) & 1U) tester->test(range_.k_first + 2 * (block_index + j));
              // A stop ends the search here; a new epoch asks for the chunk's state. Neither waits
              // for the tests held: the state is the one before them.
              if (stop_.load(std::memory_order_relaxed) || epoch_.load(std::memory_order_relaxed) != place.epoch_) {
                place.publish_state(block_index + j + 1, counters, epoch_.load());
                if (stop_.load()) stopped = true;
                if (stopped) break;
              }
            }
          }
          if (stopped) break;
          if (deep_) deep_->release(block, end_bit - first_bit);
          index = block_index + end_bit;
          settle(index);
          stopped = stop_.load();
        }
      } catch (const BatchAbandoned&) {
        // The state before the tests given up.
        place.publish_given_up(epoch_.load());
        stopped = true;
        index = NO_CHUNK;
      }
      if (!stopped || index == end) finish_chunk(slot, chunk, counters);
    }
    // No chunk is left to take: a window still being computed gets this thread's help.
    if (deep_ && !stop_.load()) {
      deep_->help(window_table, [&] {
        const uint32_t now = epoch_.load(std::memory_order_relaxed);
        if (now != place.epoch_) {
          place.epoch_ = now;
          const std::lock_guard<std::mutex> lock(mutex_);
          slots_[slot].epoch = now;
        }
        return stop_.load();
      });
    }
  }

  // With tester, the batch in flight's own state when it has one and it starts at next_index, for
  // a run that keeps a checkpoint.
  void publish(unsigned slot, uint64_t chunk, uint64_t next_index, const SearchCounters& counters, uint32_t epoch,
               const CandidateTester* tester = nullptr) {
    const std::lock_guard<std::mutex> lock(mutex_);
    WorkerSlot& place = slots_[slot];
    place.chunk = chunk;
    place.next_index = next_index;
    place.counters = counters;
    place.epoch = epoch;
    place.has_batch = tester != nullptr && !control_.checkpoint.empty() && tester->batch_state(place.batch) &&
                      place.batch.k[0] == range_.k_first + 2 * next_index;
  }

  // Chunks finish out of order; the counters of those above the lowest unfinished one wait.
  void finish_chunk(unsigned slot, uint64_t chunk, const SearchCounters& counters) {
    const std::lock_guard<std::mutex> lock(mutex_);
    slots_[slot].chunk = NO_CHUNK;
    finished_above_[chunk] = counters;
    for (auto it = finished_above_.begin(); it != finished_above_.end() && it->first == prefix_chunks_;
         it = finished_above_.erase(it)) {
      prefix_counters_ = prefix_counters_ + it->second;
      ++prefix_chunks_;
    }
  }

  // Every k below the index returned is searched, with counters; the index is total_ when the
  // range is done. The lowest unfinished chunk is being searched by a worker, or not begun.
  // With batch, the batch state of that index is copied into it, has_batch telling whether
  // there is one.
  uint64_t lowest_index_not_done(SearchCounters& counters, CheckpointState* batch = nullptr) {
    const std::lock_guard<std::mutex> lock(mutex_);
    counters = prefix_counters_;
    if (batch != nullptr) batch->has_batch = false;
    if (prefix_chunks_ >= chunk_count_) return total_;
    for (const WorkerSlot& slot : slots_) {
      if (slot.chunk == prefix_chunks_) {
        counters = counters + slot.counters;
        if (batch != nullptr && slot.has_batch) copy_batch(slot.batch, *batch);
        return slot.next_index;
      }
    }
    // Not begun: the first chunk of a resume is then still at its batch's first k, whose state
    // the resume read.
    if (batch != nullptr && prefix_chunks_ == 0 && resume_ != nullptr) copy_batch(*resume_, *batch);
    return chunk_begin(prefix_chunks_);
  }

  static void copy_batch(const BatchState& from, CheckpointState& into) {
    into.has_batch = true;
    into.batch.stage = from.stage;
    into.batch.form = from.form;
    into.batch.count = from.count;
    std::copy(from.k, from.k + BatchState::LANES, into.batch.k);
    into.batch.passed = from.passed;
    into.batch.slot = from.slot;
    into.batch.step = from.step;
    into.batch.limbs = from.limbs;
    into.batch.lanes.assign(from.lanes.begin(), from.lanes.end());
    into.batch.bases.assign(from.bases.begin(), from.bases.end());
    into.batch.block_chain = from.block_chain;
    into.batch.block.assign(from.block.begin(), from.block.end());
  }

  // Asks every worker for its state at its next survivor or block end and waits until each has
  // given it; false when a stop signal came meanwhile.
  bool gather_states() {
    const uint32_t epoch = epoch_.fetch_add(1) + 1;
    // The tests in flight answer at their next poll, without waiting for their batch.
    search_requests.fetch_add(1);
    struct Release {
      ~Release() { search_requests.fetch_sub(1); }
    } release;
    const sigset_t& set = waited_signals();
    for (;;) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        bool all = true;
        for (const WorkerSlot& slot : slots_) all = all && (slot.finished || slot.epoch == epoch);
        if (all) return true;
      }
      const timespec pause{0, 1000000};
      const int sig = sigtimedwait(&set, nullptr, &pause);
      if (sig > 0 && sig != WAKE_SIGNAL) {
        stop(sig);
        return false;
      }
    }
  }

  void stop(int sig) {
    stop_signal_ = sig;
    stop_.store(true);
    stop_waiting_for_results_lock();
    // Held until the search ends: every poll from now on answers it.
    search_requests.fetch_add(1);
  }

  // The state of saved_'s batch, which lowest_index_not_done filled for index, goes with it.
  void save_checkpoint(uint64_t index, const SearchCounters& counters) {
    saved_.k_first = range_.k_first;
    saved_.k_last = range_.k_last;
    saved_.n = range_.n;
    saved_.next_k = range_.k_first + 2 * index;
    saved_.counters = counters;
    saved_.form = saved_.has_batch && saved_.batch.form < layouts_.size() ? layouts_[saved_.batch.form].form : "";
    std::string why;
    if (!write_checkpoint(control_.checkpoint, saved_, why) && !checkpoint_failed_) {
      // Said once; the search goes on, and a later write may succeed.
      checkpoint_failed_ = true;
      std::fprintf(stderr, "dorvik: cannot write the checkpoint %s: %s\n", control_.checkpoint.c_str(), why.c_str());
    }
  }

  // The main thread: sleeps until a signal, the last worker's end or the next progress line or
  // checkpoint is due.
  void wait_loop() {
    using clock = std::chrono::steady_clock;
    const sigset_t& set = waited_signals();
    auto next_progress = clock::now() + std::chrono::seconds(PROGRESS_INTERVAL_SECONDS);
    const std::chrono::milliseconds checkpoint_interval(control_.checkpoint_interval_ms);
    auto next_checkpoint = clock::now() + checkpoint_interval;
    while (running_.load() > 0) {
      auto due = next_progress;
      if (!control_.checkpoint.empty()) due = std::min(due, next_checkpoint);
      const auto wait = std::max(clock::duration::zero(), due - clock::now());
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
      const timespec timeout{static_cast<time_t>(seconds.count()),
                             static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count())};
      const int sig = sigtimedwait(&set, nullptr, &timeout);
      if (sig > 0 && sig != WAKE_SIGNAL) {
        stop(sig);
        return;
      }
      const auto now = clock::now();
      const bool progress_due = now >= next_progress;
      const bool checkpoint_due = !control_.checkpoint.empty() && now >= next_checkpoint;
      if (!progress_due && !checkpoint_due) continue;
      if (!gather_states()) return;
      SearchCounters counters;
      const uint64_t index = lowest_index_not_done(counters, checkpoint_due ? &saved_ : nullptr);
      if (progress_due) {
        report_progress(range_.k_first, range_.k_last, range_.k_first + 2 * index);
        next_progress = now + std::chrono::seconds(PROGRESS_INTERVAL_SECONDS);
      }
      if (checkpoint_due) {
        save_checkpoint(index, counters);
        next_checkpoint = now + checkpoint_interval;
      }
    }
  }

  const SearchRange range_;
  const RunConfiguration& control_;
  const BasePowers& powers_;
  const SievePrimeTable& table_;
  const Algorithms algorithms_;
  const bool strike_pass_;
  const uint64_t total_;        // odd k in the range
  const uint64_t start_index_;  // the first not yet searched
  const unsigned threads_;
  std::unique_ptr<DeepSieve> deep_;  // none for the table alone
  uint64_t chunk_size_ = 0;
  uint64_t first_chunk_ = 0;
  uint64_t chunk_count_ = 0;
  const BatchState* resume_;     // the batch state the run resumes, or null
  uint64_t resume_end_ = 0;      // with resume_: the end of the first chunk
  // The layouts of the tester's batch states, by BatchState::form: a checkpoint names the one of
  // its batch state.
  const std::vector<BatchStateLayout> layouts_;
  CheckpointState saved_{};      // the main thread's: the checkpoint written, its buffers reused

  pthread_t main_thread_{};
  std::atomic<uint64_t> next_chunk_{0};
  std::atomic<unsigned> running_{0};
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> epoch_{0};
  int stop_signal_ = 0;
  bool checkpoint_failed_ = false;

  std::mutex mutex_;  // guards what follows
  std::vector<WorkerSlot> slots_;
  uint64_t prefix_chunks_ = 0;  // chunks [0, prefix_chunks_) are finished
  SearchCounters prefix_counters_;
  std::map<uint64_t, SearchCounters> finished_above_;
};

}  // namespace

unsigned search_threads(unsigned threads) {
  if (threads != 0) return threads;
  // The cores of the process's affinity mask, not the machine's: a job given four cores gets four.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
}

std::atomic<unsigned> search_requests{0};

void set_search_request_answer(SearchRequestAnswer* answer) { request_answer = answer; }

void answer_search_request() {
  if (request_answer != nullptr) request_answer->answer();
}

void block_stop_signals() {
  sigemptyset(&waited_set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by the parent stays ignored, as for nohup and for the background jobs of
    // a shell without job control: blocked and waited for it would be received all the same.
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&waited_set, sig);
  }
  sigaddset(&waited_set, WAKE_SIGNAL);
  pthread_sigmask(SIG_BLOCK, &waited_set, nullptr);
}

bool stop_signal_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&waited_set, sig) == 1 && sigismember(&pending, sig) == 1) return true;
  }
  return false;
}

SearchOutcome run_search(const RunConfiguration& config, uint64_t sieve_depth, const BasePowers& powers,
                         const SievePrimeTable& table, const CheckpointState& start) {
  Search search(config, sieve_depth, powers, table, start);
  return search.run();
}

}  // namespace dorvik
