/*
 * Drives the price settings dialog through the real main window and checks what leaves it. A test
 * prepares prices.json and session data, starts the application, clicks the price button, types
 * into the dialog's line edits and clicks save or cancel. Results are then read at three places:
 * the text of prices.json, the message boxes recorded in scripted_.boxes, and the costs in the
 * status line and the project table. A successful save also starts a refresh, so settle() has to
 * run before those costs are checked.
 */
#include "price_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "prices/price_file.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

// The built-in prices as the dialog writes them: in name order.
PriceTable DEFAULT_PRICES_IN_NAME_ORDER() {
  // Name order is also the order of the dialog's rows, so tests that index rows 0 to 3 mean these
  // four models in this order.
  return {{"deepseek-v4-flash", 0.055}, {"deepseek-v4-pro", 0.15}, {"gpt-5.4", 2.0}, {"gpt-5.5", 2.5}};
}

class PriceDialogTest : public AppTest {
 protected:
  // Callers must still assert that the result is not null before using it. ASSERT_NE returns
  // without a value, so it cannot stand in a function that returns a pointer, and EXPECT_NE only
  // records the failure and goes on.
  PriceDialog* open_dialog() {
    root_->findChild<QPushButton*>("price_button")->click();
    PriceDialog* dialog = app_->price_dialog();
    EXPECT_NE(dialog, nullptr);
    return dialog;
  }

  // Walks entries() in display order, as texts() does, so index i in both lists refers to the same
  // row.
  static QStringList models(PriceDialog* dialog) {
    QStringList names;
    for (const auto& [model, edit] : dialog->entries()) names << QString::fromStdString(model);
    return names;
  }

  static QStringList texts(PriceDialog* dialog) {
    QStringList shown;
    for (const auto& [model, edit] : dialog->entries()) shown << edit->text();
    return shown;
  }

  // A missing button ends only this helper, not the calling test; the failure is recorded and the
  // test goes on without the click.
  static void click(PriceDialog* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }

  std::filesystem::path price_file() const { return app_dir_ / "prices.json"; }

  // The project tab's row of a project (by its short name), or -1.
  int project_row(const QString& short_name) const {
    // Row 0 is the heading, so the search starts at 1. The loop has no bound of its own: it relies
    // on row_texts giving an empty list past the last row.
    for (int r = 1;; ++r) {
      const QStringList cells = row_texts("project", r);
      if (cells.isEmpty()) return -1;
      if (cells[0] == short_name) return r;
    }
  }
};

TEST_F(PriceDialogTest, ShowsTheBuiltInModelsInNameOrder) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), "价格设置");
  EXPECT_EQ(dialog->parentWidget(), root_.get());
  EXPECT_EQ(models(dialog),
            QStringList({"deepseek-v4-flash", "deepseek-v4-pro", "gpt-5.4", "gpt-5.5"}));
  // The fields drop trailing zeros, so 2.0 shows as 2, while a save writes it as 2.0 again.
  EXPECT_EQ(texts(dialog), QStringList({"0.055", "0.15", "2", "2.5"}));
  auto* heading = dialog->findChild<QLabel*>("price_heading");
  EXPECT_EQ(heading->text(), "模型有效单价(元 / 百万 tokens,已按缓存命中折算)");
  EXPECT_TRUE(heading->font().bold());
  EXPECT_EQ(heading->font().pointSize(), 10);
  EXPECT_EQ(dialog->findChild<QLabel*>("price_hint")->text(),
            "提示:DeepSeek 缓存命中输入仅 0.02 元/百万,编码会话大多命中缓存,\n"
            "所以有效价远低于标价。请以你的真实账单为准。");
  EXPECT_EQ(dialog->findChild<QPushButton*>("price_save")->text(), "保存");
  EXPECT_EQ(dialog->findChild<QPushButton*>("price_cancel")->text(), "取消");
}

