// What a screen reader and the clipboard get from a WrapTable.
#include "table_accessibility.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "wrap_cell.h"
#include "wrap_table.h"

namespace brelwick {
namespace {

struct FilledTable {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  WrapTable* table;

  explicit FilledTable(const std::vector<WrapTable::Row>& rows) {
    table = new WrapTable(window.get(), {"项目", "会话", "费用(元)"}, {200, 60, 100}, {1, 2});
    table->setAccessibleName("按项目");
    window->resize(600, 300);
    table->setGeometry(0, 0, 600, 300);
    table->set_data(rows);
    window->show();
    QApplication::processEvents();
  }
};

QAccessibleInterface* accessible(QObject* object) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  EXPECT_NE(iface, nullptr);
  return iface;
}

TEST(TableAccessibility, TableOfNamedCellsInReadingOrder) {
  FilledTable t({{"work\\alpha", "1", "12.50"}, {"beta\\sub", "1000", "0.00"}});

  QAccessibleInterface* table = accessible(t.table->body());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->role(), QAccessible::Table);
  EXPECT_EQ(table->text(QAccessible::Name), "按项目");
  QAccessibleTableInterface* grid = table->tableInterface();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->rowCount(), 3);  // the header row counts
  EXPECT_EQ(grid->columnCount(), 3);

  // Children come row by row, the header row first, and each names its text.
  const QStringList reading = {"项目", "会话", "费用(元)", "work\\alpha", "1", "12.50",
                               "beta\\sub", "1000", "0.00"};
  ASSERT_EQ(table->childCount(), reading.size());
  for (int i = 0; i < table->childCount(); ++i) {
    SCOPED_TRACE(i);
    QAccessibleInterface* cell = table->child(i);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), reading[i]);
    EXPECT_EQ(cell->role(), i < 3 ? QAccessible::ColumnHeader : QAccessible::Cell);
    EXPECT_EQ(table->indexOfChild(cell), i);
    // The cell's parent is the table itself, not the row it is laid out in.
    ASSERT_NE(cell->parent(), nullptr);
    EXPECT_EQ(cell->parent()->object(), t.table->body());
    QAccessibleTableCellInterface* place = cell->tableCellInterface();
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->rowIndex(), i / 3);
    EXPECT_EQ(place->columnIndex(), i % 3);
    EXPECT_EQ(grid->cellAt(i / 3, i % 3), cell);
  }

  // A data cell points at the heading of its column.
  const auto headers = grid->cellAt(2, 2)->tableCellInterface()->columnHeaderCells();
  ASSERT_EQ(headers.size(), 1);
  EXPECT_EQ(headers[0]->text(QAccessible::Name), "费用(元)");
  EXPECT_TRUE(grid->cellAt(0, 1)->tableCellInterface()->columnHeaderCells().isEmpty());

  // A refill that reuses the cells changes their names, and rows that went
  // away are gone from the table.
  t.table->set_data({{"gamma", "7", "3.00"}});
  EXPECT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(table->childCount(), 6);
  EXPECT_EQ(grid->cellAt(1, 0)->text(QAccessible::Name), "gamma");
  EXPECT_EQ(grid->cellAt(2, 0), nullptr);
}

// Cells can be read, never edited, whether a widget shows them or not.
TEST(TableAccessibility, EveryCellIsReadOnly) {
  std::vector<WrapTable::Row> rows;
  for (int i = 0; i < 500; ++i) rows.push_back({QString("p%1").arg(i), QString::number(i), "0.00"});
  FilledTable t(rows);
  QAccessibleTableInterface* grid = accessible(t.table->body())->tableInterface();
  ASSERT_NE(grid, nullptr);
  for (int row : {0, 1, 2, 250, 500}) {
    for (int col = 0; col < 3; ++col) {
      SCOPED_TRACE(testing::Message() << row << "," << col);
      QAccessibleInterface* cell = grid->cellAt(row, col);
      ASSERT_NE(cell, nullptr);
      EXPECT_TRUE(cell->state().readOnly);
      EXPECT_FALSE(cell->state().editable);
      // Cells far below the view are there, but not on screen.
      EXPECT_EQ(static_cast<bool>(cell->state().offscreen), row >= 250);
    }
  }
}

