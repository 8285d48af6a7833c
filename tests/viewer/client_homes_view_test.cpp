// Data homes written by the real client (tests/data/client-homes): the
// viewer's project and day tables and its status line must show the tokens
// the stand-in model server gave, to the token, as the report does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "captured_home.h"
#include "formats/json_reader.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

struct Split {
  std::int64_t tokens = 0;
  std::int64_t cached = 0;
  std::int64_t uncached = 0;
  std::int64_t output = 0;
  friend auto operator<=>(const Split&, const Split&) = default;
};

void PrintTo(const Split& s, std::ostream* os) {
  *os << "{tokens " << s.tokens << ", cached " << s.cached << ", uncached " << s.uncached << ", output "
      << s.output << "}";
}

// A count as the tables show it, with group separators.
std::int64_t shown_count(const QString& text) {
  QString digits = text;
  digits.remove(QLatin1Char(','));
  bool ok = false;
  const qlonglong value = digits.toLongLong(&ok);
  if (!ok) throw std::runtime_error("not a count: " + text.toStdString());
  return value;
}

std::int64_t truth_integer(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find_last(name);
  if (value == nullptr) throw std::runtime_error("truth lacks " + std::string(name));
  const auto number = json_integer(*value);
  if (!number) throw std::runtime_error("truth's " + std::string(name) + " is not an integer");
  return *number;
}

Split truth_split(const JsonValue& totals) {
  return {truth_integer(totals, "tokens"), truth_integer(totals, "cached"), truth_integer(totals, "uncached"),
          truth_integer(totals, "output")};
}

class CapturedHomeTables : public AppTest, public testing::WithParamInterface<const char*> {};

TEST_P(CapturedHomeTables, ShowTheTokensTheModelServerGave) {
  CapturedHome captured(GetParam());
  const JsonValue truth = parse_json(captured.truth_text());
  start();
  ASSERT_TRUE(scripted_.boxes.empty()) << scripted_.boxes.front().text.toStdString();

  // Projects: the table shows short names, so rows are compared by their
  // figures, which differ between the projects of every captured home.
  std::vector<Split> expected_projects;
  for (const JsonMember& p : truth.find_last("projects")->members) expected_projects.push_back(truth_split(p.value));
  std::vector<Split> projects;
  for (int row = 1; !row_texts("project", row).isEmpty(); ++row) {
    const QStringList cells = row_texts("project", row);
    projects.push_back({shown_count(cells[2]), shown_count(cells[3]), shown_count(cells[4]), shown_count(cells[5])});
  }
  std::sort(expected_projects.begin(), expected_projects.end());
  std::sort(projects.begin(), projects.end());
  EXPECT_EQ(projects, expected_projects);

  std::map<std::string, std::int64_t> expected_days;
  for (const JsonMember& d : truth.find_last("days")->members)
    expected_days[d.name] = truth_integer(d.value, "tokens");
  std::map<std::string, std::int64_t> days;
  std::int64_t total_row = -1;
  for (int row = 1; !row_texts("day", row).isEmpty(); ++row) {
    const QStringList cells = row_texts("day", row);
    if (cells[0] == QStringLiteral("合计"))
      total_row = shown_count(cells[2]);
    else
      days[cells[0].toStdString()] = shown_count(cells[2]);
  }
  EXPECT_EQ(days, expected_days);
  // The day tab's last row adds them up.
  EXPECT_EQ(total_row, truth_integer(*truth.find_last("total"), "tokens"));

  // "合计:N 个会话 / T Token / …"
  const QString status = app_->status_text();
  const qsizetype from = status.indexOf(QStringLiteral(" 个会话 / "));
  const qsizetype to = status.indexOf(QStringLiteral(" Token"));
  ASSERT_TRUE(from >= 0 && to > from) << status.toStdString();
  const qsizetype start_at = from + QStringLiteral(" 个会话 / ").size();
  EXPECT_EQ(shown_count(status.mid(start_at, to - start_at)), truth_integer(*truth.find_last("total"), "tokens"));
}

INSTANTIATE_TEST_SUITE_P(Captured, CapturedHomeTables, testing::ValuesIn(CAPTURED_HOME_KINDS),
                         [](const testing::TestParamInfo<const char*>& home) {
                           return captured_home_test_name(home.param);
                         });

}  // namespace
}  // namespace brelwick::test