TEST_F(PriceDialogTest, PricesShowWithSixSignificantDigitsInCodePointOrder) {
  // The escaped bytes are UTF-8 for an accented capital E and small e. The letter t is no hex
  // digit, so it ends the escape before it. Infinity and NaN are not standard JSON, yet the price
  // file may hold them.
  write_text(price_file(),
             "{\"zeta\": 1500000, \"\xC3\x89t\xC3\xA9\": 1e-05, \"Zulu\": 0.1234567,"
             " \"alpha\": Infinity, \"beta\": NaN, \"gamma\": 100000.0, \"delta\": -2.5}");
  start();
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  const QStringList names = models(dialog);
  const QStringList shown = texts(dialog);
  // Seven models from the file plus the four built-in ones make eleven rows. Capital Z sorts
  // before the small letters and the accented E after them. With six digits, 100000 still fits and
  // stays plain, but 1500000 needs seven and turns into 1.5e+06; 0.1234567 rounds to 0.123457.
  const std::pair<const char*, const char*> expected[] = {
      {"Zulu", "0.123457"},          {"alpha", "inf"},       {"beta", "nan"},
      {"deepseek-v4-flash", "0.055"}, {"deepseek-v4-pro", "0.15"}, {"delta", "-2.5"},
      {"gamma", "100000"},           {"gpt-5.4", "2"},        {"gpt-5.5", "2.5"},
      {"zeta", "1.5e+06"},           {"\xC3\x89t\xC3\xA9", "1e-05"},
  };
  // Must stop the test on a mismatch, since the loop below indexes both lists by the expected
  // count.
  ASSERT_EQ(names.size(), static_cast<qsizetype>(std::size(expected)));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(names[static_cast<qsizetype>(i)], QString::fromUtf8(expected[i].first));
    EXPECT_EQ(shown[static_cast<qsizetype>(i)], QString::fromUtf8(expected[i].second));
  }
}

TEST_F(PriceDialogTest, SaveWritesEveryRowTrimmedAndRefreshes) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  // U+3000 is the ideographic space, which has to be trimmed like an ASCII blank. A negative price
  // is accepted as a number.
  const QString typed[] = {" 1.5 ", QStringLiteral("\u30002\u3000"), "-1", "5"};
  for (std::size_t i = 0; i < 4; ++i) dialog->entries()[i].second->setText(typed[i]);
  // A QPointer turns null once the dialog is destroyed, so it can be asked later where the raw
  // pointer could dangle.
  QPointer<PriceDialog> watch(dialog);

  click(dialog, "price_save");
  // Lets the refresh started by the save finish. The total below then follows from the typed
  // prices: alpha's 5,000,000 tokens x 5 = 25, and beta's 1,000,000 x -1 = -1, together 24.00.
  settle();

  EXPECT_TRUE(scripted_.boxes.empty());
  EXPECT_EQ(read_text(price_file()),
            "{\n  \"deepseek-v4-flash\": 1.5,\n  \"deepseek-v4-pro\": 2.0,\n"
            "  \"gpt-5.4\": -1.0,\n  \"gpt-5.5\": 5.0\n}");
  // Either state is fine here: the dialog is closed at once but destroyed through a deferred
  // delete, which may not have run yet.
  EXPECT_TRUE(watch.isNull() || !watch->isVisible());
  // The refresh after the save prices alpha at 5 and beta at -1.
  EXPECT_TRUE(app_->status_text().startsWith("合计:1002 个会话 / 6,001,000 Token / 约 24.00 元"))
      << app_->status_text().toStdString();
  // Deferred deletes wait for control to return to the event loop; sending them by hand makes the
  // destruction certain before the next check.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());
}

