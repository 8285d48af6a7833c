// Reads that each wait on the disk or the kernel (one log per session), done
// on a few threads a block of items at a time, their results handed to the
// caller one by one in item order, as a loop on the calling thread would.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace brelwick {

struct BlockReadPlan {
  unsigned threads = 0;      // 0: as many as the machine runs at once, at most MAX_READ_THREADS
  std::size_t block = 4096;  // items read before they are handed over: what is held at once
  std::size_t chunk = 128;   // items a thread takes at a time, in order
  // Set by whoever no longer wants the result (a window that closes): the
  // read gives up before its next chunk with ReadStopped. None: never.
  const std::atomic<bool>* stop = nullptr;
};

// Raised by a read whose stop flag was set; nothing of it is to be used.
class ReadStopped : public std::runtime_error {
 public:
  ReadStopped() : std::runtime_error("the read was stopped") {}
};

inline constexpr unsigned MAX_READ_THREADS = 4;

inline unsigned default_read_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_READ_THREADS);
}

// Reads items [0, count) and calls `use(i, result)` on the calling thread
// for each in order. Each thread has its own reader from `make_reader()`,
// kept from block to block; `reader.start(begin, end)` says which run of
// items it reads next, and `reader.read(i)` then reads them in order.
//
// A read that throws is raised to the caller when its item's turn comes:
// every item before it has been used, and of several failures the first in
// item order is the one raised, as with one thread. An exception from `use`
// leaves at once; no thread is running by then. Once plan.stop is set, no
// thread starts another chunk, and ReadStopped is raised instead of the
// block being used.
template <class MakeReader, class Use>
void read_in_blocks(std::size_t count, const BlockReadPlan& plan, MakeReader make_reader, Use use) {
  using Reader = decltype(make_reader());
  using Result = decltype(std::declval<Reader&>().read(std::size_t{}));
  if (count == 0) return;
  const std::size_t block = std::min(std::max<std::size_t>(plan.block, 1), count);
  const std::size_t chunk = std::max<std::size_t>(plan.chunk, 1);
  const unsigned threads = plan.threads != 0 ? plan.threads : default_read_threads();

  std::vector<Reader> readers;
  readers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) readers.push_back(make_reader());
  std::vector<Result> results(block);
  std::vector<std::exception_ptr> errors(block);

  const auto stopped = [&plan] { return plan.stop != nullptr && plan.stop->load(std::memory_order_relaxed); };
  for (std::size_t first = 0; first < count; first += block) {
    if (stopped()) throw ReadStopped();
    const std::size_t last = std::min(count, first + block);
    std::atomic<std::size_t> next{first};
    const auto work = [&](Reader& reader) {
      for (;;) {
        if (stopped()) return;
        const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= last) return;
        const std::size_t end = std::min(last, begin + chunk);
        std::size_t i = begin;
        try {
          reader.start(begin, end);
          for (; i < end; ++i) results[i - first] = reader.read(i);
        } catch (...) {
          // The rest of this run is never used: the error is raised first.
          errors[i - first] = std::current_exception();
        }
      }
    };
    {
      // Joined before the block is used, whatever happens.
      std::vector<std::jthread> pool;
      for (unsigned t = 1; t < threads; ++t) {
        try {
          pool.emplace_back(work, std::ref(readers[t]));
        } catch (const std::system_error&) {
          break;  // no more threads to be had: those running and this one do it
        }
      }
      work(readers[0]);
    }
    // Some items of the block may not have been read.
    if (stopped()) throw ReadStopped();
    for (std::size_t i = first; i < last; ++i) {
      if (std::exception_ptr error = std::exchange(errors[i - first], nullptr)) std::rethrow_exception(error);
      use(i, std::move(results[i - first]));
    }
  }
}

}  // namespace brelwick
