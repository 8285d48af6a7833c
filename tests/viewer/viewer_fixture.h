// Small data homes and scripted dialogs for the viewer's tests.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "client/rollout_scan.h"
#include "fixture.h"
#include "usage_app.h"
#include "viewer_dialogs.h"
#include "wrap_cell.h"
#include "wrap_table.h"

namespace brelwick::test {

struct FakeSession {
  std::string id;
  std::string cwd;
  std::string model;
  std::int64_t tokens = 0;
  std::int64_t created_at = 0;  // seconds since the epoch (tests run in UTC)
  std::optional<UsageDetail> usage;  // written as the rollout log's last record
};

// Writes state_5.sqlite with one thread row per session, and a rollout log
// for every session that has a usage record.
void write_codex_home(const std::filesystem::path& home, const std::vector<FakeSession>& sessions);

// Stands in for the modal dialogs: records every error box and answers the
// save dialog from a queue. `during_error` runs while a box is "open", the
// way a timer tick would run in the box's nested event loop.
struct ScriptedDialogs {
  struct Box {
    QWidget* owner;
    QString title;
    QString text;
  };
  std::vector<Box> boxes;
  std::vector<QString> save_answers;  // taken front first; empty text = cancel
  std::vector<QString> proposed_names;
  std::vector<QString> directory_answers;  // taken front first; empty text = cancel
  std::vector<QString> directory_starts;
  std::function<void()> during_error;

  ViewerDialogs dialogs();
};

// Three projects over three days in two months, plus a session without
// tokens that must not show anywhere:
//   /work/alpha     1 session, 5,000,000 tokens of gpt-5.5 (12.50), with a
//                   usage split, 2026-01-10
//   /work/beta/sub  1 session, 1,000,000 tokens of gpt-5.4 (2.00), 2026-01-11
//   /work/gamma     1000 sessions of 1 token of gpt-5.4 (0.00), 2026-02-03
std::vector<FakeSession> standard_sessions();

// A data home in CODEX_HOME, an empty application directory, scripted
// dialogs and a main window; `start()` builds the viewer on them. The
// viewer reads on a worker thread; the helpers wait for it.
class AppTest : public testing::Test {
 protected:
  AppTest();
  ~AppTest() override;

  // Builds the viewer and waits until its first read has been shown or
  // reported.
  void start();
  // Waits until the viewer has no read running or due.
  void settle();
  // A refresh, waited for.
  void refresh();
  std::filesystem::path database() const { return home_ / "state_5.sqlite"; }
  WrapTable* table(const char* key) const;
  // The texts of one table row, or nothing past the last row.
  QStringList row_texts(const char* key, int row) const;

  TempDir settings_dir_;
  TempDir home_;
  TempDir app_dir_;
  ScopedEnv env_{"CODEX_HOME", home_.path().string()};
  ScriptedDialogs scripted_;
  std::unique_ptr<QWidget> root_ = std::make_unique<QWidget>();
  std::unique_ptr<UsageApp> app_;
};

}  // namespace brelwick::test
