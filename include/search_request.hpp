// A search's requests to its threads while they are inside a candidate test: to stop, or to say
// where they are for a checkpoint. The tests' chains of squarings poll for them every few
// milliseconds of work at most, so that neither waits for a batch of tests, at any n.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvik {

// Nonzero while some search has a request outstanding; a relaxed load of it is the whole cost
// of a poll that finds none.
extern std::atomic<unsigned> search_requests;

// Thrown out of a candidate test when the search stops: the batch in flight is given up, and a
// resume searches it again from its first survivor.
struct BatchAbandoned {};

// Where a batch stands inside its chains of squarings, so that a checkpoint or a stop can keep
// it and a resume go on from there rather than from the batch's first squaring: the transform
// form's eight lanes, the mpn form's one survivor (the whole run's form, or the one-candidate form
// beside the transform and the eight lanes past 60 digits for a batch's last survivors), the
// floating-point transform's one survivor at its chain's last verified point or inside one of its
// Gerbicz-Li check's blocks (with that block's start and checksum). Held between two squarings only: inside
// the power of two (at most 64 squarings), the screen's composite products and a pair walk the
// batch has no such state, and a checkpoint takes the state before the batch as for every other
// form. A form's state holds at most LANES residues of chains and BATCH_STATE_BASES of bases,
// each of limbs words; its layout (BatchStateLayout) says how many in each stage. The buffers
// are sized once per thread.
struct BatchState {
  static constexpr unsigned LANES = 8;
  enum Stage : uint32_t { none = 0, base_two = 1, screen = 2 };
  enum Form : uint32_t { batch_form = 0, one_candidate_form = 1 };
  uint32_t stage = none;
  uint32_t form = batch_form;  // which of the tester's forms holds it (the layout's index)
  uint32_t count = 0;   // survivors in the batch, 1..LANES
  uint64_t k[LANES] = {};
  uint32_t passed = 0;  // screen: the batch's base-2 result, bit i for k[i]
  uint32_t slot = 0;    // screen: the probable prime screened (the slots below it are whole)
  uint32_t step = 0;    // squarings done in the chain: of n (base_two), or of the screen's chains
  std::size_t limbs = 0;         // of each residue
  std::vector<uint64_t> lanes;   // the chains' values, limbs words each
  std::vector<uint64_t> bases;   // screen: the prime bases' residues as far as their chains are done
  // A checked block in flight (the floating-point transform's): the chain (of the lanes) at step
  // inside it, and the block's start value and its checksum product so far, limbs words each;
  // empty for none. The other chains of a screen stand at the block's end (those before it) or at
  // its start (those after).
  uint32_t block_chain = 0;
  std::vector<uint64_t> block;

  // The state of a batch of one survivor k (the one-candidate forms'): in its base-2 chain, or in
  // its own screen (the probable prime of slot 0), step squarings done, residues of residue_limbs
  // words, no bases; the form puts its chains' values in lanes.
  void one_survivor(uint32_t in_stage, uint64_t one_k, uint32_t done, std::size_t residue_limbs) {
    stage = in_stage;
    count = 1;
    std::fill(k, k + LANES, one_k);
    passed = in_stage == screen ? 1 : 0;
    slot = 0;
    step = done;
    limbs = residue_limbs;
    bases.clear();
    block_chain = 0;
    block.clear();
  }
};
constexpr std::size_t BATCH_STATE_BASES = 5;
// The residues of a block in flight: its start and its checksum.
constexpr std::size_t BATCH_STATE_BLOCK = 2;

// What one form's batch states hold, by which a checkpoint's batch lines are read: the
// arithmetic's name (which the file names), the limbs of a residue (at most n/64 + 2: every N of
// a run is below 2^(n+64)), the most survivors of a batch, and by stage the residues of lanes and
// of bases. An empty name: the form keeps no state.
struct BatchStateLayout {
  std::string form;
  std::size_t limbs = 0;
  uint32_t count_most = 0;
  uint32_t lanes[3] = {};  // by Stage
  uint32_t bases[3] = {};
  bool blocks = false;  // a state may hold a checked block in flight (BATCH_STATE_BLOCK residues)
};

// What a search's thread does at a poll that finds a request: answers a checkpoint, and throws
// BatchAbandoned for a stop unless the batch in flight has reported a results line (a line must
// never be reported twice, so that batch is finished first).
class SearchRequestAnswer {
 public:
  virtual void answer() = 0;

 protected:
  ~SearchRequestAnswer() = default;
};

// Sets the calling thread's answer (nullptr for none: a poll then does nothing).
void set_search_request_answer(SearchRequestAnswer* answer);
void answer_search_request();

// Squarings between two polls on the lane forms: about 4096 / digits, at least 8 (a few
// milliseconds at 2044 digits of 52 bits, microseconds on few digits, where a run of them costs
// the chain one store and one load of its value). The mpn form and the transform poll at every
// squaring (the transform's eight lanes take 16 us at n = 50000, 2.6 ms at 10^6). The
// fixed-width forms do not poll: their N of at most 16 limbs make a whole batch, screens
// included, about a millisecond at most, and a poll in their chains cost a few percent at one
// word, where the chains live in registers.
constexpr uint32_t LANE_DIGIT_SQUARINGS_PER_POLL = 4096;
constexpr uint32_t LANE_SQUARINGS_PER_POLL_MIN = 8;

inline void poll_search_request() {
  if (search_requests.load(std::memory_order_relaxed) != 0) answer_search_request();
}

}  // namespace dorvik
