#include "wrap_table.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "wrap_cell.h"

namespace brelwick {
namespace {

// A table in a top-level window of a fixed size, shown so that the view has
// a real viewport height.
struct ShownTable {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  WrapTable* table;

  ShownTable(std::vector<QString> headings, std::vector<int> widths, std::set<int> numeric,
             QSize size = {600, 300}) {
    table = new WrapTable(window.get(), std::move(headings), std::move(widths), std::move(numeric));
    window->resize(size);
    table->setGeometry(0, 0, size.width(), size.height());
    window->show();
    QApplication::processEvents();
  }

  WrapCell* cell(int row, int col) const {
    for (WrapCell* c : table->cells())
      if (c->row() == row && c->col() == col) return c;
    return nullptr;
  }
};

// Right-clicks a cell and picks a menu entry, as a user would; returns what
// the clipboard then holds.
QString copy_through_menu(WrapCell* cell, const char* action_name) {
  if (cell == nullptr) return "no cell";
  QApplication::clipboard()->setText("before");
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    if (auto* action = menu->findChild<QAction*>(action_name)) action->trigger();
    menu->close();
  });
  const QPoint inside(cell->width() / 2, cell->height() / 2);
  QContextMenuEvent event(QContextMenuEvent::Mouse, inside, cell->mapToGlobal(inside));
  QApplication::sendEvent(cell, &event);
  return QApplication::clipboard()->text();
}

TEST(WrapTable, NoCellsBeforeTheFirstFill) {
  ShownTable t({"a", "b"}, {100, 50}, {});
  EXPECT_TRUE(t.table->cells().empty());
  EXPECT_TRUE(t.table->body()->findChildren<WrapCell*>().isEmpty());
  EXPECT_EQ(t.table->column_minimum_width(0), 0);
  EXPECT_EQ(t.table->body()->width(), 158);
}

TEST(WrapTable, CellsCarryHeaderStripesAlignmentAndWrapWidth) {
  ShownTable t({"项目", "会话", "费用"}, {260, 30, 100}, {1, 2});
  t.table->set_data({{"a", "1", "1.00"}, {"b", "2", "2.00"}, {"c", "3", "3.00"}});

  struct Expect {
    int row, col;
    const char* background;
    bool bold;
    Qt::Alignment horizontal;
    int wrap;
  };
  const Expect cases[] = {
      {0, 0, "#dbe7f7", true, Qt::AlignLeft, 248},
      {0, 1, "#dbe7f7", true, Qt::AlignLeft, 20},  // header over a numeric column
      {0, 2, "#dbe7f7", true, Qt::AlignLeft, 88},
      {1, 0, "#ffffff", false, Qt::AlignLeft, 248},
      {1, 1, "#ffffff", false, Qt::AlignRight, 20},  // 30 - 12 = 18 is below the floor
      {2, 0, "#eef4fb", false, Qt::AlignLeft, 248},
      {2, 2, "#eef4fb", false, Qt::AlignRight, 88},
      {3, 1, "#ffffff", false, Qt::AlignRight, 20},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(testing::Message() << "cell " << e.row << "," << e.col);
    WrapCell* c = t.cell(e.row, e.col);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->background(), QColor(e.background));
    EXPECT_EQ(c->font().bold(), e.bold);
    EXPECT_EQ(c->font().pointSize(), 9);
    EXPECT_EQ(c->alignment() & Qt::AlignHorizontal_Mask, e.horizontal);
    EXPECT_EQ(c->wrap_width(), e.wrap);
    EXPECT_EQ(c->border_color(), QColor("#b8b8b8"));
    EXPECT_EQ(c->contentsMargins(), QMargins(7, 5, 7, 5));  // ring + padding
  }
  EXPECT_EQ(t.cell(0, 1)->text(), "会话");
  EXPECT_EQ(t.cell(3, 2)->text(), "3.00");
  EXPECT_EQ(t.table->cells().size(), 12u);
}

