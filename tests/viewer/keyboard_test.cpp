// The viewer from the keyboard alone: the current cell of the tables and how
// it moves, copying and the copy menu from the keyboard, the shortcuts that
// switch tabs, refresh and export, and Enter and Esc in the price dialog.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fixture.h"
#include "price_dialog.h"
#include "session_tab.h"
#include "viewer_fixture.h"
#include "wrap_table.h"

namespace brelwick::test {
namespace {

// Answers the next popup menu: records its entries and picks one (or none).
struct MenuAnswer {
  // Entries are recorded by object name, not by visible text. Repeated calls to arm() append to
  // the same list, so the tests use a new MenuAnswer for each menu.
  QStringList seen;
  void arm(const char* pick) {
    // Call arm() before the key press that opens the menu. The tests read seen straight after
    // keyClick, so the timer has to fire while the menu is open and running its own event loop.
    // The lambda captures this, so the object must outlive the timer.
    QTimer::singleShot(0, [this, pick] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // With no popup open, seen stays empty and the test's comparison of the entries fails.
      if (menu == nullptr) return;
      for (QAction* action : menu->actions()) seen << action->objectName();
      if (pick != nullptr)
        if (auto* action = menu->findChild<QAction*>(pick)) action->trigger();
      // Triggering an action from code does not close its menu, so the menu is closed here whether
      // or not an entry was picked.
      menu->close();
    });
  }
};

// A focused WrapTable in a small shown window. Row i holds "row i", i and i.00, so row 2 copies as
// "row 2", "2" and "2.00", and a test can tell from the text which data row it is looking at.
struct KeyTable {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  WrapTable* table;

