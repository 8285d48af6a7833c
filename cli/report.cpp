#include "report.h"

#include <sys/stat.h>

#include <ctime>
#include <exception>

#include "client/report_guard.h"
#include "client/quota.h"
#include "client/session_index.h"
#include "console_report.h"
#include "failure_text.h"
#include "counting/aggregation.h"
#include "counting/usage_read.h"
#include "formats/file_io.h"
#include "formats/text_rules.h"
#include "prices/price_file.h"
#include "prices/price_location.h"
#include "quota_text.h"
#include "report_files.h"
#include "session_table.h"

namespace brelwick {

namespace {

using Clock = std::chrono::system_clock;

void apply_price_items(PriceTable& prices, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    const auto equals = item.find('=');
    if (equals == std::string::npos) throw UsageError("--price 格式应为 MODEL=价格:" + item);
    // Only the first '=' splits; any further one stays in the value and
    // makes it fail as a number.
    const std::optional<double> price = parse_number_text(std::string_view(item).substr(equals + 1));
    if (!price) throw UsageError("--price 价格必须是数字:" + item);
    prices.set(trim(std::string_view(item).substr(0, equals)), *price);
  }
}

void print_console_report(std::ostream& out, const std::filesystem::path& source,
                          const ReportOptions& options, const std::vector<std::string>& quota,
                          const std::vector<ProjectSummary>& summary,
                          const std::vector<TrendPoint>& trend_day,
                          const std::vector<TrendPoint>& trend_month,
                          const UsageTotals& totals, std::int64_t unresolved_forks,
                          const std::vector<SessionLine>& costliest, const PriceTable& prices) {
  out << "Codex 数据源:" << console_text(source.string()) << '\n';
  if (options.days)
    out << "统计范围:最近 " << *options.days << " 天\n";
  else
    out << "统计范围:全部历史\n";
  for (const std::string& line : quota) out << line << '\n';
  out << '\n';
  print_project_table(out, summary, totals, project_column_width(summary));
  if (unresolved_forks > 0)
    out << "[!] " << unresolved_forks << " 个分叉会话找不到分叉起点,其 Token 含父会话已计入的部分\n";
  if (options.sessions) print_session_table(out, costliest);
  if (options.trend)
    print_trend(out, *options.trend == TrendUnit::day ? trend_day : trend_month, *options.trend);
  out << '\n';
  std::vector<std::string> kind_priced;
  for (const auto& [model, price] : prices)
    if (price.by_kind) kind_priced.push_back(model);
  print_closing_note(out, kind_priced);
}

std::vector<std::optional<std::string>> all_rollout_paths(const IndexLocation& index) {
  std::vector<std::optional<std::string>> paths;
  for (auto& [id, path] : load_rollout_paths(index)) paths.push_back(std::move(path));
  return paths;
}

bool given(const std::optional<std::string>& path) { return path && !path->empty(); }

// Everything printed so far must have reached the console before a report
// file is written (which may be the console itself), and at the end.
void flush_console(std::ostream& out) {
  out.flush();
  if (!out) throw ConsoleWriteError();
}

bool is_console(const std::string& path, const ReportContext& ctx) {
  if (!ctx.console_fd) return false;
  struct stat console {}, target {};
  if (::fstat(*ctx.console_fd, &console) != 0 || ::stat(path.c_str(), &target) != 0) return false;
  return console.st_dev == target.st_dev && console.st_ino == target.st_ino;
}

// Writes one report file and confirms it only once it is written whole;
// FileError leaves the confirmation out and ends the run.
void write_report(std::ostream& out, const std::string& path, const std::string& content,
                  std::string_view label, const ReportContext& ctx) {
  flush_console(out);
  if (is_console(path, ctx)) {
    out << content;
    flush_console(out);
  } else {
    write_file(path, content);
  }
  out << label << ':' << console_text(confirmation_path(path).string()) << '\n';
}

// Two report options that name one file (by any name or link, whether it
// exists yet or not) would have the later report replace the earlier one:
// a usage error before anything is read or written. A device such as the
// console or /dev/null takes both reports one after the other.
void refuse_shared_report_file(const ReportOptions& options) {
  const std::pair<const char*, const std::optional<std::string>*> named[] = {
      {"--csv", &options.csv}, {"--trend-csv", &options.trend_csv}, {"--json", &options.json}};
  for (std::size_t i = 0; i < std::size(named); ++i) {
    if (!given(*named[i].second)) continue;
    const std::string& first = named[i].second->value();
    for (std::size_t j = i + 1; j < std::size(named); ++j) {
      if (!given(*named[j].second)) continue;
      const std::string& second = named[j].second->value();
      if (!same_file_among(second, {first})) continue;
      struct stat st {};
      if (::stat(first.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
      std::string message = std::string(named[i].first) + " 和 " + named[j].first + " 不能指向同一个文件:";
      message += console_text(first);
      if (second != first) message += " 与 " + console_text(second);
      throw UsageError(message);
    }
  }
}

// A failure's description for the error stream: each line escaped as the
// console shows texts, the line breaks between them kept.
std::string error_text(std::string_view message) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find('\n', start);
    out += console_text(message.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

OptionParser make_report_parser() {
  OptionParser parser(PROGRAM_NAME, "按项目/按天/按月统计 Codex Token 用量与估算费用");
  parser.add_option({{"-h", "--help"}, OptionAction::help, "help", "", {}, ValueKind::text,
                     "显示帮助信息并退出"});
  parser.add_option({{"--days"}, OptionAction::store, "days", "DAYS", {},
                     ValueKind::whole_number, "只看最近 N 天(默认全部)"});
  parser.add_option({{"--include-zero"}, OptionAction::store_true, "include_zero", "", {},
                     ValueKind::text, "包含 0 token 的会话项目(默认过滤)"});
  parser.add_option({{"--sessions"}, OptionAction::store, "sessions", "N", {},
                     ValueKind::whole_number, "额外列出估算费用最高的 N 个会话"});
  parser.add_option({{"--trend"}, OptionAction::store, "trend", "", {"day", "month"},
                     ValueKind::text, "额外输出按天(day)或按月(month)的趋势表"});
  parser.add_option({{"--trend-csv"}, OptionAction::store, "trend_csv", "TREND_CSV", {},
                     ValueKind::text, "保存趋势表 CSV 路径(需与 --trend 一起用)"});
  parser.add_option({{"--csv"}, OptionAction::store, "csv", "CSV", {}, ValueKind::text,
                     "另存 CSV 报告路径"});
  parser.add_option({{"--json"}, OptionAction::store, "json", "JSON", {}, ValueKind::text,
                     "另存 JSON 报告路径"});
  parser.add_option({{"--price"}, OptionAction::append, "price", "MODEL=价格", {},
                     ValueKind::text,
                     "覆盖模型单价(人民币/百万 tokens),可多次使用,如 --price "
                     "deepseek-v4-flash=1.5"});
  parser.add_option({{"--quota"}, OptionAction::store_true, "quota", "", {}, ValueKind::text,
                     "另显示 5 小时与每周额度的用量(取最近一次记录)"});
  return parser;
}

ReportOptions report_options(const ParsedOptions& parsed) {
  ReportOptions options;
  if (const OptionValue* days = parsed.last("days")) {
    options.days = days->whole;
    options.days_text = trim(days->text);
  }
  options.include_zero = parsed.flag("include_zero");
  if (const OptionValue* sessions = parsed.last("sessions")) options.sessions = sessions->whole;
  auto text = [&parsed](const char* dest) -> std::optional<std::string> {
    if (const OptionValue* value = parsed.last(dest)) return value->text;
    return std::nullopt;
  };
  // The option's choice list lets only these two words through.
  if (const auto trend = text("trend")) options.trend = *trend == "day" ? TrendUnit::day : TrendUnit::month;
  options.trend_csv = text("trend_csv");
  options.csv = text("csv");
  options.json = text("json");
  options.price = parsed.all("price");
  options.quota = parsed.flag("quota");
  return options;
}

CutoffTime cutoff_before(Clock::time_point now, std::int64_t days, std::string_view days_text) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(now);
  const auto fraction = now - whole;
  const std::time_t now_t = Clock::to_time_t(Clock::time_point(whole));
  const std::string shown = days_text.empty() ? std::to_string(days) : std::string(days_text);
  const std::string failure = "无法计算 --days " + shown + " 的起始时间:";

  std::tm local{};
  if (localtime_r(&now_t, &local) == nullptr) throw CutoffError(failure + "当前时间无法换算为本地时间");

  // Move the calendar date in whole days on a day count, so even a days
  // value at the top of the 64-bit range is compared without overflow.
  const year_month_day today{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
  const std::int64_t today_number = sys_days(today).time_since_epoch().count();
  const std::int64_t first_number = sys_days(year{1} / 1 / 1).time_since_epoch().count();
  if (days > today_number - first_number) throw CutoffError(failure + "日期早于公元 1 年");
  const year_month_day target{sys_days(std::chrono::days(today_number - days))};

  std::tm wanted = local;
  wanted.tm_year = static_cast<int>(target.year()) - 1900;
  wanted.tm_mon = static_cast<int>(static_cast<unsigned>(target.month())) - 1;
  wanted.tm_mday = static_cast<int>(static_cast<unsigned>(target.day()));
  wanted.tm_isdst = -1;  // let the zone's rules decide for that date
  // mktime gives -1 both for failure and for one second before the epoch;
  // it fills in tm_wday only on success.
  wanted.tm_wday = -1;
  const std::time_t cutoff_t = std::mktime(&wanted);
  if (wanted.tm_wday == -1) throw CutoffError(failure + "本地时间无法换算为时间戳");
  return CutoffTime(seconds(cutoff_t)) + floor<microseconds>(fraction);
}

int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const ReportContext& ctx) {
  const OptionParser parser = make_report_parser();
  const ParseResult parsed = parser.parse(args);
  if (parsed.status == ParseResult::Status::help) {
    out << parser.help();
    return 0;
  }
  if (parsed.status == ParseResult::Status::usage_error) {
    err << parser.usage_error(parsed.message);
    return 2;
  }
  const ReportOptions options = report_options(parsed.options);

  try {
    const std::filesystem::path price_directory = ctx.app_dir ? *ctx.app_dir : price_dir();
    PriceTable prices = load_prices(price_directory);
    apply_price_items(prices, options.price);

    // One reading of the clock serves the cut-off and the quota's texts.
    const Clock::time_point now = ctx.now ? ctx.now() : Clock::now();
    if (options.days && *options.days < 1) throw UsageError("--days 必须 >= 1");
    if (options.sessions && *options.sessions < 1) throw UsageError("--sessions 必须 >= 1");
    std::optional<CutoffTime> cutoff;
    if (options.days) cutoff = cutoff_before(now, *options.days, options.days_text);
    refuse_shared_report_file(options);

    const DataLocation location = locate_data();
    const UsageRead read = read_usage(location, prices, UsageReadOptions{cutoff, options.include_zero, options.quota});
    const std::vector<ProjectSummary>& summary = read.summaries;
    const std::vector<TrendPoint>& trend_day = read.days;
    const std::vector<TrendPoint>& trend_month = read.months;
    const UsageTotals& totals = read.totals;
    const std::filesystem::path& source = read.database;

    std::vector<SessionLine> costliest;
    if (options.sessions)
      costliest = costliest_sessions(read.sessions, prices, options.include_zero,
                                     static_cast<std::size_t>(*options.sessions));

    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::vector<std::string> quota =
        options.quota ? quota_lines(read.quota, now_seconds) : std::vector<std::string>{};
    print_console_report(out, source, options, quota, summary, trend_day, trend_month, totals,
                         read.unresolved_forks, costliest, prices);

    // Every report path is checked before the first file is written.
    std::vector<std::string> targets;
    for (const auto* path : {&options.csv, &options.trend_csv, &options.json})
      if (given(*path)) targets.push_back(**path);
    if (!targets.empty()) {
      const ProtectedPlaces client_places{
          protected_files(location.index.path,
                          read.rollout_paths ? *read.rollout_paths : all_rollout_paths(location.index),
                          price_directory),
          protected_folders(location.codex_home, location.index.path)};
      for (const std::string& target : targets) refuse_protected_target(target, client_places);
    }

    if (given(options.csv))
      write_report(out, *options.csv, csv_report_text(summary, totals), "CSV 已保存", ctx);
    if (given(options.trend_csv)) {
      if (!options.trend) throw UsageError("--trend-csv 需要配合 --trend day|month 使用");
      write_report(out, *options.trend_csv,
                   trend_csv_text(*options.trend == TrendUnit::day ? trend_day : trend_month),
                   "趋势 CSV 已保存", ctx);
    }
    if (given(options.json)) {
      std::optional<ReportQuota> quota_data;
      if (options.quota) quota_data = ReportQuota{&read.quota, now_seconds};
      const ReportData data{source,      &prices, &summary, &trend_day, &trend_month, totals, read.unresolved_forks,
                            options.sessions ? &costliest : nullptr, quota_data};
      write_report(out, *options.json, json_report_text(data), "JSON 已保存", ctx);
    }
    flush_console(out);
    return 0;
  } catch (const UsageError& usage) {
    err << parser.usage_error(usage.what());
    return 2;
  } catch (const std::exception& failure) {
    // A missing session index, a malformed price file, a database or file
    // failure: the description is all the user gets, and output already
    // printed or files already written stay.
    err << error_text(failure_text(failure)) << '\n';
    return 1;
  }
}

}  // namespace brelwick
