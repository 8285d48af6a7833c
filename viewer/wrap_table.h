// The viewer's table: columns of wrapping text cells with a bold header row
// that stays in place while the rows scroll, and striped data rows, in a
// view that scrolls both ways. Columns have a width each; those chosen to
// stretch share the room a wider view leaves, and give up to half their
// width to a narrower one before it scrolls sideways. It only shows texts and is
// refilled whole on every refresh. A current cell moves with the keyboard;
// a click on a heading sorts the rows when sorting is on.
//
// The table keeps every text, but makes cell widgets only for the rows in
// and near the view, and gives them to other rows as the view scrolls: a
// table of a hundred thousand rows costs the widgets of a screenful.
#pragma once

#include <QFont>
#include <QFrame>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "table_colors.h"
#include "table_row.h"

class QMenu;
class QScrollArea;
class QScrollBar;

namespace brelwick {

class WrapCell;
class WrapTable;

// The table's inner frame, as tall as all rows together, which holds the
// rows of cells that exist. It is the table as assistive technology sees it
// (a table of cells, row by row, every row of the table), and it opens the
// copy menu for the cell under a right click: cells leave context menu
// events to their parents, so no cell needs a handler of its own.
class WrapTableBody : public QWidget {
  Q_OBJECT

 public:
  explicit WrapTableBody(WrapTable* table) : table_(table) {}
  WrapTable* table() const { return table_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  WrapTable* table_;
};

class WrapTable : public QFrame {
  Q_OBJECT

 public:
  using Row = TableRow;

  WrapTable(QWidget* parent, std::vector<QString> headings, std::vector<int> widths,
            std::set<int> numeric_cols = {});
  ~WrapTable() override;

  // Columns that take a share of the room a view wider than the table
  // leaves, in proportion to their widths, and narrow (to half their width
  // at most) in a view too narrow for the table. None by default: the
  // columns keep their widths and the room stays blank.
  void set_stretch_columns(std::set<int> cols);
  // Columns whose texts list items separated by "; ", shown one item per
  // line.
  void set_item_columns(std::set<int> cols);
  // The last `count` data rows (a total row, say) stay last whatever the sort.
  void set_pinned_rows(int count);
  // Whether a click on a heading sorts by its column (a second click turns
  // the order round). Numeric columns sort by their numbers.
  void set_sortable(bool sortable) { sortable_ = sortable; }
  // Sorts the rows by `col` (-1: the order they were given in), now and
  // after every refill.
  void sort_by(int col, Qt::SortOrder order);
  int sort_column() const { return sort_col_; }
  Qt::SortOrder sort_order() const { return sort_order_; }

  // The width column `col` is shown at: its own width, or more when it
  // stretches.
  int column_width(int col) const;

  // The current cell: a data row (1 and up) and a column; row -1 while the
  // table has no data rows. The arrows, Page Up/Down, Home and End move it;
  // Ctrl+C copies its row, the menu key (or Shift+F10) opens the copy menu
  // at it, Enter activates its row.
  int current_row() const { return current_row_; }
  int current_column() const { return current_col_; }
  void set_current(int row, int col);
  // The colours the table is drawn in, from its palette.
  const TableColors& colors() const { return colors_; }

  // The row of the data as it was given (1 for the first data row) that grid
  // row `row` shows, which differs once the rows are sorted; 0 for the
  // header row, -1 outside the table.
  int source_row(int row) const;
  // The grid row at a point of the inner frame, the header row wherever it
  // stands at the top of the view; -1 outside.
  int row_at_point(int y) const;

  // Replaces every row, the header row included, by the headings and
  // `rows` (one text per column). Returns the texts it held before, so that
  // the caller chooses where they are let go: a hundred thousand rows take
  // a while to free.
  std::shared_ptr<const void> set_data(std::vector<Row> rows);

  // The grid column's minimum width; 0 until a cell has been made in it.
  int column_minimum_width(int col) const;

  // Grid rows, the header row included; 0 before the first fill.
  int row_count() const;
  int column_count() const { return static_cast<int>(headings.size()); }
  // The whole text of grid row `row` (0 is the header row) and column
  // `col`; empty outside the table.
  QString text(int row, int col) const;
  // The cell widget that shows that place, or null while its row is far
  // from the view and has none.
  WrapCell* cell_at(int row, int col) const;

  // Where grid row `row` lies in the inner frame, in pixels, and the row and
  // column at a point of the inner frame (-1 outside).
  int row_top(int row) const;
  int row_height(int row) const;
  int column_left(int col) const;
  int row_at(int y) const;
  int column_at(int x) const;

