// Items read on several threads reach the caller in order, and a failed
// read is raised where a loop on one thread would have raised it.
#include "counting/block_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelwick {
namespace {

// Reads item i as i * 3 + 1, or throws for the items in `failing`. It
// checks that it is asked for each run's items in order, and notes what
// goes wrong where the test can see it.
struct Shared {
  std::set<std::size_t> failing;
  std::mutex mutex;
  std::vector<std::string> faults;
  void fault(std::string text) {
    const std::lock_guard lock(mutex);
    faults.push_back(std::move(text));
  }
};

class FakeReader {
 public:
  explicit FakeReader(Shared& shared) : shared_(&shared) {}
  void start(std::size_t begin, std::size_t end) {
    if (begin >= end) shared_->fault("empty run " + std::to_string(begin));
    next_ = begin;
    end_ = end;
  }
  long read(std::size_t i) {
    if (i != next_ || i >= end_) shared_->fault("item " + std::to_string(i) + " read out of its run");
    next_ = i + 1;
    if (shared_->failing.contains(i)) throw std::runtime_error("read " + std::to_string(i) + " failed");
    return static_cast<long>(i) * 3 + 1;
  }

 private:
  Shared* shared_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

struct Case {
  const char* why;
  std::size_t count;
  std::set<std::size_t> failing;
};

TEST(ReadInBlocks, InOrderAndTheFirstFailureWins) {
  const Case cases[] = {
      {"nothing to read", 0, {}},
      {"one item", 1, {}},
      {"many items", 203, {}},
      {"the first item fails", 50, {0}},
      {"a failure late in the last block", 203, {201}},
      {"several failures: the first in item order is raised", 203, {150, 17, 18, 90}},
      {"the last item fails", 64, {63}},
  };
  const unsigned thread_counts[] = {1, 2, 3, 8};
  const std::size_t block_sizes[] = {1, 7, 64, 10000};
  const std::size_t chunk_sizes[] = {1, 5, 128};
  for (const Case& c : cases) {
    for (const unsigned threads : thread_counts) {
      for (const std::size_t block : block_sizes) {
        for (const std::size_t chunk : chunk_sizes) {
          SCOPED_TRACE(std::string(c.why) + ", threads " + std::to_string(threads) + ", block " +
                       std::to_string(block) + ", chunk " + std::to_string(chunk));
          Shared shared;
          shared.failing = c.failing;
          std::vector<std::pair<std::size_t, long>> used;
          std::string error;
          try {
            read_in_blocks(
                c.count, BlockReadPlan{threads, block, chunk}, [&] { return FakeReader(shared); },
                [&](std::size_t i, long value) { used.emplace_back(i, value); });
          } catch (const std::runtime_error& e) {
            error = e.what();
          }
          const std::size_t stop = c.failing.empty() ? c.count : *c.failing.begin();
          EXPECT_EQ(error, c.failing.empty() ? "" : "read " + std::to_string(stop) + " failed");
          ASSERT_EQ(used.size(), stop);
          for (std::size_t i = 0; i < stop; ++i) {
            EXPECT_EQ(used[i].first, i);
            EXPECT_EQ(used[i].second, static_cast<long>(i) * 3 + 1);
          }
          EXPECT_EQ(shared.faults, std::vector<std::string>{});
        }
      }
    }
  }
}

// What the caller does with an item may fail too: it leaves at once, with
// no read of a later block begun.
TEST(ReadInBlocks, AFailedUseStopsTheReads) {
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Shared shared;
    std::atomic<std::size_t> highest_read{0};
    struct CountingReader {
      FakeReader inner;
      std::atomic<std::size_t>* highest;
      void start(std::size_t begin, std::size_t end) { inner.start(begin, end); }
      long read(std::size_t i) {
        std::size_t seen = highest->load();
        while (i > seen && !highest->compare_exchange_weak(seen, i)) {
        }
        return inner.read(i);
      }
    };
    std::size_t used = 0;
    EXPECT_THROW(read_in_blocks(
                     100, BlockReadPlan{threads, 10, 3},
                     [&] { return CountingReader{FakeReader(shared), &highest_read}; },
                     [&](std::size_t i, long) {
                       if (i == 25) throw std::logic_error("use of 25 failed");
                       ++used;
                     }),
                 std::logic_error);
    EXPECT_EQ(used, 25u);
    EXPECT_LT(highest_read.load(), 30u);  // the block of 20..29 was the last read
    EXPECT_EQ(shared.faults, std::vector<std::string>{});
  }
}

// A stop asked for in the middle of a block: no thread takes another chunk,
// the block is not handed over, and the read ends with ReadStopped.
TEST(ReadInBlocks, AStopEndsTheReadBeforeTheNextChunk) {
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Shared shared;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> reads{0};
    struct StoppingReader {
      FakeReader inner;
      std::atomic<bool>* stop;
      std::atomic<std::size_t>* reads;
      void start(std::size_t begin, std::size_t end) { inner.start(begin, end); }
      long read(std::size_t i) {
        if (i == 150) stop->store(true);  // as a closing window does, from anywhere
        ++*reads;
        return inner.read(i);
      }
    };
    std::size_t used = 0;
    BlockReadPlan plan{threads, 100, 3};
    plan.stop = &stop;
    EXPECT_THROW(read_in_blocks(
                     1000, plan, [&] { return StoppingReader{FakeReader(shared), &stop, &reads}; },
                     [&](std::size_t, long) { ++used; }),
                 ReadStopped);
    EXPECT_EQ(used, 100u);  // the block before the stop
    // The chunks under way when the stop came (one per thread) are read to
    // their end; no other.
    EXPECT_LE(reads.load(), 151u + 3u * threads);
    EXPECT_EQ(shared.faults, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace brelwick
