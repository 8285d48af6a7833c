// The contents of the report files: the CSV report of the project table, the
// trend CSV and the JSON report of everything a run computed. Writing them
// and confirming them is the run's business (report.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/quota.h"
#include "console_report.h"
#include "counting/aggregation.h"
#include "prices/price_file.h"
#include "session_table.h"

namespace brelwick {

// The rate-limit snapshot of a run with --quota, and the time its texts
// are made for.
struct ReportQuota {
  const std::optional<QuotaSnapshot>* snapshot = nullptr;
  std::chrono::sys_seconds now{};
};

// What the JSON report records of one run.
struct ReportData {
  std::filesystem::path source;  // the session index path
  const PriceTable* prices = nullptr;
  const std::vector<ProjectSummary>* summary = nullptr;
  const std::vector<TrendPoint>* trend_day = nullptr;
  const std::vector<TrendPoint>* trend_month = nullptr;
  UsageTotals totals;
  // Forks counted with what they inherited; written only when there are any.
  std::int64_t unresolved_forks = 0;
  // The costliest sessions, written after the totals; only with --sessions.
  const std::vector<SessionLine>* sessions = nullptr;
  // Written only with --quota, as the last member.
  std::optional<ReportQuota> quota;
};

// Header, one record per project (full path), then the totals record.
std::string csv_report_text(const std::vector<ProjectSummary>& summary,
                            const UsageTotals& totals);

// Header and one record per point; no totals record.
std::string trend_csv_text(const std::vector<TrendPoint>& points);

// A byte-order mark and the JSON document, no line break at the end.
std::string json_report_text(const ReportData& data);

// The path as a confirmation line shows it: made absolute against the
// working directory and normalised as text, symbolic links left alone.
std::filesystem::path confirmation_path(const std::filesystem::path& path);

}  // namespace brelwick
