#include "heap_arenas.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace brelwick::test {
namespace {

// A sanitizer's allocator replaces glibc's heap, and its arenas with it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool GLIBC_HEAP = false;
#else
constexpr bool GLIBC_HEAP = true;
#endif

// Heap arenas in use, as glibc's own report lists them.
int arena_count() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* report = open_memstream(&text, &size);
  if (report == nullptr) return -1;
  malloc_info(0, report);
  std::fclose(report);
  const std::string xml(text, size);
  std::free(text);
  int count = 0;
  for (std::size_t at = xml.find("<heap nr="); at != std::string::npos; at = xml.find("<heap nr=", at + 1)) ++count;
  return count;
}

// Threads that allocate at the same moment, as a refresh's read, its
// workers and the releaser do, and the arenas they leave behind.
int arenas_after_busy_threads() {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ready] {
      ready.fetch_add(1);
      while (ready.load() < 4) std::this_thread::yield();
      for (int i = 0; i < 20'000; ++i) std::free(std::malloc(static_cast<std::size_t>(64 + i % 512)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  return arena_count();
}

// Runs in a process of its own (the test binary started again), so that no
// thread of another test has made an arena first.
TEST(HeapArenasDeathTest, EveryThreadSharesOneArena) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is the sanitizer's";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        share_one_heap_arena();
        _exit(arenas_after_busy_threads());
      },
      testing::ExitedWithCode(1), "");
}

// Without the setting, glibc gives busy threads arenas of their own: the
// count above would not tell the setting apart from no setting otherwise.
TEST(HeapArenasDeathTest, BusyThreadsGetArenasOfTheirOwnByDefault) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is the sanitizer's";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(arenas_after_busy_threads() > 1 ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brelwick::test