  explicit KeyTable(int rows) {
    table = new WrapTable(window.get(), {"name", "n", "cost"}, {150, 60, 80}, {1, 2});
    window->resize(320, 240);
    table->setGeometry(0, 0, 320, 240);
    std::vector<WrapTable::Row> data;
    for (int i = 1; i <= rows; ++i)
      data.push_back({QStringLiteral("row %1").arg(i), QString::number(i), QStringLiteral("%1.00").arg(i)});
    table->set_data(std::move(data));
    window->show();
    QApplication::processEvents();
    // The first movement case presses no key and expects cell (1, 0), so the focus change has to
    // be processed before the constructor returns.
    table->setFocus();
    QApplication::processEvents();
  }
};

struct Press {
  Qt::Key key;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
};

TEST(WrapTableKeys, TheCurrentCellMovesAndStaysInView) {
  struct Case {
    const char* name;
    std::vector<Press> keys;
    // Rows count from 1, because grid row 0 is the header; columns count from 0.
    int row, col;
  };
  const Case cases[] = {
      {"focus gives the first cell", {}, 1, 0},
      {"down and right", {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Right}}, 3, 1},
      {"edges hold", {{Qt::Key_Up}, {Qt::Key_Left}, {Qt::Key_Right}, {Qt::Key_Right}, {Qt::Key_Right}}, 1, 2},
      {"end and home keep the column", {{Qt::Key_Right}, {Qt::Key_End}}, 200, 1},
      {"home", {{Qt::Key_End}, {Qt::Key_Home}}, 1, 0},
      {"ctrl+end", {{Qt::Key_End, Qt::ControlModifier}}, 200, 0},
      {"page down and back up", {{Qt::Key_PageDown}, {Qt::Key_PageUp}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new table, so its keys start from row 1, column 0. In "edges hold", Up and
    // Left change nothing there, and the third Right stops at column 2, the last one.
    KeyTable t(200);
    for (const Press& p : c.keys) QTest::keyClick(t.table, p.key, p.mods);
    QApplication::processEvents();
    EXPECT_EQ(t.table->current_row(), c.row);
    EXPECT_EQ(t.table->current_column(), c.col);
    // The current cell is drawn as such and is in view below the header.
    WrapCell* cell = t.table->cell_at(c.row, c.col);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->is_current());
    EXPECT_EQ(cell->background(), t.table->colors().current_row);
    const int top = t.table->vertical_scroll_bar()->value();
    const int view = t.table->scroll_area()->viewport()->height();
    // The header covers the top of the view, so the row must start at least one header height
    // below the scroll position.
    EXPECT_GE(t.table->row_top(c.row), top + t.table->row_height(0));
    // The top of the next row serves as the bottom of this one. For row 200 this asks for the top
    // of row 201, one past the last.
    EXPECT_LE(t.table->row_top(c.row + 1), top + view);
  }
  // Page Down moves by what the view shows, not by one row.
  KeyTable t(200);
  QTest::keyClick(t.table, Qt::Key_PageDown);
  // The bounds are loose because the number of rows that fit in the view depends on their height.
  EXPECT_GT(t.table->current_row(), 3);
  EXPECT_LT(t.table->current_row(), 20);
}

TEST(WrapTableKeys, CtrlCAndTheMenuKeyCopyTheCurrentRow) {
  KeyTable t(30);
  QTest::keyClick(t.table, Qt::Key_Down);
  QTest::keyClick(t.table, Qt::Key_Right);
  // A known text goes in first, so that a key press that copies nothing cannot pass on what the
  // clipboard already held.
  QApplication::clipboard()->setText("before");
  QTest::keyClick(t.table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "row 2\t2\t2.00");
  EXPECT_EQ(QApplication::clipboard()->text(), t.table->row_text(2));

  struct Case {
    const char* name;
    Press key;
    const char* pick;
    QString copied;
  };
  // The current cell is still row 2, column 1 from the keys above, so copy_cell yields "2" and
  // copy_row the whole row joined by tabs.
  const Case cases[] = {
      {"menu key, cell", {Qt::Key_Menu}, "copy_cell", "2"},
      {"menu key, row", {Qt::Key_Menu}, "copy_row", "row 2\t2\t2.00"},
      {"shift+F10, table", {Qt::Key_F10, Qt::ShiftModifier}, "copy_table", t.table->table_text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::clipboard()->setText("before");
    MenuAnswer answer;
    answer.arm(c.pick);
    QTest::keyClick(t.table, c.key.key, c.key.mods);
    EXPECT_EQ(answer.seen, QStringList({"copy_cell", "copy_row", "copy_table"}));
    EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
  }
}

TEST(WrapTableKeys, EnterActivatesTheCurrentRowsSource) {
  KeyTable t(5);
  t.table->set_sortable(true);
  // The current cell follows its row into the new order.
  ASSERT_EQ(t.table->current_row(), 1);
  // Column 2 is the cost. In descending order the row costing 1.00 goes from grid row 1 to grid
  // row 5, and the current cell goes with it.
  t.table->sort_by(2, Qt::DescendingOrder);
  EXPECT_EQ(t.table->current_row(), 5);
  std::vector<int> activated;
  QObject::connect(t.table, &WrapTable::activated, [&](int row) { activated.push_back(row); });
  QTest::keyClick(t.table, Qt::Key_Home);
  QTest::keyClick(t.table, Qt::Key_Down);
  QTest::keyClick(t.table, Qt::Key_Return);
  // Grid row 2 shows the fourth data row once sorted by cost, descending.
  EXPECT_EQ(t.table->text(2, 0), "row 4");
  // The signal carries the row's place in the data, 4, not its grid row, 2. Comparing the whole
  // list also shows that Home and Down activated nothing and that Return did so once.
  EXPECT_EQ(activated, std::vector<int>({4}));
}

class KeyboardAppTest : public AppTest {
 protected:
  // Shortcuts and focus need an active window, so this waits until the window system has made it
  // so. The assertion returns from show() only, not from the test that called it.
  void show() {
    root_->show();
    QApplication::setActiveWindow(root_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(root_.get()));
  }
  QTabWidget* notebook() const { return root_->findChild<QTabWidget*>("notebook"); }
};

TEST_F(KeyboardAppTest, ShortcutsSwitchTabsRefreshAndExport) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  show();
  struct Case {
    const char* name;
    Press key;
    int from, to;
  };
  // Each case sets its own starting tab, so the order matters only for the last one, which leaves
  // tab 1 (the day table) current for the checks after the loop. Qt reports Shift+Tab as
  // Key_Backtab, hence that key for going backwards.
  const Case cases[] = {
      {"ctrl+2", {Qt::Key_2, Qt::ControlModifier}, 0, 1},
      {"ctrl+4", {Qt::Key_4, Qt::ControlModifier}, 0, 3},
      {"ctrl+5", {Qt::Key_5, Qt::ControlModifier}, 0, 4},
      {"ctrl+6", {Qt::Key_6, Qt::ControlModifier}, 0, 5},
      {"ctrl+1", {Qt::Key_1, Qt::ControlModifier}, 3, 0},
      {"ctrl+tab", {Qt::Key_Tab, Qt::ControlModifier}, 1, 2},
      {"ctrl+tab wraps", {Qt::Key_Tab, Qt::ControlModifier}, 5, 0},
      {"ctrl+shift+tab", {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}, 0, 5},
      {"ctrl+page down", {Qt::Key_PageDown, Qt::ControlModifier}, 2, 3},
      {"ctrl+page up", {Qt::Key_PageUp, Qt::ControlModifier}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notebook()->setCurrentIndex(c.from);
    QWidget* focus = QApplication::focusWidget();
    // Keys go to the focused widget, as real typing would, or to the window when nothing has
    // focus.
    QTest::keyClick(focus != nullptr ? focus : root_.get(), c.key.key, c.key.mods);
    EXPECT_EQ(notebook()->currentIndex(), c.to);
  }
  // The table of the tab switched to has the keyboard.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), table("day"));

  // start() has already read the data, so the count is compared with its value just before F5.
  const int reads = app_->reads_started();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
  settle();
  EXPECT_EQ(app_->reads_started(), reads + 1);

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
  ASSERT_EQ(scripted_.proposed_names.size(), 1u);
  // The day tab is still current, so Ctrl+E must propose that tab's file name.
  EXPECT_EQ(scripted_.proposed_names[0], export_file_name(TabKey::day));
}

TEST_F(KeyboardAppTest, TheSessionTreeCopiesItsCurrentRowFromTheKeyboard) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  show();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_5, Qt::ControlModifier);
  QTreeView* view = app_->session_tab->view;
  ASSERT_EQ(QApplication::focusWidget(), view);
  view->setCurrentIndex(view->model()->index(0, 0));
  QTest::keyClick(view, Qt::Key_Down);
  const int entry = app_->session_tab->model->entry_at(view->currentIndex());
  // A negative result would not name a session entry, so it is ruled out before row_text() uses
  // it.
  ASSERT_GE(entry, 0);
  const QString row = app_->session_tab->row_text(entry);