TEST_F(PriceDialogTest, UnchangedSaveWritesShownRoundedPricesAndInfinity) {
  write_text(price_file(), "{\"m\": 0.1234567, \"x\": Infinity}");
  write_codex_home(home_.path(), standard_sessions());
  start();
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  click(dialog, "price_save");
  settle();
  // A save takes the text of the fields, not the numbers once loaded, so 0.1234567 comes out as
  // the 0.123457 that was shown even though nobody edited it.
  EXPECT_EQ(read_text(price_file()),
            "{\n  \"deepseek-v4-flash\": 0.055,\n  \"deepseek-v4-pro\": 0.15,\n"
            "  \"gpt-5.4\": 2.0,\n  \"gpt-5.5\": 2.5,\n  \"m\": 0.123457,\n  \"x\": Infinity\n}");

  // Opened again, the prices read back as they were shown.
  PriceDialog* again = open_dialog();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(texts(again), QStringList({"0.055", "0.15", "2", "2.5", "0.123457", "inf"}));

  // Typed words for infinity and nan are numbers too.
  again->entries()[0].second->setText(" -inf ");
  // Case does not matter, and the file gets the JSON-style spelling whatever was typed: INFINITY
  // becomes Infinity and nan becomes NaN.
  again->entries()[1].second->setText("INFINITY");
  again->entries()[2].second->setText("nan");
  click(again, "price_save");
  settle();
  EXPECT_TRUE(scripted_.boxes.empty());
  EXPECT_EQ(read_text(price_file()),
            "{\n  \"deepseek-v4-flash\": -Infinity,\n  \"deepseek-v4-pro\": Infinity,\n"
            "  \"gpt-5.4\": NaN,\n  \"gpt-5.5\": 2.5,\n  \"m\": 0.123457,\n  \"x\": Infinity\n}");
}

TEST_F(PriceDialogTest, OnlyTheFirstBadRowIsReportedAndNothingIsWritten) {
  struct Case {
    std::vector<std::pair<int, QString>> edits;
    QString message;
  };
  // Covers a decimal comma, an empty field, hexadecimal, a blank inside the number and an exponent
  // without digits. "First" means topmost in the dialog, not first edited: the last case edits row
  // 3 before row 0, and row 0 is reported. The message quotes the text untrimmed, as the blanks
  // around 0x10 show.
  const Case cases[] = {
      {{{1, "1,5"}}, "deepseek-v4-pro 的价格不是有效数字:1,5"},
      {{{0, ""}}, "deepseek-v4-flash 的价格不是有效数字:"},
      {{{1, " 0x10 "}, {3, "abc"}}, "deepseek-v4-pro 的价格不是有效数字: 0x10 "},
      {{{2, "1 5"}}, "gpt-5.4 的价格不是有效数字:1 5"},
      {{{3, "1e"}, {0, "fine?"}}, "deepseek-v4-flash 的价格不是有效数字:fine?"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    // Drops the box that starting without session data brings up, and those of earlier cases, so
    // the count below is this case's alone.
    scripted_.boxes.clear();
    PriceDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    for (const auto& [row, text] : c.edits) dialog->entries()[static_cast<std::size_t>(row)].second->setText(text);
    // Taken after the edits, so the comparison further down proves that a refused save leaves the
    // typed text in place.
    const QStringList before = texts(dialog);

    click(dialog, "price_save");

    // There is no settle() before this: the check and its box happen inside the click itself.
    ASSERT_EQ(scripted_.boxes.size(), 1u);
    EXPECT_EQ(scripted_.boxes[0].owner, dialog);
    EXPECT_EQ(scripted_.boxes[0].title, "价格设置");
    EXPECT_EQ(scripted_.boxes[0].text, c.message);
    EXPECT_FALSE(std::filesystem::exists(price_file()));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(texts(dialog), before);
    click(dialog, "price_cancel");
    EXPECT_FALSE(dialog->isVisible());
  }
  EXPECT_FALSE(std::filesystem::exists(price_file()));
}

TEST_F(PriceDialogTest, FailedWriteKeepsTheDialogAndWhatWasThere) {
  // A directory where the file should go: the replacement cannot take its
  // name, and what stands there must come through untouched.
  write_text(price_file() / "keep.txt", "old content");
  write_codex_home(home_.path(), standard_sessions());
  start();
  // Taken after the start, so files the start itself may write do not count. Comparing the whole
  // tree at the end also catches a temporary file left behind by the failed save.
  const auto before = snapshot_tree(app_dir_.path());
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->entries()[0].second->setText("3");

  click(dialog, "price_save");

  ASSERT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_EQ(scripted_.boxes[0].owner, dialog);
  EXPECT_EQ(scripted_.boxes[0].title, "价格设置");
  EXPECT_TRUE(scripted_.boxes[0].text.startsWith("保存失败:")) << scripted_.boxes[0].text.toStdString();
  // The reason after the prefix comes from the failure and can differ by platform, so only its
  // presence is checked.
  EXPECT_GT(scripted_.boxes[0].text.size(), QString("保存失败:").size());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->entries()[0].second->text(), "3");
  EXPECT_EQ(snapshot_tree(app_dir_.path()), before);
}

