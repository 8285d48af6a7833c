// The viewer's table: fixed-width columns of wrapping text cells with a
// bold header row and striped data rows, in a view that scrolls both ways.
// It only shows texts and is refilled whole on every refresh.
#pragma once

#include <QFont>
#include <QFrame>
#include <QString>

#include <set>
#include <vector>

class QScrollArea;
class QScrollBar;

namespace brelwick {

class WrapCell;

class WrapTable : public QFrame {
  Q_OBJECT

 public:
  using Row = std::vector<QString>;

  static constexpr const char* HEADER_BACKGROUND = "#dbe7f7";
  static constexpr const char* ODD_ROW_BACKGROUND = "#ffffff";
  static constexpr const char* EVEN_ROW_BACKGROUND = "#eef4fb";

  WrapTable(QWidget* parent, std::vector<QString> headings, std::vector<int> widths,
            std::set<int> numeric_cols = {});

  // Replaces every cell, the header row included, by the headings and
  // `rows` (one text per column).
  void set_data(const std::vector<Row>& rows);

  // The grid column's minimum width; 0 until a cell has been made in it.
  int column_minimum_width(int col) const;

  // Whether a refill gives the cell widgets of the previous fill their new
  // texts (the default) or destroys them all and makes new ones; what is
  // shown is the same either way.
  void set_reuse_cells(bool reuse) { reuse_cells_ = reuse; }

  const std::vector<QString> headings;
  const std::vector<int> widths;
  const std::set<int> numeric_cols;
  const int total_width;

  QScrollArea* canvas = nullptr;
  QScrollBar* vsb = nullptr;
  QScrollBar* hsb = nullptr;
  QWidget* body = nullptr;
  // Every cell shown, in creation order: the header row, then the data rows
  // left to right.
  std::vector<WrapCell*> _widgets;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WrapCell* _make_label(int row, int col, const QString& text, bool bold = false,
                        bool header = false);
  void _bind_wheel(QWidget* widget);
  // Places the cells in their grid and sizes the inner frame to them.
  void _on_body_configure();

  // One plain widget per grid row holds that row's cells. Qt walks the
  // siblings of every widget it repaints; grouped by rows a cell has a
  // handful of siblings instead of every cell of the table.
  struct RowBox {
    QWidget* widget = nullptr;
    std::vector<WrapCell*> cells;
  };
  RowBox& _row_box(int row);

  QFont normal_font_;
  QFont bold_font_;
  std::vector<int> column_min_widths_;
  std::vector<RowBox> rows_;
  bool reuse_cells_ = true;
};

}  // namespace brelwick