// childAt takes a point on the screen; the window is not at the screen's
// corner, so a point taken as the body's own would find another cell.
TEST(TableAccessibility, ChildAtFindsTheCellUnderAScreenPoint) {
  FilledTable t({{"work\\alpha", "1", "12.50"}, {"beta\\sub", "1000", "0.00"}});
  t.window->move(300, 200);
  QApplication::processEvents();
  const QPoint origin = t.table->body()->mapToGlobal(QPoint(0, 0));
  ASSERT_GE(origin.x(), 300);
  ASSERT_GE(origin.y(), 200);
  QAccessibleInterface* table = accessible(t.table->body());
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      SCOPED_TRACE(testing::Message() << row << "," << col);
      WrapCell* widget = t.table->cell_at(row, col);
      ASSERT_NE(widget, nullptr);
      const QPoint centre = widget->mapToGlobal(widget->rect().center());
      QAccessibleInterface* hit = table->childAt(centre.x(), centre.y());
      ASSERT_NE(hit, nullptr);
      EXPECT_EQ(hit, table->tableInterface()->cellAt(row, col));
      EXPECT_TRUE(hit->rect().contains(centre));
    }
  }
  // Right of the last column there is no cell.
  const QPoint beyond = t.table->body()->mapToGlobal(QPoint(t.table->total_width - 2, 5));
  EXPECT_EQ(table->childAt(beyond.x(), beyond.y()), nullptr);
}

// Right-clicks a cell and picks a menu entry in the menu that opens, as a
// user would; returns what the clipboard then holds.
QString copy_through_menu(WrapCell* cell, const char* action_name) {
  QApplication::clipboard()->setText("before");
  bool picked = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    if (auto* action = menu->findChild<QAction*>(action_name)) {
      action->trigger();
      picked = true;
    }
    menu->close();
  });
  const QPoint inside(cell->width() / 2, cell->height() / 2);
  QContextMenuEvent event(QContextMenuEvent::Mouse, inside, cell->mapToGlobal(inside));
  QApplication::sendEvent(cell, &event);
  EXPECT_TRUE(picked) << action_name;
  return QApplication::clipboard()->text();
}

TEST(TableCopy, MenuCopiesCellRowAndTable) {
  // A text with a tab or a quote would split or swallow spreadsheet cells
  // if pasted bare; in row and table copies it is quoted.
  FilledTable t({{"work\\alpha", "1", "12.50"}, {"a\tb \"q\"", "2", "0.00"}});
  WrapCell* alpha_cost = t.table->cell_at(1, 2);
  WrapCell* odd = t.table->cell_at(2, 0);

  const std::unique_ptr<QMenu> menu = t.table->cell_menu(alpha_cost);
  QStringList labels;
  for (QAction* action : menu->actions()) labels << action->text();
  EXPECT_EQ(labels, QStringList({"复制", "复制整行", "复制整表"}));

  struct Case {
    WrapCell* cell;
    const char* action;
    QString clipboard;
  };
  const Case cases[] = {
      {alpha_cost, "copy_cell", "12.50"},
      {alpha_cost, "copy_row", "work\\alpha\t1\t12.50"},
      {odd, "copy_cell", "a\tb \"q\""},  // one cell: its text as it is
      {odd, "copy_row", "\"a\tb \"\"q\"\"\"\t2\t0.00"},
      {t.table->cell_at(0, 1), "copy_row", "项目\t会话\t费用(元)"},
      {odd, "copy_table",
       "项目\t会话\t费用(元)\nwork\\alpha\t1\t12.50\n\"a\tb \"\"q\"\"\"\t2\t0.00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.action << " at " << c.cell->row() << "," << c.cell->col());
    EXPECT_EQ(copy_through_menu(c.cell, c.action), c.clipboard);
  }
}

}  // namespace
}  // namespace brelwick