TEST_F(PriceDialogTest, BlocksInputToTheMainWindowUntilClosed) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  root_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(root_.get()));
  std::filesystem::remove(database());  // any refresh now shows a box
  auto* refresh_button = root_->findChild<QPushButton*>("refresh_button");
  const QPoint at = refresh_button->mapTo(root_.get(), refresh_button->rect().center());

  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), dialog);
  const int reads = app_->reads_started();
  // The click goes to the window at the button's position, so Qt's modal blocking applies to it.
  // Calling click() on the button would reach it in spite of the dialog.
  QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(app_->reads_started(), reads);
  settle();
  EXPECT_TRUE(scripted_.boxes.empty());

  click(dialog, "price_cancel");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The counterpart that gives the first click its meaning: the same point now starts exactly one
  // read, so it does hit the button and only the dialog had held it back.
  QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(app_->reads_started(), reads + 1);
  settle();
  EXPECT_EQ(scripted_.boxes.size(), 1u);
}

// Prices by kind: a row shows one price or, with 分项 checked, three; the
// kinds left out of a price stay empty, stand for the input price and are
// left out again when the row is saved.
TEST_F(PriceDialogTest, KindRowsShowThreePricesAndSaveTheirForm) {
  write_text(price_file(), R"({"gpt-5.5": {"input": 2.5, "cached_input": 0.25, "output": 20},
                                "gpt-5.4": {"input": 2, "output": 8}})");
  write_codex_home(home_.path(), standard_sessions());
  start();
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  const auto& rows = dialog->rows();
  ASSERT_EQ(rows.size(), 4u);
  // These references point into the dialog's own rows, so they may be used only while this dialog
  // exists; the successful save below is the last step before they are given up.
  const PriceDialog::Row& flash = rows[0];
  const PriceDialog::Row& g54 = rows[2];
  const PriceDialog::Row& g55 = rows[3];
  EXPECT_EQ(g55.model, "gpt-5.5");
  EXPECT_TRUE(g55.by_kind->isChecked());
  EXPECT_EQ(g55.price->text(), "2.5");
  EXPECT_EQ(g55.cached_input->text(), "0.25");
  EXPECT_EQ(g55.output->text(), "20");
  EXPECT_TRUE(g55.cached_input->isEnabled());
  EXPECT_EQ(g54.cached_input->text(), "");
  EXPECT_EQ(g54.cached_input->placeholderText(), "同输入");
  EXPECT_FALSE(flash.by_kind->isChecked());
  EXPECT_FALSE(flash.cached_input->isEnabled());
  flash.by_kind->setChecked(true);
  EXPECT_TRUE(flash.cached_input->isEnabled());

  // A bad kind is reported with its name; nothing is written.
  flash.output->setText("x1");
  click(dialog, "price_save");
  ASSERT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_EQ(scripted_.boxes[0].text, "deepseek-v4-flash 的输出价格不是有效数字:x1");
  // An empty output is valid where x1 was not, because only the input price is required in a row
  // priced by kind.
  flash.output->setText("");
  g54.output->setText(" 16 ");
  click(dialog, "price_save");
  settle();
  // Still the one box from the refused save; the good one adds none.
  EXPECT_EQ(scripted_.boxes.size(), 1u);
  // The checkbox decides the form: flash has only an input price but is written as an object,
  // while the unchecked deepseek-v4-pro stays a plain number.
  EXPECT_EQ(read_text(price_file()),
            "{\n  \"deepseek-v4-flash\": {\n    \"input\": 0.055\n  },\n  \"deepseek-v4-pro\": 0.15,\n"
            "  \"gpt-5.4\": {\n    \"input\": 2.0,\n    \"output\": 16.0\n  },\n"
            "  \"gpt-5.5\": {\n    \"input\": 2.5,\n    \"cached_input\": 0.25,\n    \"output\": 20.0\n  }\n}");
  // alpha: gpt-5.5, 3,000,000 cached x 0.25 + 1,000,000 uncached x 2.5 +
  // 1,000,000 output x 20 = 23.25; beta: gpt-5.4 without a split, 1,000,000
  // at input 2 = 2.00; gamma 1,000 tokens at 2 = 0.002.
  EXPECT_TRUE(app_->status_text().startsWith("合计:1002 个会话 / 6,001,000 Token / 约 25.25 元"))
      << app_->status_text().toStdString();
  EXPECT_EQ(row_texts("project", 1)[6], "23.25");
  EXPECT_TRUE(row_texts("project", 1)[7].contains("23.25元 分项计价")) << row_texts("project", 1)[7].toStdString();
}

