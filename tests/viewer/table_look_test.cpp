// How the tables look and read: colours that follow the palette, the header
// row that stays at the top, columns that stretch, a list shown one item a
// line, and sorting by a click on a heading.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "table_colors.h"
#include "wrap_cell.h"
#include "wrap_table.h"

namespace brelwick {
namespace {

// The table is built on the window, so the window's default initializer must run before the
// constructor body. Rows are not filled here: each test sets its column options first and then
// calls set_data itself.
struct Shown {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  WrapTable* table;

  Shown(std::vector<QString> headings, std::vector<int> widths, std::set<int> numeric, QSize size = {400, 300}) {
    table = new WrapTable(window.get(), std::move(headings), std::move(widths), std::move(numeric));
    window->resize(size);
    table->setGeometry(0, 0, size.width(), size.height());
    window->show();
    QApplication::processEvents();
  }
  // No layout ties the table to the window, so both get the new size. Pending events are then run
  // so that widths read afterwards belong to that size.
  void resize(QSize size) {
    window->resize(size);
    table->setGeometry(0, 0, size.width(), size.height());
    QApplication::processEvents();
  }
  // Starts at row 1 because row 0 holds the headings; a pinned last row is included.
  QStringList column(int col) const {
    QStringList texts;
    for (int r = 1; r < table->row_count(); ++r) texts << table->text(r, col);
    return texts;
  }
};

// Relative luminance, from 0 for black to 1 for white: each sRGB channel is made linear before it
// is weighted, and the three weights add up to 1.
double luminance(const QColor& c) {
  const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The larger value is divided by the smaller, so the order of the arguments does not matter. The
// added 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21, and equal
// colours give 1.
double contrast(const QColor& a, const QColor& b) {
  const double x = luminance(a) + 0.05;
  const double y = luminance(b) + 0.05;
  return x > y ? x / y : y / x;
}

// Each colour is set for all colour groups, so active and inactive widgets look the same. Roles
// not named here keep the default palette's values.
QPalette palette_of(const char* window, const char* text, const char* highlight) {
  QPalette p;
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
    p.setColor(role, QColor(window));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(role, QColor(text));
  p.setColor(QPalette::Highlight, QColor(highlight));
  return p;
}

TEST(TableColors, TextStaysReadableOnEveryBackground) {
  struct Case {
    const char* name;
    QPalette palette;
  };
  // The pale text case has a contrast of only about 1.5 in the palette itself, so table_colors
  // cannot pass by handing back the palette's own text colour.
  const Case cases[] = {
      {"light", palette_of("#efefef", "#000000", "#308cc6")},
      {"light window, pale text", palette_of("#f5f5f5", "#cccccc", "#308cc6")},
      {"Adwaita dark", palette_of("#353535", "#eeeeec", "#15539e")},
      {"black", palette_of("#000000", "#ffffff", "#3daee9")},
      {"dark grey, grey text", palette_of("#202124", "#bdc1c6", "#8ab4f8")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableColors colors = table_colors(c.palette);
    // 4.5 is the usual least contrast for normal-sized text, and one text colour has to reach it
    // on all four backgrounds.
    for (const QColor& background : {colors.header, colors.odd, colors.even, colors.current_row})
      EXPECT_GE(contrast(colors.text, background), 4.5) << background.name().toStdString();
    // Stripes, header and current row are told apart.
    EXPECT_NE(colors.odd, colors.even);
    EXPECT_NE(colors.header, colors.odd);
    EXPECT_NE(colors.current_row, colors.even);
    EXPECT_GE(contrast(colors.focus, colors.current_row), 1.5);
  }
}

// These are exact shades, so a deliberate change to the light colours has to be made here as well.
TEST(TableColors, ALightPaletteKeepsTheTablesOwnColours) {
  const TableColors colors = table_colors(palette_of("#efefef", "#000000", "#308cc6"));
  EXPECT_EQ(colors.header, QColor("#dbe7f7"));
  EXPECT_EQ(colors.odd, QColor("#ffffff"));
  EXPECT_EQ(colors.even, QColor("#eef4fb"));
  EXPECT_EQ(colors.border, QColor("#b8b8b8"));
  EXPECT_EQ(colors.text, QColor("#000000"));
}

TEST(TableColors, CellsFollowAPaletteChange) {
  Shown t({"a", "n"}, {100, 60}, {1});
  t.table->set_data({{"x", "1"}, {"y", "2"}});
  const QPalette dark = palette_of("#353535", "#eeeeec", "#15539e");
  // The palette changes after the cells have been filled, so cells that already exist must take
  // the new colours.
  t.table->setPalette(dark);
  QApplication::processEvents();
  const TableColors expected = table_colors(dark);
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    WrapCell* cell = t.table->cell_at(row, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text_color(), expected.text);
    EXPECT_EQ(cell->border_color(), expected.border);
    // Stripes go by row number with the header as row 0, so the first data row is odd.
    EXPECT_EQ(cell->background(), row == 0 ? expected.header : row == 1 ? expected.odd : expected.even);
    // The expected colours come from table_colors too; this check fails on its own if that
    // function gave light backgrounds for a dark palette.
    EXPECT_LT(cell->background().lightnessF(), 0.5);
  }
}

TEST(WrapTableHeader, StaysAtTheTopWhileTheRowsScroll) {
  Shown t({"a", "n"}, {100, 60}, {1});
  std::vector<WrapTable::Row> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({QString::number(i), QString::number(i)});
  t.table->set_data(std::move(rows));
  for (int target : {0, 40, 150, 299}) {
    SCOPED_TRACE(target);
    t.table->vertical_scroll_bar()->setValue(t.table->row_top(target));
    QApplication::processEvents();
    // The scroll bar limits the value to its range, so near the end it can stop short of the row
    // asked for. The checks use the position really reached.
    const int top = t.table->vertical_scroll_bar()->value();
    WrapCell* header = t.table->cell_at(0, 1);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible());
    // In the body's coordinates the header moves down by exactly the scrolled distance, which
    // keeps it at the top of the view.
    EXPECT_EQ(header->mapTo(t.table->body(), QPoint(0, 0)).y(), top);
    EXPECT_EQ(header->text(), "n");
    // What is under the header at the top of the view is the header.
    EXPECT_EQ(t.table->row_at_point(top + 2), 0);
    // Just below the header the two lookups agree again; only under it does the header hide the
    // row laid out there.
    EXPECT_EQ(t.table->row_at_point(top + t.table->row_height(0) + 1),
              t.table->row_at(top + t.table->row_height(0) + 1));
    // childAt gives the innermost widget at the point, which may be a header cell or the widget
    // that holds the header cells; either shows that no data row covers it.
    QWidget* on_top = t.table->body()->childAt(5, top + 2);
    ASSERT_NE(on_top, nullptr);
    EXPECT_TRUE(on_top == header->parentWidget() || on_top->parentWidget() == header->parentWidget());
  }
}

TEST(WrapTableColumns, StretchToTheViewAndNarrowBeforeScrolling) {
  Shown t({"path", "n", "detail"}, {200, 60, 200}, {1});
  t.table->set_stretch_columns({0, 2});
  t.table->set_data({{"p", "1", "d"}});
  // A path or detail of -1 means no fixed width: the test then checks that the columns fill the
  // view and are equal.
  struct Case {
    int view_width;
    int path, n, detail;
    bool sideways;
  };
  // The columns need their sum plus 8: 200 + 60 + 200 + 8 = 468. At 300 the two stretching columns
  // share 300 - 8 - 60 = 232, or 116 each. At 200 they stop at half of 200, and 100 + 60 + 100 + 8
  // = 268 no longer fits.
  const Case cases[] = {
      {900, -1, 60, -1, false},  // fills the view
      {468, 200, 60, 200, false},  // exactly the table
      {300, -1, 60, -1, false},  // narrowed, still fits
      {200, 100, 60, 100, true},  // half is the least; then it scrolls
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view_width);
    // The vertical scroll bar's width is added so that the view itself, not the whole table, gets
    // the width of the case.
    t.resize({c.view_width + t.table->vertical_scroll_bar()->sizeHint().width(), 300});
    const int view = t.table->scroll_area()->viewport()->width();
    const int sum = t.table->column_width(0) + t.table->column_width(1) + t.table->column_width(2);
    EXPECT_EQ(t.table->column_width(1), c.n);
    if (c.path >= 0) {
      EXPECT_EQ(t.table->column_width(0), c.path);
      EXPECT_EQ(t.table->column_width(2), c.detail);
    } else {
      EXPECT_EQ(sum + 8, view);
      EXPECT_EQ(t.table->column_width(0), t.table->column_width(2));
    }
    // The cells themselves must have moved and grown, not just the stored column widths.
    EXPECT_EQ(t.table->cell_at(1, 2)->x(), t.table->column_width(0) + t.table->column_width(1));
    EXPECT_EQ(t.table->cell_at(1, 2)->width(), t.table->column_width(2));
    EXPECT_EQ(t.table->horizontal_scroll_bar()->isVisible(), c.sideways);
  }
}

TEST(WrapTableColumns, AListOfItemsShowsOneItemALine) {
  Shown t({"detail"}, {400}, {});
  t.table->set_item_columns({0});
  const QString detail = "gpt-5.5 3.05M 7.62元; gpt-5.4 0.40M 0.80元; unknown 0.12M 0.00元";
  t.table->set_data({{detail}, {"one item"}});
  WrapCell* cell = t.table->cell_at(1, 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(), detail);  // copies and assistive technology get the text as it is
  QStringList lines = cell->lines();
  // A line may still carry the separator that ended it, which is no part of the item's text.
  for (QString& line : lines) line.remove(QChar::LineSeparator);
  EXPECT_EQ(lines, QStringList({"gpt-5.5 3.05M 7.62元", "gpt-5.4 0.40M 0.80元", "unknown 0.12M 0.00元"}));
  EXPECT_EQ(t.table->row_height(1), cell->heightForWidth(-1));
  EXPECT_EQ(t.table->row_text(1), detail);
  // A text with no separator stays on one line.
  EXPECT_EQ(t.table->cell_at(2, 0)->line_count(), 1);
}

TEST(WrapTableSort, AClickOnAHeadingSortsAndTheTotalsRowStaysLast) {
  Shown t({"day", "n", "cost"}, {100, 60, 80}, {1, 2});
  t.table->set_sortable(true);
  // Without the pin the totals row would join the sort, and its 1,239.50 would come first when
  // costs run from the largest down.
  t.table->set_pinned_rows(1);
  t.table->set_data({{"2026-01-02", "3", "1,200.50"},
                     {"2026-01-01", "10", "9.00"},
                     {"2026-01-03", "", "30.00"},
                     {"合计", "13", "1,239.50"}});
  // The heading is looked up again for each click. A failed ASSERT leaves only this lambda, so the
  // checks after the call still run.
  const auto click_heading = [&](int col) {
    WrapCell* heading = t.table->cell_at(0, col);
    ASSERT_NE(heading, nullptr);
    QTest::mouseClick(heading, Qt::LeftButton, {}, QPoint(10, 5));
    QApplication::processEvents();
  };
  struct Step {
    int col;
    QStringList days;
    int mark;  // of the clicked heading
  };
  // The steps build on each other and must stay in this order: a second click on the same column
  // reverses it, while a click on another column starts with that column's own first direction.
  // Costs compare as numbers despite the comma; as text, 9.00 would come before 1,200.50.
  const Step steps[] = {
      {2, {"2026-01-02", "2026-01-03", "2026-01-01", "合计"}, -1},  // numbers: largest first
      {2, {"2026-01-01", "2026-01-03", "2026-01-02", "合计"}, 1},
      {1, {"2026-01-01", "2026-01-02", "2026-01-03", "合计"}, -1},  // an empty cell sorts last
      {0, {"2026-01-01", "2026-01-02", "2026-01-03", "合计"}, 1},   // texts: A first
      {0, {"2026-01-03", "2026-01-02", "2026-01-01", "合计"}, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.days.join(",").toStdString());
    click_heading(s.col);
    EXPECT_EQ(t.column(0), s.days);
    EXPECT_EQ(t.table->sort_column(), s.col);
    // Only the sorted column carries a mark, so moving to another column must clear the old one.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t.table->cell_at(0, c)->sort_mark(), c == s.col ? s.mark : 0);
  }
  // Rows are shown sorted, and still known by where they came from.
  EXPECT_EQ(t.table->source_row(1), 3);
  // This row was given third, which is why its source row is 3.
  EXPECT_EQ(t.table->cell_at(1, 0)->text(), "2026-01-03");
  EXPECT_TRUE(t.table->table_text().startsWith("day\tn\tcost\n2026-01-03\t\t30.00\n"));
  // A refill keeps the sort.
  t.table->set_data({{"2026-02-01", "1", "1.00"}, {"2026-02-02", "1", "1.00"}, {"合计", "2", "2.00"}});
  // The new rows arrive with the earlier day first and are shown the other way round, because the
  // last step left the days descending; the new totals row is still held at the end.
  EXPECT_EQ(t.column(0), QStringList({"2026-02-02", "2026-02-01", "合计"}));
}

}  // namespace
}  // namespace brelwick
