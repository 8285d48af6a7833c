/*
 * Writes throwaway data homes with a session index and rollout logs, answers the viewer's dialogs
 * from queues, and drives the viewer for the tests. A test writes a home first and then calls
 * start(), which builds the viewer and waits for its first read. After that, each refresh passes
 * through settle(), which runs the event loop until the worker's read has ended. The row helpers
 * then read the texts from the table cells.
 */
#include "viewer_fixture.h"

#include "live_watch.h"

#include <QSettings>

#include <QSignalSpy>

#include "fixture.h"
#include "rollout_lines.h"

namespace brelwick::test {

namespace {

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'.
std::string sql_text(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

void write_codex_home(const std::filesystem::path& home, const std::vector<FakeSession>& sessions) {
  // One transaction: a thousand separate commits would each wait for the disk.
  std::string sql(threads_table_sql());
  sql += "BEGIN;\n";
  for (const FakeSession& s : sessions) {
    const std::filesystem::path rollout = home / "sessions" / (s.id + ".jsonl");
    if (s.usage) {
      write_text(rollout, "{\"type\":\"session_meta\",\"payload\":{}}\n" +
                              usage_line(s.usage->input, s.usage->cached_input, s.usage->output) + "\n");
    }
    // The row names a rollout path even when no log was written for the session, and one time
    // serves as both created_at and updated_at.
    sql += "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider,"
           " cwd, title, sandbox_policy, approval_mode, tokens_used, model) VALUES (" +
           sql_text(s.id) + ", " + sql_text(rollout.string()) + ", " +
           std::to_string(s.created_at) + ", " + std::to_string(s.created_at) +
           ", 'cli', 'openai', " + sql_text(s.cwd) + ", 't', 'p', 'a', " +
           std::to_string(s.tokens) + ", " + sql_text(s.model) + ");\n";
  }
  sql += "COMMIT;\n";
  make_database(home / std::string(SESSION_INDEX_NAME), sql);
}

// The callbacks capture `this`, so the ScriptedDialogs object must outlive the viewer that holds
// them.
ViewerDialogs ScriptedDialogs::dialogs() {
  ViewerDialogs d;
  d.show_error = [this](QWidget* owner, const QString& title, const QString& text) {
    boxes.push_back({owner, title, text});
    if (during_error) during_error();
  };
  d.ask_save_path = [this](QWidget*, const QString& name) {
    proposed_names.push_back(name);
    // An exhausted queue answers like a cancelled dialog, so a test that expects no question needs
    // no set-up.
    if (save_answers.empty()) return QString();
    QString answer = save_answers.front();
    save_answers.erase(save_answers.begin());
    return answer;
  };
  d.ask_directory = [this](QWidget*, const QString&, const QString& start) {
    directory_starts.push_back(start);
    if (directory_answers.empty()) return QString();
    QString answer = directory_answers.front();
    directory_answers.erase(directory_answers.begin());
    return answer;
  };
  return d;
}

// The times are noon UTC on 10 and 11 January and 08:00 on 3 February. Alpha's 4,000,000 input
// tokens include the 3,000,000 cached ones.
std::vector<FakeSession> standard_sessions() {
  std::vector<FakeSession> sessions = {
      {"a1", "/work/alpha", "gpt-5.5", 5'000'000, 1768046400, UsageDetail{4'000'000, 3'000'000, 1'000'000}},
      {"b1", "/work/beta/sub", "gpt-5.4", 1'000'000, 1768132800, std::nullopt},
      {"z1", "/work/zero", "gpt-5.5", 0, 1768132800, std::nullopt},
  };
  for (int i = 0; i < 1000; ++i)
    sessions.push_back({"g" + std::to_string(i), "/work/gamma", "gpt-5.4", 1, 1770105600, std::nullopt});
  return sessions;
}

AppTest::AppTest() {
  // What the viewer remembers goes to this test's own folder, fresh for
  // every test.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromStdString(settings_dir_.path().string()));
}

AppTest::~AppTest() {
  // The viewer goes first, while the window it was given and the scripted dialogs still exist.
  app_.reset();
  root_.reset();
}

void AppTest::start() {
  app_ = std::make_unique<UsageApp>(root_.get(), app_dir_.path(), scripted_.dialogs());
  // The tests write the home between their refreshes, which they count:
  // the window's own watch on the client's writes would add reads of its
  // own. The tests of that watch turn it on again.
  app_->live_watch()->set_enabled(false);
  settle();
}

void AppTest::settle() {
  // With no read under way there may be no idle signal to come, and the wait would run to its
  // timeout.
  if (!app_->busy()) return;
  QSignalSpy idle(app_.get(), &UsageApp::idle);
  // Generous: a loaded machine or a sanitizer build reads slowly.
  ASSERT_TRUE(idle.wait(120000)) << "the viewer's read did not end";
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_FALSE(app_->busy());
}

void AppTest::refresh() {
  app_->refresh();
  settle();
}

WrapTable* AppTest::table(const char* key) const {
  // Null when no table has that name; row_texts() uses the result unchecked.
  return root_->findChild<WrapTable*>(QStringLiteral("table_") + key);
}

// Tables keep cells just for rows in and near the view, so a row far down a long table also comes
// back empty.
QStringList AppTest::row_texts(const char* key, int row) const {
  QStringList texts;
  for (WrapCell* cell : table(key)->cells())
    if (cell->row() == row) texts << cell->text();
  return texts;
}

}  // namespace brelwick::test