  // Texts for the clipboard, always whole. A row is its cells' texts joined
  // by tabs; the table is every row, the header row first, each ended by a
  // line feed. A text holding a tab, a line break or a double quote is put in
  // double quotes with inner quotes doubled, the way spreadsheets read a
  // pasted cell, so that it still lands in one cell.
  QString row_text(int row) const;
  QString table_text() const;

  // The menu a right click on a cell opens: "复制" (the cell's text),
  // "复制整行" and "复制整表", each putting its text on the clipboard.
  std::unique_ptr<QMenu> cell_menu(const WrapCell* cell);
  std::unique_ptr<QMenu> cell_menu(int row, int col);
  // Adds the actions of a row of this table to its cell menu, given the row
  // of the data as it was given (see source_row; 0 for the header row); set
  // by the window that owns the table.
  std::function<void(QMenu* menu, int row)> menu_extension;
  // Copies the current row, as "复制整行" does.
  void copy_current_row() const;

  // Whether a refill gives the cell widgets of the previous fill their new
  // texts (the default) or destroys them all and makes new ones; what is
  // shown is the same either way.
  void set_reuse_cells(bool reuse) { reuse_cells_ = reuse; }

  const std::vector<QString> headings;
  // The columns' own widths; column_width() gives those shown.
  const std::vector<int> widths;
  const std::set<int> numeric_cols;
  const int total_width;

  // The scrolled view, its two scroll bars, and the inner frame it scrolls.
  QScrollArea* scroll_area() const { return view_; }
  QScrollBar* vertical_scroll_bar() const;
  QScrollBar* horizontal_scroll_bar() const;
  QWidget* body() const { return body_; }
  // Every cell widget that exists, row by row: the rows in and near the
  // view, left to right.
  const std::vector<WrapCell*>& cells() const { return cells_; }

signals:
  // A data row was double-clicked or Enter pressed on it: its source row.
  void activated(int source_row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  friend class WrapTableBody;
  using Texts = std::vector<Row>;

  // Makes the mouse wheel over `widget` scroll the table.
  void scroll_on_wheel(QWidget* widget);
  // Measures the rows in and near the view, gives them cells and places
  // everything; `trim` also deletes cells that no row needs.
  void place_rows(bool trim = false);

  QScrollArea* view_ = nullptr;
  WrapTableBody* body_ = nullptr;
  std::vector<WrapCell*> cells_;

  // A row of cells: one plain widget per row holds them. Qt walks the
  // siblings of every widget it repaints; grouped by rows a cell has a
  // handful of siblings instead of every cell shown.
  struct RowBox {
    QWidget* widget = nullptr;
    int row = -1;  // -1: free
    std::vector<WrapCell*> cells;
  };
  RowBox make_row_box();
  void fill_row_box(RowBox& box, int row);

  // Row heights: exact for rows that have been measured (every row that has
  // been near the view), estimated from the character widths for the rest.
  void estimate_heights();
  int measure_row(int row) const;
  void update_row_tops();

  // The texts of grid row `row`, wherever the sort put it.
  const Row& row_texts(int row) const;
  std::size_t data_index(int row) const {
    return order_.empty() ? static_cast<std::size_t>(row) : static_cast<std::size_t>(order_[static_cast<std::size_t>(row)]);
  }
  // Puts the rows in the order of the sort column.
  void apply_sort();
  // Recomputes the shown widths for the view's width; true if they changed.
  bool fit_columns();
  // Fills again the boxes of rows whose look depends on the current cell.
  void refresh_row(int row);
  // Scrolls so that the current cell is in view below the header.
  void show_current();
  void open_menu_at_current();
  int header_height() const;
  void recolor();

  QFont normal_font_;
  QFont bold_font_;
  // Advances of the printable ASCII characters in each font, for estimates.
  std::array<double, 95> normal_advance_{};
  std::array<double, 95> bold_advance_{};
  double wide_advance_ = 0;
  int line_height_ = 0;
  int bold_line_height_ = 0;

  std::shared_ptr<const Texts> texts_;
  // Shown row -> index into texts_; empty while unsorted.
  std::vector<int> order_;
  // By index into texts_.
  std::vector<int> heights_;
  std::vector<unsigned char> exact_;
  std::vector<int> shown_widths_;
  std::set<int> stretch_cols_;
  std::set<int> item_cols_;
  int pinned_ = 0;
  bool sortable_ = false;
  int sort_col_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  int current_row_ = -1;
  int current_col_ = 0;
  TableColors colors_;
  std::vector<int> row_tops_;  // row_count() + 1 entries
  std::vector<int> column_lefts_;
  std::vector<int> column_min_widths_;
  std::vector<RowBox> boxes_;
  bool reuse_cells_ = true;
  bool placing_ = false;
};

}  // namespace brelwick
