#include "table_row.h"

#include <gtest/gtest.h>

#include <vector>

namespace brelwick::test {
namespace {

QString repeated(QChar ch, qsizetype count) { return QString(count, ch); }

// Every row reads back cell by cell as it was given, whatever the texts'
// lengths: empty cells, texts past 65,535 characters (the ends are kept in
// two halves), characters outside ASCII and the ones the buffer uses for
// its own bookkeeping.
TEST(TableRow, CellsReadBackAsGiven) {
  const std::vector<std::vector<QString>> rows = {
      {},
      {""},
      {"", "", ""},
      {"/work/alpha", "1", "5,000,000", "12.50"},
      {"代码\\第3号服务端", "gpt-5.5 1.23M 12.50元 (缓存命中 0.61M)", "😀"},
      {repeated('x', 65'535), "after"},
      {"before", repeated(QChar(0xFFFF), 70'000), repeated(QChar(0), 3), "end"},
      {repeated('y', 200'000)},
  };
  for (const std::vector<QString>& cells : rows) {
    SCOPED_TRACE(testing::Message() << cells.size() << " cells");
    const TableRow row(cells);
    ASSERT_EQ(row.size(), static_cast<qsizetype>(cells.size()));
    EXPECT_EQ(row.empty(), cells.empty());
    for (std::size_t c = 0; c < cells.size(); ++c) {
      EXPECT_EQ(row[static_cast<qsizetype>(c)], cells[c]) << "cell " << c;
      EXPECT_EQ(row.text(static_cast<qsizetype>(c)), cells[c]) << "cell " << c;
    }
    // Outside the row there is nothing to read.
    EXPECT_TRUE(row[-1].isEmpty());
    EXPECT_TRUE(row[row.size()].isEmpty());
  }
}

TEST(TableRow, EqualWhenEveryCellIsEqual) {
  const TableRow row{"a", "bc", ""};
  EXPECT_EQ(row, TableRow(std::vector<QString>{"a", "bc", ""}));
  // The same characters split differently are another row.
  EXPECT_FALSE(row == TableRow({"ab", "c", ""}));
  EXPECT_FALSE(row == TableRow({"a", "bc"}));
  EXPECT_FALSE(TableRow{} == TableRow({""}));
}

TEST(TableRow, TruncateKeepsTheFirstCells) {
  struct Case {
    qsizetype keep;
    TableRow expected;
  };
  const Case cases[] = {
      {5, TableRow{"one", "two", "three"}}, {3, TableRow{"one", "two", "three"}},
      {2, TableRow{"one", "two"}},          {0, TableRow{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    TableRow row{"one", "two", "three"};
    row.truncate(c.keep);
    EXPECT_EQ(row, c.expected);
    EXPECT_EQ(row.size(), c.expected.size());
  }
}

}  // namespace
}  // namespace brelwick::test
