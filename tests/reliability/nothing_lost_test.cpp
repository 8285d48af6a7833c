// Writes that fail for real: a full disk, a path under a regular file, a
// directory where a file should go, a file-size limit that cuts a write
// short. The run or the save must end with a clear message, and what was
// there before (report files written earlier, the user's price file, the
// client's data) must be intact.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <functional>

#include "formats/file_io.h"
#include "prices/price_file.h"
#include "reliability_fixture.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

// Lowers the file-size limit of this process for the object's lifetime. A
// write past the limit then fails with EFBIG instead of raising SIGXFSZ,
// which is ignored meanwhile. Root is bound by it like anyone else.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_handler_ = SIG_DFL;
};

void make_small_home(const DataHome& dirs) {
  std::string sql(threads_table_sql());
  sql += insert_session_sql("a", dirs.home() / "a.jsonl", "/work/alpha", "gpt-5.5", 120000);
  sql += insert_session_sql("b", dirs.home() / "b.jsonl", "/work/beta", "gpt-5.4", 5000);
  make_database(dirs.index(), sql);
  write_text(dirs.home() / "a.jsonl", usage_line(100000, 60000, 20000) + "\n");
  write_text(dirs.home() / "b.jsonl", usage_line(4000, 0, 1000) + "\n");
}

// ---------------------------------------------------------------------------
// Report files

struct ReportFileCase {
  const char* name;
  // Arguments; "{out}" stands for the output directory.
  std::vector<std::string> args;
  std::string error;                   // the whole error stream; "{out}" as above
  std::vector<std::string> confirmed;  // labels of the confirmation lines printed
  std::vector<std::string> complete;   // files in {out} written whole
  std::vector<std::string> absent;     // files in {out} never created
  // A file in {out} that keeps exactly the first `limit` bytes of its
  // content, and the file-size limit that cuts it there.
  std::string cut_file = {};
  rlim_t limit = 0;
};

const ReportFileCase REPORT_FILE_CASES[] = {
    {"JsonOnFullDisk",
     {"--csv", "{out}/r.csv", "--json", "/dev/full"},
     "无法写入 /dev/full:No space left on device\n",
     {"CSV 已保存"},
     {"r.csv"},
     {}},
    {"CsvOnFullDisk",
     {"--csv", "/dev/full", "--json", "{out}/r.json"},
     "无法写入 /dev/full:No space left on device\n",
     {},
     {},
     {"r.json"}},
    {"TrendCsvUnderARegularFile",
     {"--trend", "day", "--csv", "{out}/r.csv", "--trend-csv", "{out}/blocker/t.csv", "--json",
      "{out}/r.json"},
     "无法打开 {out}/blocker/t.csv:Not a directory\n",
     {"CSV 已保存"},
     {"r.csv"},
     {"r.json"}},
    {"JsonPathIsADirectory",
     {"--trend", "month", "--csv", "{out}/r.csv", "--trend-csv", "{out}/t.csv", "--json", "{out}/dir"},
     "无法打开 {out}/dir:Is a directory\n",
     {"CSV 已保存", "趋势 CSV 已保存"},
     {"r.csv", "t.csv"},
     {}},
    {"CsvCutShortByFileSizeLimit",
     {"--csv", "{out}/r.csv", "--json", "{out}/r.json"},
     "无法写入 {out}/r.csv:File too large\n",
     {},
     {},
     {"r.json"},
     "r.csv",
     64},
};

void PrintTo(const ReportFileCase& c, std::ostream* os) { *os << c.name; }

class ReportFileFailure : public testing::TestWithParam<ReportFileCase> {};