TEST(WrapTable, LongTextsWrapInsideTheirColumn) {
  ShownTable t({"path", "n"}, {120, 60}, {1});
  const QString path = "/home/someone/projects/a-very-long-directory-name/without/any/spaces";
  const QString chinese = "这是一段没有空格的很长的中文文本用来检查在字符之间换行";
  const QString words = "alpha beta gamma delta epsilon zeta eta theta";
  // No break opportunity at all: it has to be cut between two characters.
  const QString token = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  t.table->set_data({{path, "1"}, {chinese, "2"}, {words, "3"}, {"one\ntwo", "4"}, {token, "5"}});

  for (int row : {1, 2, 3, 5}) {
    SCOPED_TRACE(row);
    WrapCell* c = t.cell(row, 0);
    EXPECT_GT(c->line_count(), 1);
    EXPECT_LE(c->text_width(), c->wrap_width());
    EXPECT_EQ(c->width(), 120);
    EXPECT_EQ(c->lines().join("").remove(QChar::LineSeparator), QString(c->text()).remove(QLatin1Char(0x0A)));
  }
  // Where spaces exist the breaks fall on them: no word is split.
  for (const QString& line : t.cell(3, 0)->lines())
    for (const QString& word : line.split(' ', Qt::SkipEmptyParts))
      EXPECT_TRUE(words.split(' ').contains(word)) << word.toStdString();
  EXPECT_EQ(t.cell(4, 0)->line_count(), 2);

  // The row grows to its tallest cell; the short cell beside it follows.
  EXPECT_EQ(t.cell(1, 1)->height(), t.cell(1, 0)->height());
  EXPECT_GT(t.cell(1, 0)->height(), t.cell(0, 0)->height());
  // Wrapping never widens a column.
  EXPECT_EQ(t.cell(2, 1)->x(), 120);
  EXPECT_EQ(t.table->body()->width(), 188);
}

// Short ASCII cells are measured with font metrics instead of a full text
// layout; the size must be exactly the one the layout gives, or rows would
// change height once a cell is painted.
TEST(WrapTable, QuickMeasureAgreesWithTheTextLayout) {
  ShownTable t({"text", "n"}, {260, 120}, {1});
  const QString texts[] = {"1,234,567", "2026-12-01", "work\\shop-api", "(x) [y] {z}", "gpt-5.5 0.05M 0.10", "0.00"};
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    t.table->set_data({{text, text}});
    for (int col : {0, 1}) {
      WrapCell* c = t.cell(1, col);
      const int quick_height = c->heightForWidth(c->width());
      const int quick_width = c->text_width();
      ASSERT_EQ(c->lines().size(), 1);  // forces the full layout
      EXPECT_EQ(c->heightForWidth(c->width()), quick_height);
      EXPECT_EQ(c->text_width(), quick_width);
    }
  }
}

TEST(WrapTable, ColumnsKeepTheirWidthsAndTheInnerFrameItsTotal) {
  // Widths summing to 470: the inner frame is 478 wide in any view.
  const std::vector<int> widths = {200, 70, 200};
  for (int view_width : {300, 900}) {
    SCOPED_TRACE(view_width);
    ShownTable t({"a", "b", "c"}, widths, {1}, {view_width, 200});
    t.table->set_data({{"x", "1", "y"}, {"", "", ""}});
    QApplication::processEvents();
    EXPECT_EQ(t.table->total_width, 478);
    EXPECT_EQ(t.table->body()->width(), 478);
    int x = 0;
    for (int col = 0; col < 3; ++col) {
      const int width = widths[static_cast<std::size_t>(col)];
      EXPECT_EQ(t.table->column_minimum_width(col), width);
      EXPECT_EQ(t.cell(1, col)->x(), x);
      EXPECT_EQ(t.cell(1, col)->width(), width);
      x += width;
    }
    const int visible = t.table->scroll_area()->viewport()->width();
    EXPECT_EQ(t.table->horizontal_scroll_bar()->maximum(), std::max(0, 478 - visible));
    if (view_width == 300) {
      EXPECT_GT(t.table->horizontal_scroll_bar()->maximum(), 0);
    }
  }
}

class WrapTableRefill : public testing::TestWithParam<bool> {};

