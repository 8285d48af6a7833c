// The limits that reading the session index works within, and seams for
// the tests: a limit small enough to reach, and a moment to change the
// index in.
#pragma once

#include <chrono>
#include <functional>

namespace brelwick {

// One statement over the index (the checks before it included) is given up
// after this long: the run then fails with a message naming the index.
inline constexpr std::chrono::seconds STATEMENT_TIME_BUDGET{10};

// The budget in force, and a replacement for it until the object goes.
std::chrono::milliseconds statement_time_budget();

class ScopedStatementTimeBudget {
 public:
  explicit ScopedStatementTimeBudget(std::chrono::milliseconds budget);
  ~ScopedStatementTimeBudget();
  ScopedStatementTimeBudget(const ScopedStatementTimeBudget&) = delete;
  ScopedStatementTimeBudget& operator=(const ScopedStatementTimeBudget&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

// How long a read waits for an index being created (INDEX_CREATION_WAIT in
// session_index.h), and a replacement for it until the object goes: the
// fuzz target, whose inputs are mostly such indexes, waits for none.
std::chrono::milliseconds index_creation_wait();

class ScopedIndexCreationWait {
 public:
  explicit ScopedIndexCreationWait(std::chrono::milliseconds wait);
  ~ScopedIndexCreationWait();
  ScopedIndexCreationWait(const ScopedIndexCreationWait&) = delete;
  ScopedIndexCreationWait& operator=(const ScopedIndexCreationWait&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

// Runs `hook` after every read made without the client's locks (the
// immutable read and the read of a -wal without -shm), before the files
// are compared with their state from before the read; until the object
// goes.
class ScopedUnlockedReadHook {
 public:
  explicit ScopedUnlockedReadHook(std::function<void()> hook);
  ~ScopedUnlockedReadHook();
  ScopedUnlockedReadHook(const ScopedUnlockedReadHook&) = delete;
  ScopedUnlockedReadHook& operator=(const ScopedUnlockedReadHook&) = delete;

 private:
  std::function<void()> previous_;
};

}  // namespace brelwick