TEST_P(ReportFileFailure, EndsWithStatusOneAndKeepsWhatWasWritten) {
  const ReportFileCase& c = GetParam();
  DataHome dirs;
  make_small_home(dirs);
  write_text(dirs.out("blocker"), "a regular file\n");
  fs::create_directories(dirs.out("dir"));
  const auto fill = [&](std::string text) {
    for (auto at = text.find("{out}"); at != std::string::npos; at = text.find("{out}"))
      text.replace(at, 5, dirs.out_dir().string());
    return text;
  };

  // What each file holds after a run that writes it without trouble.
  fs::create_directories(dirs.out("reference"));
  const RunResult reference =
      run_tool_on_real_clock({"--trend", c.args[0] == "--trend" ? c.args[1] : "day", "--csv",
                              dirs.out("reference/r.csv"), "--trend-csv", dirs.out("reference/t.csv"), "--json",
                              dirs.out("reference/r.json")},
                             dirs);
  ASSERT_EQ(reference.status, 0) << reference.err;

  const auto home_before = snapshot_tree(dirs.home());
  const auto blocker_before = read_text(dirs.out("blocker"));
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(fill(arg));
  RunResult result;
  {
    std::optional<FileSizeLimit> limit;
    if (c.limit != 0) limit.emplace(c.limit);
    result = run_tool_on_real_clock(args, dirs);
  }

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, fill(c.error));
  // The whole console report came first, then one line per file written.
  const std::string console_end = "请关注官方定价页。\n";
  const auto report_end = result.out.find(console_end);
  ASSERT_NE(report_end, std::string::npos) << result.out;
  std::string confirmations;
  for (std::size_t at = report_end + console_end.size(); at < result.out.size();) {
    const auto line_end = result.out.find('\n', at);
    const std::string line = result.out.substr(at, line_end - at);
    confirmations += line.substr(0, line.find(':')) + ";";
    at = line_end + 1;
  }
  std::string expected_confirmations;
  for (const std::string& label : c.confirmed) expected_confirmations += label + ";";
  EXPECT_EQ(confirmations, expected_confirmations) << result.out;

  for (const std::string& name : c.complete)
    EXPECT_EQ(read_text(dirs.out(name)), read_text(dirs.out("reference/" + name))) << name;
  for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(dirs.out(name))) << name;
  if (!c.cut_file.empty()) {
    EXPECT_EQ(read_text(dirs.out(c.cut_file)),
              read_text(dirs.out("reference/" + c.cut_file)).substr(0, c.limit));
  }
  EXPECT_EQ(read_text(dirs.out("blocker")), blocker_before);
  EXPECT_TRUE(fs::is_directory(dirs.out("dir")));
  EXPECT_TRUE(fs::is_empty(dirs.out("dir")));
  EXPECT_EQ(snapshot_difference(home_before, snapshot_tree(dirs.home())), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportFileFailure, testing::ValuesIn(REPORT_FILE_CASES),
                         [](const testing::TestParamInfo<ReportFileCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// The price file

const PriceTable USER_PRICES = {{"gpt-5.5", 3.0}, {"my-model", 1.25}};
const PriceTable NEW_PRICES = {{"deepseek-v4-flash", 0.06}, {"gpt-5.5", 2.75}, {"my-model", 1.5},
                               {"another-model-with-a-long-name", 12.5}};

struct PriceSaveCase {
  const char* name;
  // Puts the obstacle in place and gives the message the save must fail
  // with; `undo` takes it away again.
  std::function<std::string(const fs::path& app_dir)> obstruct;
  std::function<void(const fs::path& app_dir)> undo;
  std::function<std::optional<FileSizeLimit>()> limit = [] { return std::nullopt; };
};

const PriceSaveCase PRICE_SAVE_CASES[] = {
    {"WriteCutShortByFileSizeLimit",
     [](const fs::path& app) { return "cannot write " + (app / "prices.json").string() + ": File too large"; },
     [](const fs::path&) {},
     [] { return std::optional<FileSizeLimit>(std::in_place, 16); }},
    {"DirectoryStandsAtThePriceFilePath",
     [](const fs::path& app) {
       fs::remove(app / "prices.json");
       write_text(app / "prices.json" / "kept.txt", "kept\n");
       return "cannot replace " + (app / "prices.json").string() + ": Is a directory";
     },
     [](const fs::path& app) { fs::remove_all(app / "prices.json"); }},
    {"ApplicationDirectoryMissing",
     [](const fs::path& app) {
       fs::remove_all(app);
       return "cannot create a temporary file for " + (app / "prices.json").string() +
              ": No such file or directory";
     },
     [](const fs::path& app) { fs::create_directories(app); }},
};

void PrintTo(const PriceSaveCase& c, std::ostream* os) { *os << c.name; }

class PriceFileSave : public testing::TestWithParam<PriceSaveCase> {};

TEST_P(PriceFileSave, AFailedSaveLeavesThePriceFileAndNoLitter) {
  const PriceSaveCase& c = GetParam();
  TempDir dir;
  const fs::path app = dir / "app";
  fs::create_directories(app);
  save_prices(USER_PRICES, app);
  const std::string expected_error = c.obstruct(app);
  const auto before = snapshot_tree(dir.path());

  std::string error;
  {
    const auto limit = c.limit();
    try {
      save_prices(NEW_PRICES, app);
    } catch (const FileError& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, expected_error);
  EXPECT_EQ(snapshot_difference(before, snapshot_tree(dir.path())), "");
  if (fs::is_regular_file(app / "prices.json")) {
    EXPECT_EQ(load_prices(app), (PriceTable{{"deepseek-v4-flash", 0.055}, {"deepseek-v4-pro", 0.15},
                                            {"gpt-5.5", 3.0}, {"gpt-5.4", 2.0}, {"my-model", 1.25}}));
  }

  // Nothing the failed save left behind stands in the way of the next one.
  c.undo(app);
  save_prices(NEW_PRICES, app);
  EXPECT_EQ(read_text(app / "prices.json"), price_file_text(NEW_PRICES));
  EXPECT_EQ(snapshot_tree(app).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PriceFileSave, testing::ValuesIn(PRICE_SAVE_CASES),
                         [](const testing::TestParamInfo<PriceSaveCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace brelwick::test