TEST_P(WrapTableRefill, LeavesNoCellOfTheEarlierFill) {
  ShownTable t({"a", "b"}, {100, 60}, {1});
  t.table->set_reuse_cells(GetParam());
  t.table->set_data({{"1", "10"}, {"2", "20"}, {"3", "30"}, {"4", "40"}});
  const int header_height = t.cell(0, 0)->height();
  t.table->set_data({{"only", "99"}});
  QApplication::processEvents();

  const auto children = t.table->body()->findChildren<WrapCell*>();
  EXPECT_EQ(t.table->cells().size(), 4u);
  EXPECT_EQ(static_cast<std::size_t>(children.size()), t.table->cells().size());
  QStringList texts;
  for (WrapCell* c : t.table->cells()) {
    EXPECT_TRUE(c->isVisible());
    texts << c->text();
  }
  EXPECT_EQ(texts, QStringList({"a", "b", "only", "99"}));
  EXPECT_EQ(t.cell(1, 0)->background(), QColor("#ffffff"));

  // No rows: the header row alone, and the scroll region just that row.
  t.table->set_data({});
  EXPECT_EQ(t.table->cells().size(), 2u);
  EXPECT_EQ(t.table->body()->findChildren<WrapCell*>().size(), 2);
  EXPECT_EQ(t.table->body()->height(), header_height);
}

INSTANTIATE_TEST_SUITE_P(ReuseOrRecreate, WrapTableRefill, testing::Bool());

TEST(WrapTable, WheelScrollsWholeUnitsOfATenthOfTheView) {
  ShownTable t({"a"}, {400}, {}, {300, 300});
  std::vector<WrapTable::Row> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({QString::number(i)});
  t.table->set_data(rows);
  QApplication::processEvents();
  const int unit = t.table->scroll_area()->viewport()->height() / 10;
  ASSERT_GT(unit, 0);
  ASSERT_GT(t.table->vertical_scroll_bar()->maximum(), 20 * unit);

  struct Case {
    QPoint delta;
    int units;  // downwards
  };
  const Case cases[] = {{{0, 60}, 0},  {{0, -60}, 0}, {{0, -120}, 1}, {{0, -250}, 2},
                        {{0, -360}, 3}, {{0, 120}, -1}, {{0, 240}, -2}, {{-240, 0}, 0},
                        {{240, 0}, 0}};
  for (QWidget* target : {static_cast<QWidget*>(t.table->cells()[5]), t.table->body(),
                          t.table->scroll_area()->viewport()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << target->objectName().toStdString() << " delta "
                                      << c.delta.x() << "," << c.delta.y());
      t.table->vertical_scroll_bar()->setValue(10 * unit);
      t.table->horizontal_scroll_bar()->setValue(0);
      QWheelEvent wheel(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), c.delta,
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &wheel);
      EXPECT_EQ(t.table->vertical_scroll_bar()->value(), (10 + c.units) * unit);
      EXPECT_EQ(t.table->horizontal_scroll_bar()->value(), 0);
    }
  }
}

// A long history: widgets exist for the rows in and near the view only,
// and the same widgets show other rows as the view scrolls.
TEST(WrapTable, ManyRowsCostTheWidgetsOfTheView) {
  ShownTable t({"project", "n", "detail"}, {200, 60, 200}, {1}, {600, 400});
  const int count = 100'000;
  std::vector<WrapTable::Row> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Every 97th row wraps onto several lines: its height is only known
    // once it is measured.
    const QString detail = i % 97 == 0 ? QString("gpt-5.5 %1 tokens, deepseek-v4-flash %1 tokens, "
                                                 "gpt-5.4 %1 tokens").arg(i)
                                       : QString("gpt-5.5 %1").arg(i);
    rows.push_back({QString("/work/p%1").arg(i), QString::number(i), detail});
  }
  t.table->set_data(rows);
  QApplication::processEvents();
  EXPECT_EQ(t.table->row_count(), count + 1);

  // A view of about 15 rows, a view's height above and below: far fewer
  // than a thousand cells for a hundred thousand rows.
  const std::size_t cells = t.table->cells().size();
  EXPECT_GT(cells, 0u);
  EXPECT_LT(cells, 300u);
  EXPECT_EQ(static_cast<std::size_t>(t.table->body()->findChildren<WrapCell*>().size()), cells);
  std::set<WrapCell*> known(t.table->cells().begin(), t.table->cells().end());

  bool first_scroll = true;
  for (int target : {50'000, 100'000, 12'707, 0}) {
    SCOPED_TRACE(target);
    t.table->vertical_scroll_bar()->setValue(t.table->row_top(target));
    QApplication::processEvents();
    const int top = t.table->vertical_scroll_bar()->value();
    const int first = t.table->row_at(top);
    ASSERT_GE(first, 0);
    // Every row in the view has its cells, in place, with its texts, its
    // stripe and a height that fits its tallest cell.
    const int bottom = top + t.table->scroll_area()->viewport()->height();
    for (int r = first; r < t.table->row_count() && t.table->row_top(r) < bottom; ++r) {
      SCOPED_TRACE(r);
      int tallest = 0;
      for (int c = 0; c < 3; ++c) {
        WrapCell* cell = t.cell(r, c);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell, t.table->cell_at(r, c));
        EXPECT_TRUE(cell->isVisible());
        EXPECT_EQ(cell->text(), r == 0 ? t.table->headings[static_cast<std::size_t>(c)]
                                       : rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c)]);
        EXPECT_EQ(cell->mapTo(t.table->body(), QPoint(0, 0)),
                  QPoint(t.table->column_left(c), t.table->row_top(r)));
        EXPECT_EQ(cell->height(), t.table->row_height(r));
        if (r > 0) {
          EXPECT_EQ(cell->background(), QColor(r % 2 == 1 ? "#ffffff" : "#eef4fb"));
        }
        tallest = std::max(tallest, cell->heightForWidth(-1));
      }
      EXPECT_EQ(t.table->row_height(r), tallest);
    }
    // The first scroll away from the top adds the rows above the view;
    // after that the rows take the widgets that are there, beyond a row's
    // worth for a view that happens to hold one more row.
    const auto now = t.table->body()->findChildren<WrapCell*>();
    EXPECT_LT(now.size(), 300);
    std::size_t added = 0;
    for (WrapCell* cell : now) added += known.insert(cell).second ? 1u : 0u;
    if (!first_scroll) {
      EXPECT_LE(added, 2u * 3u);
    }
    first_scroll = false;
  }
  // The rows below the view still count in the scroll range.
  EXPECT_GT(t.table->body()->height(), count * 20);
  EXPECT_EQ(t.table->body()->height(), t.table->row_top(count + 1));
}

