// A damaged session index is a failure, never a total: one byte changed in
// the structure of a b-tree page (its header, the cell pointers, each
// cell's child page, payload size and row id) either ends the run with
// status 1 and a message naming the index, or leaves the totals exactly as
// they were. The record a cell carries is the row's content: a changed
// byte there (a value, or a column's type in the record's header) can make
// a well-formed record with other values, which no check of the file can
// tell from a row the client wrote, so those bytes are left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reliability_fixture.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

using Bytes = std::string;

unsigned byte_at(const Bytes& b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

unsigned two_bytes(const Bytes& b, std::size_t at) { return byte_at(b, at) << 8 | byte_at(b, at + 1); }

// A SQLite variable-length integer at `at`; `at` moves past it.
std::uint64_t varint(const Bytes& b, std::size_t& at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const unsigned byte = byte_at(b, at++);
    if (i == 8) return value << 8 | byte;
    value = value << 7 | (byte & 0x7F);
    if (byte < 0x80) break;
  }
  return value;
}

// The offsets (within the file) of the structural bytes of b-tree page
// `number` (1-based), or none when the page is no b-tree page.
std::vector<std::size_t> structural_bytes(const Bytes& file, std::size_t page_size, std::size_t number) {
  const std::size_t start = (number - 1) * page_size;
  const std::size_t header = start + (number == 1 ? 100 : 0);
  const unsigned type = byte_at(file, header);
  if (type != 2 && type != 5 && type != 10 && type != 13) return {};
  const bool interior = type == 2 || type == 5;
  const std::size_t header_size = interior ? 12 : 8;
  const unsigned cells = two_bytes(file, header + 3);
  std::vector<std::size_t> offsets;
  for (std::size_t at = header; at < header + header_size + 2 * cells; ++at) offsets.push_back(at);
  for (unsigned cell = 0; cell < cells; ++cell) {
    std::size_t at = start + two_bytes(file, header + header_size + 2 * cell);
    const std::size_t cell_start = at;
    if (interior) at += 4;  // the child page
    if (type == 5) {        // child and row id only
      varint(file, at);
      for (std::size_t i = cell_start; i < at; ++i) offsets.push_back(i);
      continue;
    }
    varint(file, at);                  // payload size
    if (type == 13) varint(file, at);  // row id
    for (std::size_t i = cell_start; i < at; ++i) offsets.push_back(i);
  }
  return offsets;
}

TEST(DamagedIndex, NeverAWrongTotalWithStatusZero) {
  DataHome dirs;
  std::string sql = std::string(threads_table_sql()) + "BEGIN;\n";
  std::mt19937_64 values(11);
  for (int i = 0; i < 2000; ++i)
    sql += insert_session_sql("id-" + std::to_string(i), dirs.home() / "sessions" / (std::to_string(i) + ".jsonl"),
                              "/work/p" + std::to_string(i % 17), i % 3 ? "gpt-5.5" : "gpt-5.4",
                              static_cast<std::int64_t>(values() % 1000000), 1749990000 + i * 60);
  make_database(dirs.index(), sql + "COMMIT;\n");
  const Bytes intact = read_text(dirs.index());
  const RunResult clean = run_tool_on_real_clock({}, dirs);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::optional<Totals> truth = console_totals(clean.out);
  ASSERT_EQ(truth, (Totals{2000, truth->tokens}));

  std::size_t page_size = two_bytes(intact, 16);
  if (page_size == 1) page_size = 65536;
  const std::size_t pages = intact.size() / page_size;
  int refused = 0, unchanged = 0;
  for (unsigned seed = 0; seed < 200; ++seed) {
    std::mt19937 pick(seed);
    std::vector<std::size_t> offsets;
    while (offsets.empty()) offsets = structural_bytes(intact, page_size, 1 + pick() % pages);
    const std::size_t at = offsets[pick() % offsets.size()];
    Bytes damaged = intact;
    damaged[at] = static_cast<char>(byte_at(damaged, at) ^ (1 + pick() % 255));
    write_text(dirs.index(), damaged);

    const RunResult result = run_tool_on_real_clock({}, dirs);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", byte " + std::to_string(at));
    if (result.status == 0) {
      EXPECT_EQ(console_totals(result.out), truth);
      ++unchanged;
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(dirs.index().string()), std::string::npos) << result.err;
      ++refused;
    }
  }
  // The damage was real: most of it ends the run.
  EXPECT_GT(refused, 100) << unchanged << " runs kept their totals";
}

}  // namespace
}  // namespace brelwick::test
