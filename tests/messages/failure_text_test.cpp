/*
 * Checks the Chinese wording that failure_text gives to each kind of failure the program raises.
 * Every case holds a function that throws and the exact text expected; one parameterised test
 * throws it, catches it through the base class and compares. The wording is built from the data
 * inside the exception, such as paths, errno values, limits and kinds, so a change to a
 * constructor or to a sentence shows up here. A separate test covers seconds_text, whose number
 * format also appears in the timeout messages.
 */
#include "failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "client/data_home.h"
#include "client/report_guard.h"
#include "client/session_index.h"
#include "counting/aggregation.h"
#include "formats/file_io.h"
#include "formats/number_format.h"
#include "prices/price_file.h"

namespace brelwick {
namespace {

using namespace std::chrono_literals;

struct Case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // Must throw something derived from std::exception; returning normally fails the test. The
  // exception is built only when the test runs, not when the table is set up.
  std::function<void()> raise;
  // Compared in full, punctuation and line breaks included. The path often stands in the middle of
  // the sentence, so each operation needs its own pattern and not just another verb. Where a case
  // passes an errno value, the English part is the system's message for it: ENOSPC gives "No space
  // left on device".
  std::string expected;
};

// Each failure is thrown and caught as std::exception, as the front ends
// catch it, so the wording follows the failure's own type.
const Case CASES[] = {
    {"FileAccess", [] { throw FileError(FileOperation::access, "/h/state_5.sqlite", ELOOP); },
     "无法访问 /h/state_5.sqlite:Too many levels of symbolic links"},
    {"FileOpen", [] { throw FileError(FileOperation::open, "/x/y.csv", ENOENT); },
     "无法打开 /x/y.csv:No such file or directory"},
    {"FileRead", [] { throw FileError(FileOperation::read, "/x/dir", EISDIR); }, "无法读取 /x/dir:Is a directory"},
    {"FileWrite", [] { throw FileError(FileOperation::write, "/dev/full", ENOSPC); },
     "无法写入 /dev/full:No space left on device"},
    {"FileClose", [] { throw FileError(FileOperation::close, "/n/r.csv", EIO); }, "无法关闭 /n/r.csv:Input/output error"},
    {"FileFlush", [] { throw FileError(FileOperation::flush, "/a/prices.json", EIO); },
     "无法将 /a/prices.json 写入磁盘:Input/output error"},
    {"FileSetMode", [] { throw FileError(FileOperation::set_mode, "/a/prices.json", EPERM); },
     "无法设置 /a/prices.json 的权限:Operation not permitted"},
    {"FileReplace", [] { throw FileError(FileOperation::replace, "/a/prices.json", EISDIR); },
     "无法替换 /a/prices.json:Is a directory"},
    {"FileCreateDirectory", [] { throw FileError(FileOperation::create_directory, "/c/brelwick", ENOTDIR); },
     "无法创建目录 /c/brelwick:Not a directory"},
    {"FileCreateTemporary", [] { throw FileError(FileOperation::create_temporary, "/gone/prices.json", ENOENT); },
     "无法为 /gone/prices.json 创建临时文件:No such file or directory"},
    // The limit in whole MiB, as the price file's refusal has always read.
    {"FileTooLarge", [] { throw FileTooLargeError("/a/prices.json", 16 * 1024 * 1024); },
     "文件超过 16 MiB,拒绝读取:/a/prices.json"},
    {"MissingIndex", [] { throw FatalInputError("/h/state_5.sqlite"); },
     "找不到 Codex 数据库:/h/state_5.sqlite\n请确认 CODEX_HOME 或 ~/.codex 路径正确。"},
    {"DatabaseEngine",
     [] { throw DatabaseError(DatabaseError::Kind::engine, "/h/state_5.sqlite", "database is locked"); },
     "database is locked: /h/state_5.sqlite"},
    {"DatabaseBeingCreated", [] { throw DatabaseError(DatabaseError::Kind::being_created, "/h/state_5.sqlite"); },
     "Codex 会话数据库尚未建好(客户端可能正在首次启动),请稍后再试:/h/state_5.sqlite"},
    {"CompanionIsAFifo",
     [] {
       // companion_failure returns the exception and the caller throws it. It takes two paths, the
       // database first and then the file beside it; the text names the companion at the start and
       // the database at the end, so swapping them would blame the wrong file.
       throw DatabaseError::companion_failure(DatabaseError::Kind::companion_not_regular, "/h/state_5.sqlite",
                                              "/h/state_5.sqlite-wal", DatabaseError::FileType::fifo);
     },
     "Codex 会话数据库旁的 /h/state_5.sqlite-wal 是一个命名管道(FIFO),SQLite 无法使用它,无法读取数据库:"
     "/h/state_5.sqlite"},
    {"CompanionIsADirectory",
     [] {
       // The same kind as the case above with another file type: only the noun for what stands in
       // the way changes. The companion's path is quoted as given, so the -journal suffix needs no
       // wording of its own.
       throw DatabaseError::companion_failure(DatabaseError::Kind::companion_not_regular, "/h/state_5.sqlite",
                                              "/h/state_5.sqlite-journal", DatabaseError::FileType::directory);
     },
     "Codex 会话数据库旁的 /h/state_5.sqlite-journal 是一个目录,SQLite 无法使用它,无法读取数据库:/h/state_5.sqlite"},
    {"CompanionUnreadable",
     [] {
       // Here the errno value explains the failure, as "Permission denied" in brackets, and the
       // file type does not appear in the text.
       throw DatabaseError::companion_failure(DatabaseError::Kind::companion_unreadable, "/h/state_5.sqlite",
                                              "/h/state_5.sqlite-wal", DatabaseError::FileType::other, EACCES);
     },
     "无法读取 Codex 会话数据库旁的 /h/state_5.sqlite-wal(Permission denied),无法读取数据库:/h/state_5.sqlite"},
    {"LeftoverJournal",
     [] {
       // Neither a file type nor an errno value is passed. This text says what has to happen next,
       // namely that the client opens the database again, since simply retrying the read would not
       // help.
       throw DatabaseError::companion_failure(DatabaseError::Kind::leftover_journal, "/h/state_5.sqlite",
                                              "/h/state_5.sqlite-journal");
     },
     "Codex 会话数据库旁有客户端异常退出时留下的回滚日志 /h/state_5.sqlite-journal,"
     "需由 Codex 客户端再次打开数据库来恢复,之后再试:/h/state_5.sqlite"},
    {"DatabaseNotARegularFile", [] { throw DatabaseError(DatabaseError::Kind::not_regular_file, "/h/state_5.sqlite"); },
     "不是普通文件,不能作为 Codex 会话数据库读取:/h/state_5.sqlite"},
    {"DatabaseNotASessionIndex",
     [] { throw DatabaseError(DatabaseError::Kind::not_session_index, "/h/state_5.sqlite"); },
     "不是 Codex 会话数据库(threads 不是表):/h/state_5.sqlite"},
    {"DatabaseDamaged",
     [] { throw DatabaseError(DatabaseError::Kind::damaged, "/h/state_5.sqlite", "Tree 2 page 2: btreeInitPage() returns error code 11"); },
     "Codex 会话数据库已损坏(Tree 2 page 2: btreeInitPage() returns error code 11):/h/state_5.sqlite"},
    {"DatabaseTimeout",
     [] { throw DatabaseError(DatabaseError::Kind::timeout, "/h/state_5.sqlite", {}, 10'000ms); },
     "读取 Codex 会话数据库超时(一条语句超过 10 秒):/h/state_5.sqlite"},
    {"DatabaseTimeoutInFractions",
     [] { throw DatabaseError(DatabaseError::Kind::timeout, "/h/state_5.sqlite", {}, 300ms); },
     "读取 Codex 会话数据库超时(一条语句超过 0.3 秒):/h/state_5.sqlite"},
    {"DatabaseKeptChanging", [] { throw DatabaseError(DatabaseError::Kind::kept_changing, "/h/state_5.sqlite"); },
     "Codex 会话数据库在读取期间不断变化,请稍后再试:/h/state_5.sqlite"},
    {"DatabaseWalReadSetup", [] { throw DatabaseError(DatabaseError::Kind::wal_read_setup, "/h/state_5.sqlite"); },
     "无法准备读取 Codex 会话数据库的 -wal 文件:/h/state_5.sqlite"},
    {"PriceFileNotUtf8", [] { throw PriceFileError(PriceFileError::Kind::not_utf8, "/a/prices.json"); },
     "/a/prices.json: 不是有效的 UTF-8 文本"},
    {"PriceFileNotJson",
     [] { throw PriceFileError(PriceFileError::Kind::not_json, "/a/prices.json", "Invalid value. (offset 6)"); },
     "/a/prices.json: Invalid value. (offset 6)"},
    {"PriceFileNotAnObject", [] { throw PriceFileError(PriceFileError::Kind::not_object, "/a/prices.json"); },
     "/a/prices.json: 顶层必须是 JSON 对象"},
    {"PriceByKindWithoutInput",
     [] { throw PriceFileError(PriceFileError::Kind::kind_without_input, "/a/prices.json", "gpt-5.5", ""); },
     "/a/prices.json: 模型 gpt-5.5 的分项价格缺少 input"},
    {"PriceByKindUnknownKind",
     [] { throw PriceFileError(PriceFileError::Kind::unknown_kind, "/a/prices.json", "gpt-5.5", "cache"); },
     "/a/prices.json: 模型 gpt-5.5 的分项价格有未知的类别 cache(只能是 input, cached_input, output)"},
    {"PriceByKindNotANumber",
     [] { throw PriceFileError(PriceFileError::Kind::kind_not_number, "/a/prices.json", "gpt-5.5", "output"); },
     "/a/prices.json: 模型 gpt-5.5 的分项价格 output 不是数字"},
    {"ProtectedFile", [] { throw ProtectedFileError("/out/./prices.json", "/out/prices.json"); },
     "拒绝写入 /out/./prices.json:它与 /out/prices.json 是同一个文件,不能覆盖 Codex 的数据或价格文件"},
    {"ProtectedFolder", [] { throw ProtectedFolderError("report.csv", "/h"); },
     "拒绝写入 report.csv:它在 Codex 的数据目录 /h 中,不能覆盖 Codex 的数据"},
    {"NoUserHome", [] { throw NoUserHomeError(); }, "无法确定用户主目录,请设置 CODEX_HOME。"},
    {"LocalDate", [] { throw LocalDateError(400'000'000'000); }, "会话创建时间无法转换为本地日期:400000000000"},
    {"LocalDateNegative", [] { throw LocalDateError(-9'223'372'036'854'775'807 - 1); },
     "会话创建时间无法转换为本地日期:-9223372036854775808"},
    {"CountOverflow", [] { throw CountOverflowError(); },
     "Token 或会话数的合计超出 64 位整数范围(最大 9,223,372,036,854,775,807),无法给出准确的合计"},
    // Failures worded where they are raised keep their own text.
    {"OtherFailure", [] { throw std::runtime_error("写入标准输出失败,控制台报告不完整"); },
     "写入标准输出失败,控制台报告不完整"},
};

// Keeps failure output readable: the struct holds a std::function, which has no useful printed
// form.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FailureText : public testing::TestWithParam<Case> {};

TEST_P(FailureText, WordsTheFailureFromItsData) {
  try {
    GetParam().raise();
    // Reached only if raise() returned. FAIL leaves the test function without throwing, so the
    // handler below does not see it.
    FAIL() << "nothing raised";
  } catch (const std::exception& failure) {
    // The handler knows only the base class, so failure_text has to find the real type behind the
    // reference; a type it does not word itself keeps its what() text, as the OtherFailure case
    // shows. On a mismatch what() is printed too, which tells a wrong exception from a wrong
    // wording.
    EXPECT_EQ(failure_text(failure), GetParam().expected) << failure.what();
  }
}

// ValuesIn makes one test per row, so a failing sentence is reported under its case name and does
// not stop the others. A new failure type needs only a new row in CASES.
INSTANTIATE_TEST_SUITE_P(Failures, FailureText, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

TEST(SecondsText, WholeSecondsAndTheirFractionWithoutTrailingZeros) {
  // Zeros are dropped only from the fraction: 10'000 ms is "10", not "1", and the point goes with
  // an empty fraction. Leading zeros of the fraction must stay: 1'001 ms is 1 second and 001
  // thousandths, so "1.001" and not "1.1". 250 ms loses one zero and gives "0.25", and zero itself
  // still prints a digit.
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {10'000ms, "10"}, {300ms, "0.3"}, {250ms, "0.25"}, {1'001ms, "1.001"}, {0ms, "0"}, {60'500ms, "60.5"},
  };
  // The message prints the input in milliseconds, since a wrong text alone would not show which
  // row failed.
  for (const auto& [ms, text] : cases) EXPECT_EQ(seconds_text(ms), text) << ms.count();
}

}  // namespace
}  // namespace brelwick