// The dialog rewrites the file it read; the entries nobody touched come out
// as they went in, byte for byte, in either form.
TEST_F(PriceDialogTest, RoundTripKeepsUntouchedEntriesByteForByte) {
  // Already in name order, with all four built-in models and no price beyond six digits, so
  // neither sorting, adding nor rounding can change a byte.
  const std::string before =
      "{\n  \"a-kinds\": {\n    \"input\": 1.25,\n    \"cached_input\": 0.125,\n    \"output\": 10.0\n  },\n"
      "  \"b-partial\": {\n    \"input\": 3.0,\n    \"output\": 12.0\n  },\n"
      "  \"c-input-only\": {\n    \"input\": 0.5\n  },\n"
      "  \"deepseek-v4-flash\": 0.055,\n  \"deepseek-v4-pro\": 0.15,\n"
      "  \"gpt-5.4\": 2.0,\n  \"gpt-5.5\": 2.5,\n  \"z-flat\": 1e-05\n}";
  write_text(price_file(), before);
  write_codex_home(home_.path(), standard_sessions());
  start();

  // Saved unchanged: the same bytes.
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  click(dialog, "price_save");
  settle();
  EXPECT_EQ(read_text(price_file()), before);

  // One entry changed, one switched to kinds: every other entry as it was.
  dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  for (const PriceDialog::Row& row : dialog->rows()) {
    if (row.model == "gpt-5.4") row.price->setText("3");
    if (row.model == "z-flat") {
      row.by_kind->setChecked(true);
      row.cached_input->setText("0.000001");
    }
  }
  click(dialog, "price_save");
  settle();
  ASSERT_TRUE(scripted_.boxes.empty());
  std::string expected = before;
  // The lengths 14 and 15 are those of the searched texts and must change along with them.
  expected.replace(expected.find("\"gpt-5.4\": 2.0"), 14, "\"gpt-5.4\": 3.0");
  expected.replace(expected.find("\"z-flat\": 1e-05"), 15,
                   "\"z-flat\": {\n    \"input\": 1e-05,\n    \"cached_input\": 1e-06\n  }");
  EXPECT_EQ(read_text(price_file()), expected);
}