  QApplication::clipboard()->setText("before");
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), row);

  // Both ways of copying give the same text, so without this reset the result of Ctrl+C would
  // satisfy the check on the menu.
  QApplication::clipboard()->setText("before");
  MenuAnswer answer;
  answer.arm("copy_row");
  QTest::keyClick(view, Qt::Key_Menu);
  EXPECT_EQ(answer.seen, QStringList({"copy_cell", "copy_row", "copy_table"}));
  EXPECT_EQ(QApplication::clipboard()->text(), row);
}

TEST_F(KeyboardAppTest, EnterSavesAndEscCancelsThePriceDialog) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  show();
  const std::filesystem::path prices = app_dir_ / "prices.json";
  struct Case {
    const char* name;
    Qt::Key key;
    bool saved;
  };
  // Esc has to come first: Enter creates prices.json, and the check that Esc leaves no such file
  // would then fail.
  const Case cases[] = {{"Esc", Qt::Key_Escape, false}, {"Enter", Qt::Key_Return, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_->findChild<QPushButton*>("price_button")->click();
    // QPointer turns null if the dialog is deleted on closing, so the check below can accept
    // either a deleted or a hidden dialog without touching freed memory.
    QPointer<PriceDialog> dialog = app_->price_dialog();
    ASSERT_FALSE(dialog.isNull());
    QLineEdit* field = dialog->entries().back().second;
    field->setFocus();
    field->setText("7");
    QTest::keyClick(field, c.key);
    settle();
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    EXPECT_EQ(std::filesystem::exists(prices), c.saved);
    if (c.saved) {
      // The field edited was the last entry, gpt-5.5, and the typed "7" is stored as the number
      // 7.0.
      EXPECT_NE(read_text(prices).find("\"gpt-5.5\": 7.0"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace brelwick::test
