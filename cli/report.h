// One run of the report tool: options, price table, the core's reads and
// aggregations, the console report and the report files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/session_index.h"
#include "counting/aggregation.h"
#include "option_parser.h"

namespace brelwick {

inline constexpr const char* PROGRAM_NAME = "brelwick-report";

// The parsed command line; absent values mean the option was not given.
struct ReportOptions {
  std::optional<std::int64_t> days;
  std::string days_text;  // --days as typed (trimmed), for messages
  bool include_zero = false;
  std::optional<std::int64_t> sessions;  // list the costliest this many sessions
  std::optional<TrendUnit> trend;
  std::optional<std::string> trend_csv;
  std::optional<std::string> csv;
  std::optional<std::string> json;
  std::vector<std::string> price;  // every --price item, in order
  bool quota = false;              // --quota: the rate-limit windows too
};

// What a run takes from its surroundings, replaceable so that tests can pin
// the price file's directory and the time of day.
struct ReportContext {
  // Directory of prices.json; price_dir() when absent.
  std::optional<std::filesystem::path> app_dir;
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // The descriptor behind `out`, when it has one: a report file that is the
  // same file (--csv /dev/stdout) is then written through `out`, after the
  // console report, instead of being truncated under it.
  std::optional<int> console_fd;
};

// Raised when the console report could not be written whole.
class ConsoleWriteError : public std::runtime_error {
 public:
  ConsoleWriteError() : std::runtime_error("写入标准输出失败,控制台报告不完整") {}
};

// The tool's option set with its value names, choices and help texts.
OptionParser make_report_parser();

ReportOptions report_options(const ParsedOptions& parsed);

// A usage error found by the tool itself rather than by the parser: the run
// ends with the usage line, this message and status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised when the look-back of --days leaves the range of dates that the
// local-time conversion can handle.
class CutoffError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An instant in microseconds: unlike the system clock's nanoseconds it
// reaches back to year 1, the earliest date a look-back may land on.
using CutoffTime = CutoffInstant;

// `now` with its local calendar date moved back `days` days and the local
// time of day (fraction included) unchanged, so across a clock change it is
// not exactly days * 24 hours earlier. `days` must be at least 1. Raises
// CutoffError when the date falls before year 1 or the local-time
// conversion cannot turn it into seconds.
// `days_text` is how the value was typed, for the message; the number when
// empty. A value beyond 64 bits saturates, and the message must still show
// what the user typed.
CutoffTime cutoff_before(std::chrono::system_clock::time_point now, std::int64_t days,
                         std::string_view days_text = {});

// Runs the tool over `args` (program name excluded) and gives the exit
// status: 0 after a complete run, 2 after a usage error, 1 for every other
// failure, a console output that could not be written included. Console
// output goes to `out`, failures to `err`. No report file is written over
// the client's files or the price file (ProtectedFileError, status 1).
int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const ReportContext& ctx = {});

}  // namespace brelwick
