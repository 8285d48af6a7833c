// The whole-log pass against a plain reading of the same bytes: every line
// split at CR, LF or CR LF, each usage line taken by the same acceptance
// rule, repeats of the totals before dropped. The pass must find the same
// records at the same offsets, and the totals at any cut must be those of
// the last record ending at or before it. The head of the same bytes is
// read too, as a fork's or a rewound log's first lines are.
//
// Input: the log's content. It goes into an in-memory file reached through
// its /proc/self/fd path; nothing touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/rollout_reader.h"
#include "client/rollout_scan_internal.h"
#include "client/rollout_turns.h"

namespace {

int memory_file() {
  static const int fd = [] {
    const int created = ::memfd_create("rollout", MFD_CLOEXEC);
    if (created < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return created;
  }();
  return fd;
}

void replace_content(int fd, std::string_view content) {
  if (::ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

struct Expected {
  brelwick::TokenTotals totals;
  std::uint64_t end;
};

std::vector<Expected> plain_reading(std::string_view content) {
  std::vector<Expected> steps;
  std::size_t start = 0;
  const auto take = [&](std::size_t end) {
    const std::string_view line = content.substr(start, end - start);
    if (line.size() > brelwick::MAX_RECORD_LINE) return;
    if (brelwick::turn_settings_from_line(line)) return;
    const auto usage = brelwick::usage_line_from(line);
    if (!usage) return;
    if (!steps.empty() && steps.back().totals == usage->totals) return;
    steps.push_back(Expected{usage->totals, end});
  };
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\n' && content[i] != '\r') continue;
    take(i);
    start = i + 1;
  }
  if (start < content.size()) take(content.size());
  return steps;
}

[[noreturn]] void fail(const char* what, std::size_t index) {
  std::fprintf(stderr, "%s at record %zu\n", what, index);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const int fd = memory_file();
  replace_content(fd, content);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  const brelwick::RolloutTurns turns = brelwick::read_rollout_turns(path);
  if (!turns.opened) fail("the pass could not open the file", 0);
  const std::vector<Expected> expected = plain_reading(content);
  if (turns.steps.size() != expected.size()) {
    std::fprintf(stderr, "%zu records read, %zu expected\n", turns.steps.size(), expected.size());
    std::abort();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const brelwick::UsageStep& step = turns.steps[i];
    if (!(step.totals == expected[i].totals)) fail("other totals", i);
    if (step.end != expected[i].end) fail("another end offset", i);
    if (step.turn != brelwick::NO_TURN && step.turn >= turns.turns.size()) fail("a turn out of range", i);
    // The totals at the cut where this record's line ends are its own.
    const auto at = turns.totals_at(step.end);
    if (!at || !(*at == step.totals)) fail("totals_at its own end", i);
  }
  // Nothing before the first record's line ends.
  if (!expected.empty() && expected.front().end > 0 && turns.totals_at(expected.front().end - 1))
    fail("totals before the first record", 0);

  (void)brelwick::rollout_head_from(content, true);
  (void)brelwick::rollout_head_from(content.substr(0, content.size() / 2), false);
  return 0;
}
