// Shared pieces of the report tool's tests: a pinned time zone, and a run of
// the tool over a data home (data_home.h) captured as text.
#pragma once

#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data_home.h"
#include "fixture.h"
#include "report.h"

namespace brelwick::test {

// Sets TZ for the object's lifetime; the C library only rereads it in tzset.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(std::string zone)
      : env_(std::make_unique<ScopedEnv>("TZ", std::move(zone))) {
    tzset();
  }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::unique_ptr<ScopedEnv> env_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// 2025-06-15 12:34:56.75 UTC: a fixed "now" for every run.
inline std::chrono::system_clock::time_point fixed_now() {
  using namespace std::chrono;
  return system_clock::time_point(seconds(1749990896)) + milliseconds(750);
}

// One run of the tool with its console and error stream captured.
inline RunResult run_captured(const std::vector<std::string>& args, const ReportContext& ctx) {
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.status = run_report(args, out, err, ctx);
  result.out = out.str();
  result.err = err.str();
  return result;
}

inline RunResult run_tool(const std::vector<std::string>& args, const DataHome& data,
                          std::chrono::system_clock::time_point now = fixed_now()) {
  ReportContext ctx;
  ctx.app_dir = data.app_dir();
  ctx.now = [now] { return now; };
  return run_captured(args, ctx);
}

// The last line of an error stream: the message after the usage line.
inline std::string last_line(const std::string& text) {
  std::string trimmed = text;
  if (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

}  // namespace brelwick::test