// A text of a million characters is cut short on screen, quickly; the copy
// menu and assistive technology still get all of it.
TEST(WrapTable, HugeTextsAreCutOnScreenButKeptWhole) {
  const QString path = "/" + QString(999'999, QLatin1Char('p'));
  const QString model = QString(500'000, QLatin1Char('m'));
  QElapsedTimer clock;
  clock.start();
  ShownTable t({"project", "detail"}, {260, 480}, {});
  t.table->set_data({{path, model}, {"short", model + " 1.00"}});
  QApplication::processEvents();
  t.window->repaint();
  EXPECT_LT(clock.elapsed(), 5000);

  for (int col : {0, 1}) {
    SCOPED_TRACE(col);
    WrapCell* cell = t.table->cell_at(1, col);
    ASSERT_NE(cell, nullptr);
    const QString& whole = col == 0 ? path : model;
    EXPECT_EQ(cell->text(), whole);
    EXPECT_EQ(cell->shown_text().size(), CELL_SHOWN_CHARS);
    EXPECT_TRUE(cell->shown_text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(whole.startsWith(cell->shown_text().chopped(1)));
    EXPECT_EQ(cell->lines().join("").size(), CELL_SHOWN_CHARS);

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(t.table->body());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->tableInterface()->cellAt(1, col)->text(QAccessible::Name), whole);
  }
  EXPECT_EQ(copy_through_menu(t.table->cell_at(1, 0), "copy_cell"), path);
  // The second row is below the tall first one: scrolled to, it has cells.
  t.table->vertical_scroll_bar()->setValue(t.table->row_top(2));
  QApplication::processEvents();
  EXPECT_EQ(copy_through_menu(t.table->cell_at(2, 0), "copy_row"), "short\t" + model + " 1.00");
}

TEST(WrapTable, ShownTextCutsWholeCharacters) {
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one code point, two UTF-16 units
  ASSERT_EQ(face.size(), 2);
  const QString ellipsis(QChar(0x2026));
  struct Case {
    const char* what;
    QString text;
    QString shown;
  };
  const Case cases[] = {
      {"short", "abc", "abc"},
      {"at the limit", QString(2000, 'a'), QString(2000, 'a')},
      {"one past", QString(2001, 'a'), QString(1999, 'a') + ellipsis},
      {"pairs at the limit", face.repeated(2000), face.repeated(2000)},
      {"pairs past it", face.repeated(2001), face.repeated(1999) + ellipsis},
      {"a pair across the cut", QString(1998, 'a') + face.repeated(3),
       QString(1998, 'a') + face + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown_cell_text(c.text), c.shown);
  }
}

}  // namespace
}  // namespace brelwick
