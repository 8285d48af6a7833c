// The log reader that the counting runs on each row's log, on a log file
// whose content is the input, in the form the first byte picks.
//
// Input: the first byte holds the switches, the rest is the log's content.
//   bit 0: the log is written compressed (r.jsonl.zst, no r.jsonl beside it)
//   bit 1: a line of 80 KiB of spaces follows the first line, so that a
//          plain log is longer than the head read and its tail is read
//          backwards from the file rather than from the head's bytes
//   bits 2-7: the step sizes of a second, separate forward scan of the
//          compressed form: bits 2-4 the bytes per read (1 to 64), bits
//          5-7 the decompressed bytes per step (16 to 2048)
// Checks: the reader's last usage record is the one the forward reading of
// the same bytes finds, with and without the tail's quota; its head is the
// head of the bytes the head read takes (a plain log's first 64 KiB, the
// whole of a compressed one), and a head with an id names the one that the
// session_meta line alone gives; the forward scan of the compressed form
// finds the same record at any step size; the whole pass over the log finds
// the same records in either form, and the totals at any cut are those of
// the last record that ends at or before it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/compressed_rollout.h"
#include "client/rollout_reader.h"
#include "client/rollout_scan_internal.h"
#include "client/rollout_turns.h"
#include "formats/text_rules.h"
#include "fuzz_files.h"

namespace {

namespace fs = std::filesystem;
using brelwick::fuzz::compressed;
using brelwick::fuzz::write_file;

const fs::path& work_dir() {
  static const fs::path dir = brelwick::fuzz::scratch_dir("fuzz-reader");
  return dir;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool same_head(const brelwick::RolloutHead& a, const brelwick::RolloutHead& b) {
  return a.id == b.id && a.cwd == b.cwd && a.forked_from_id == b.forked_from_id && a.history_base == b.history_base &&
         a.subagent == b.subagent && a.recorded_baseline == b.recorded_baseline &&
         a.first_turn_model == b.first_turn_model;
}

void check_text(const std::optional<std::string>& text) {
  if (text && !brelwick::is_valid_utf8(*text)) fail("a text of the head is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool as_compressed = (data[0] & 1) != 0;
  const bool padded = (data[0] & 2) != 0;
  const unsigned steps = static_cast<unsigned>(data[0] >> 2);
  std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (padded) {
    const std::size_t first = content.find_first_of("\r\n");
    const std::string pad = "\n" + std::string(80 * 1024, ' ');
    content.insert(first == std::string::npos ? content.size() : first, pad);
  }

  const fs::path plain = work_dir() / "r.jsonl";
  const fs::path packed = work_dir() / "r.jsonl.zst";
  std::error_code ec;
  fs::remove(plain, ec);
  fs::remove(packed, ec);
  if (as_compressed)
    write_file(packed, compressed(content));
  else
    write_file(plain, content);

  // The row may name either form; the reader finds the one that exists.
  brelwick::LogAhead with_quota_log((as_compressed ? packed : plain).string());
  const brelwick::RolloutFacts facts = brelwick::RolloutReader(true).read(with_quota_log);
  brelwick::LogAhead bare_log(plain.string(), false);
  const brelwick::RolloutFacts bare = brelwick::RolloutReader(false).read(bare_log);

  const auto expected = brelwick::last_usage_forward(content);
  if (facts.last != expected) fail("the reader's last record differs from the forward reading");
  if (bare.last != expected) fail("without the quota, the last record differs");

  const std::string_view head_bytes =
      as_compressed ? std::string_view(content)
                    : std::string_view(content).substr(0, std::min(content.size(), brelwick::HEAD_READ_SIZE));
  const bool whole = head_bytes.size() == content.size();
  if (!same_head(facts.head, brelwick::rollout_head_from(head_bytes, whole))) fail("another head");
  if (!same_head(facts.head, bare.head)) fail("the head depends on the quota");
  check_text(facts.head.id);
  check_text(facts.head.cwd);
  check_text(facts.head.forked_from_id);
  check_text(facts.head.first_turn_model);
  if (facts.head.id) {
    const std::size_t first_end = content.find_first_of("\r\n");
    const auto meta = brelwick::session_meta_from_line(std::string_view(content).substr(0, first_end));
    if (!meta || meta->id != facts.head.id || meta->cwd != facts.head.cwd) fail("a head the first line does not give");
  }

  // The forward scan of the compressed form, at small steps.
  if (!as_compressed) write_file(packed, compressed(content));
  brelwick::CompressedScanSizes sizes;
  sizes.read_size = 1 + (steps & 7u) * 9;
  sizes.output_size = std::size_t{16} << (steps >> 3);
  brelwick::TailQuota quota;
  if (brelwick::last_usage_from_compressed_rollout(packed, sizes, &quota) != expected)
    fail("the forward scan at small steps differs");

  // The whole pass, in the form the reader read and in the other.
  const brelwick::RolloutTurns turns = brelwick::read_rollout_turns(plain);
  if (!turns.opened) fail("the pass could not open the log");
  if (!as_compressed) fs::remove(plain, ec);
  const brelwick::RolloutTurns other = brelwick::read_rollout_turns(plain);
  if (turns.steps.size() != other.steps.size()) fail("the two forms give other records");
  for (std::size_t i = 0; i < turns.steps.size(); ++i) {
    const brelwick::UsageStep& a = turns.steps[i];
    const brelwick::UsageStep& b = other.steps[i];
    if (!(a.totals == b.totals) || a.end != b.end || a.at != b.at) fail("the two forms give other records");
    if (i + 1 < turns.steps.size()) {
      // Any cut between two records' line ends takes the earlier one.
      const std::uint64_t cut = a.end + (turns.steps[i + 1].end - a.end) / 2;
      const auto at = turns.totals_at(cut);
      if (!at || !(*at == a.totals)) fail("the totals at a cut");
    }
  }
  return 0;
}