// A model of the data that the table lacks: listed first and marked, empty;
// left empty it stays unpriced, given a price it joins the file in name
// order and the next refresh prices it.
TEST_F(PriceDialogTest, UnpricedModelsOfTheDataComeFirstAndCanBePriced) {
  std::vector<FakeSession> sessions = standard_sessions();
  // The input count includes the cached part: 1,500,000 input with 1,000,000 cached leaves 500,000
  // uncached, and 500,000 output completes the 2,000,000 tokens.
  sessions.push_back({"n1", "/work/new", "new-model", 2'000'000, 1768046400, UsageDetail{1'500'000, 1'000'000, 500'000}});
  write_codex_home(home_.path(), sessions);
  start();
  EXPECT_TRUE(app_->status_text().contains("[!] 未计价模型:new-model")) << app_->status_text().toStdString();

  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(models(dialog), QStringList({"new-model", "deepseek-v4-flash", "deepseek-v4-pro", "gpt-5.4", "gpt-5.5"}));
  ASSERT_TRUE(dialog->rows()[0].unpriced);
  EXPECT_EQ(dialog->rows()[0].price->text(), "");
  auto* mark = dialog->findChild<QLabel*>("price_model_unpriced");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->text(), "new-model  [未计价]");

  // Left empty: not written, still unpriced.
  click(dialog, "price_save");
  settle();
  // With no price file before, the save writes just the built-in prices. An empty price is allowed
  // in an unpriced row, though it is an error in a priced one.
  EXPECT_EQ(read_text(price_file()), price_file_text(DEFAULT_PRICES_IN_NAME_ORDER()));
  EXPECT_TRUE(app_->status_text().contains("[!] 未计价模型:new-model"));

  dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  const PriceDialog::Row& row = dialog->rows()[0];
  row.by_kind->setChecked(true);
  row.price->setText("4");
  row.cached_input->setText("0.4");
  click(dialog, "price_save");
  settle();
  ASSERT_TRUE(scripted_.boxes.empty());
  EXPECT_NE(read_text(price_file()).find("  \"gpt-5.5\": 2.5,\n  \"new-model\": {\n    \"input\": 4.0,\n"
                                         "    \"cached_input\": 0.4\n  }\n}"),
            std::string::npos)
      << read_text(price_file());
  // 1,000,000 cached x 0.4 + 500,000 uncached x 4 + 500,000 output at input 4.
  EXPECT_FALSE(app_->status_text().contains("未计价模型"));
  // The main window is never shown in this test, so isVisible() would be false in any case;
  // isVisibleTo() tells whether the button itself is hidden.
  EXPECT_FALSE(app_->unpriced_button()->isVisibleTo(root_.get()));
  const int row_new = project_row("work\\new");
  ASSERT_GT(row_new, 0);
  // 0.40 + 2.00 + 2.00 = 4.40.
  EXPECT_EQ(row_texts("project", row_new)[6], "4.40");
}

// The status line and the project rows lead straight to the dialog at an
// unpriced model.
TEST_F(PriceDialogTest, UnpricedModelsLeadToTheDialogAtTheirRow) {
  std::vector<FakeSession> sessions = standard_sessions();
  sessions.push_back({"n1", "/work/new", "new-model", 2'000'000, 1768046400, std::nullopt});
  sessions.push_back({"n2", "/work/new", "other-model", 1'000, 1768046400, std::nullopt});
  write_codex_home(home_.path(), sessions);
  start();
  EXPECT_TRUE(app_->status_text().contains("[!] 未计价模型:new-model, other-model"));
  ASSERT_TRUE(app_->unpriced_button()->isVisibleTo(root_.get()));

  const int row = project_row("work\\new");
  ASSERT_GT(row, 0);
  EXPECT_TRUE(row_texts("project", row)[7].endsWith("\n[!] 未计价模型:new-model, other-model"))
      << row_texts("project", row)[7].toStdString();
  // The export keeps the detail alone.
  for (const CsvRecord& record : app_->export_rows(TabKey::project)) {
    // The export names a project by its full path, where the table shows the short name work\new.
    if (std::get<std::string>(record[0]) != "/work/new") continue;
    EXPECT_EQ(std::get<std::string>(record[7]), "new-model 2.00M 0.00元; other-model 0.00M 0.00元");
  }

  // The row's menu has one action per unpriced model.
  auto menu = table("project")->cell_menu(row, 0);
  QStringList actions;
  QAction* other = nullptr;
  for (QAction* action : menu->actions()) {
    // The menu may hold other actions, so those for prices are picked by object name.
    if (action->objectName() != "price_model_action") continue;
    actions << action->text();
    if (action->text().contains("other-model")) other = action;
  }
  EXPECT_EQ(actions, QStringList({"设置 new-model 的价格...", "设置 other-model 的价格..."}));
  ASSERT_NE(other, nullptr);
  other->trigger();
  PriceDialog* dialog = app_->price_dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->focus_entry(), nullptr);
  // Each field carries its model's name as a property, which shows that the dialog opened at the
  // second unpriced model and not simply at the first row.
  EXPECT_EQ(dialog->focus_entry()->property("model").toString(), "other-model");
  click(dialog, "price_cancel");
  // Runs pending deletions of the cancelled dialog before the next one is opened.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The status line's button: the dialog at the first of them.
  app_->unpriced_button()->click();
  dialog = app_->price_dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->focus_entry(), nullptr);
  EXPECT_EQ(dialog->focus_entry()->property("model").toString(), "new-model");
}

}  // namespace
}  // namespace brelwick::test
