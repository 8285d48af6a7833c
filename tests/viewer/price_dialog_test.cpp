#include "price_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

class PriceDialogTest : public AppTest {
 protected:
  PriceDialog* open_dialog() {
    root_->findChild<QPushButton*>("price_button")->click();
    PriceDialog* dialog = app_->price_dialog();
    EXPECT_NE(dialog, nullptr);
    return dialog;
  }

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

  static void click(PriceDialog* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }

  std::filesystem::path price_file() const { return app_dir_ / "prices.json"; }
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
  write_text(price_file(),
             "{\"zeta\": 1500000, \"\xC3\x89t\xC3\xA9\": 1e-05, \"Zulu\": 0.1234567,"
             " \"alpha\": Infinity, \"beta\": NaN, \"gamma\": 100000.0, \"delta\": -2.5}");
  start();
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  const QStringList names = models(dialog);
  const QStringList shown = texts(dialog);
  const std::pair<const char*, const char*> expected[] = {
      {"Zulu", "0.123457"},          {"alpha", "inf"},       {"beta", "nan"},
      {"deepseek-v4-flash", "0.055"}, {"deepseek-v4-pro", "0.15"}, {"delta", "-2.5"},
      {"gamma", "100000"},           {"gpt-5.4", "2"},        {"gpt-5.5", "2.5"},
      {"zeta", "1.5e+06"},           {"\xC3\x89t\xC3\xA9", "1e-05"},
  };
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
  const QString typed[] = {" 1.5 ", QStringLiteral("\u30002\u3000"), "-1", "5"};
  for (std::size_t i = 0; i < 4; ++i) dialog->entries()[i].second->setText(typed[i]);
  QPointer<PriceDialog> watch(dialog);

  click(dialog, "price_save");
  settle();

  EXPECT_TRUE(scripted_.boxes.empty());
  EXPECT_EQ(read_text(price_file()),
            "{\n  \"deepseek-v4-flash\": 1.5,\n  \"deepseek-v4-pro\": 2.0,\n"
            "  \"gpt-5.4\": -1.0,\n  \"gpt-5.5\": 5.0\n}");
  EXPECT_TRUE(watch.isNull() || !watch->isVisible());
  // The refresh after the save prices alpha at 5 and beta at -1.
  EXPECT_TRUE(app_->status_text().startsWith("合计:1002 个会话 / 6,001,000 Token / 约 24.00 元"))
      << app_->status_text().toStdString();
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
  EXPECT_EQ(read_text(price_file()),
            "{\n  \"deepseek-v4-flash\": 0.055,\n  \"deepseek-v4-pro\": 0.15,\n"
            "  \"gpt-5.4\": 2.0,\n  \"gpt-5.5\": 2.5,\n  \"m\": 0.123457,\n  \"x\": Infinity\n}");

  // Opened again, the prices read back as they were shown.
  PriceDialog* again = open_dialog();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(texts(again), QStringList({"0.055", "0.15", "2", "2.5", "0.123457", "inf"}));

  // Typed words for infinity and nan are numbers too.
  again->entries()[0].second->setText(" -inf ");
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
    scripted_.boxes.clear();
    PriceDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    for (const auto& [row, text] : c.edits) dialog->entries()[static_cast<std::size_t>(row)].second->setText(text);
    const QStringList before = texts(dialog);

    click(dialog, "price_save");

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
  const auto before = snapshot_tree(app_dir_.path());
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->entries()[0].second->setText("3");

  click(dialog, "price_save");

  ASSERT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_EQ(scripted_.boxes[0].owner, dialog);
  EXPECT_EQ(scripted_.boxes[0].title, "价格设置");
  EXPECT_TRUE(scripted_.boxes[0].text.startsWith("保存失败:")) << scripted_.boxes[0].text.toStdString();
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
  QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(app_->reads_started(), reads);
  settle();
  EXPECT_TRUE(scripted_.boxes.empty());

  click(dialog, "price_cancel");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(app_->reads_started(), reads + 1);
  settle();
  EXPECT_EQ(scripted_.boxes.size(), 1u);
}

}  // namespace
}  // namespace brelwick::test
