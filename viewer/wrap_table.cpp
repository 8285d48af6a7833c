#include "wrap_table.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

#include "copy_menu.h"
#include "qt_text.h"
#include "table_accessibility.h"
#include "viewer_fonts.h"
#include "wrap_cell.h"

namespace brelwick {

namespace {

constexpr int WHEEL_NOTCH = 120;

// Table texts are Chinese, digits and paths: nothing that needs glyph
// shaping. Letting the layout skip it makes measuring thousands of cells on
// every refill several times cheaper; complex scripts are still shaped.
QFont cell_font(bool bold) {
  QFont font = viewer_font(9, bold);
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

}  // namespace

WrapTable::WrapTable(QWidget* parent, std::vector<QString> headings_in, std::vector<int> widths_in,
                     std::set<int> numeric_cols_in)
    : QFrame(parent),
      headings(std::move(headings_in)),
      widths(std::move(widths_in)),
      numeric_cols(std::move(numeric_cols_in)),
      total_width(std::accumulate(widths.begin(), widths.end(), 0) + 8),
      normal_font_(cell_font(false)),
      bold_font_(cell_font(true)),
      shown_widths_(widths),
      column_lefts_(widths.size() + 1, 0),
      column_min_widths_(widths.size(), 0) {
  setObjectName(QStringLiteral("wrap_table"));
  install_table_accessibility();
  // The table itself takes the keyboard focus and draws the current cell;
  // the view and the cells never hold it.
  setFocusPolicy(Qt::StrongFocus);
  colors_ = table_colors(palette());

  for (std::size_t c = 0; c < widths.size(); ++c)
    column_lefts_[c + 1] = column_lefts_[c] + widths[c];
  const QFontMetricsF normal(normal_font_);
  const QFontMetricsF bold(bold_font_);
  for (std::size_t i = 0; i < normal_advance_.size(); ++i) {
    const QChar ch(static_cast<char16_t>(0x20 + i));
    normal_advance_[i] = normal.horizontalAdvance(ch);
    bold_advance_[i] = bold.horizontalAdvance(ch);
  }
  // Chinese characters take about a square of the font's height.
  wide_advance_ = bold.height();
  line_height_ = static_cast<int>(std::ceil(normal.ascent() + normal.descent()));
  bold_line_height_ = static_cast<int>(std::ceil(bold.ascent() + bold.descent()));

  // The scroll area's own bars sit where a table needs them: the vertical
  // one right of the view, the horizontal one below it, the corner empty.
  view_ = new QScrollArea(this);
  view_->setObjectName(QStringLiteral("canvas"));
  view_->setFrameShape(QFrame::NoFrame);
  view_->setLineWidth(0);
  view_->setWidgetResizable(false);
  view_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setFocusPolicy(Qt::NoFocus);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->addWidget(view_, 0, 0);

  body_ = new WrapTableBody(this);
  body_->setObjectName(QStringLiteral("body"));
  // The inner frame never follows the view's width: a narrower view scrolls
  // sideways, a wider one shows blank space right of the table.
  body_->setFixedSize(total_width, 0);
  view_->setWidget(body_);

  scroll_on_wheel(view_->viewport());
  scroll_on_wheel(body_);
  // Rows come and go with the view: on scrolling and when the view changes
  // size or is first shown.
  connect(vertical_scroll_bar(), &QScrollBar::valueChanged, this, [this] { place_rows(); });
}

void WrapTable::set_stretch_columns(std::set<int> cols) {
  stretch_cols_ = std::move(cols);
  // A table that stretches fills the view's width: a sideways bar only
  // when the view is narrower than the columns' own widths.
  view_->setHorizontalScrollBarPolicy(stretch_cols_.empty() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  if (fit_columns() && texts_) {
    estimate_heights();
    update_row_tops();
    for (RowBox& box : boxes_) box.row = -1;
    place_rows();
  }
}

void WrapTable::set_item_columns(std::set<int> cols) { item_cols_ = std::move(cols); }

void WrapTable::set_pinned_rows(int count) { pinned_ = std::max(0, count); }

int WrapTable::column_width(int col) const {
  if (col < 0 || static_cast<std::size_t>(col) >= shown_widths_.size()) return 0;
  return shown_widths_[static_cast<std::size_t>(col)];
}

bool WrapTable::fit_columns() {
  std::vector<int> fitted = widths;
  const int room = view_->viewport()->width() - total_width;
  int stretching = 0;
  for (int c : stretch_cols_)
    if (c >= 0 && static_cast<std::size_t>(c) < widths.size()) stretching += widths[static_cast<std::size_t>(c)];
  if (stretching > 0 && room != 0) {
    // A wider view widens the stretching columns; a narrower one narrows
    // them, to half their width at most, before the view scrolls sideways.
    const int change = room > 0 ? room : std::max(room, -stretching / 2);
    int given = 0;
    int last = -1;
    for (int c : stretch_cols_) {
      if (c < 0 || static_cast<std::size_t>(c) >= widths.size()) continue;
      const int share = change * widths[static_cast<std::size_t>(c)] / stretching;
      fitted[static_cast<std::size_t>(c)] += share;
      given += share;
      last = c;
    }
    // What the rounding left goes to the last stretching column.
    if (last >= 0) fitted[static_cast<std::size_t>(last)] += change - given;
  }
  if (fitted == shown_widths_) return false;
  shown_widths_ = std::move(fitted);
  for (std::size_t c = 0; c < shown_widths_.size(); ++c)
    column_lefts_[c + 1] = column_lefts_[c] + shown_widths_[c];
  return true;
}

WrapTable::~WrapTable() = default;

QScrollBar* WrapTable::vertical_scroll_bar() const { return view_->verticalScrollBar(); }
QScrollBar* WrapTable::horizontal_scroll_bar() const { return view_->horizontalScrollBar(); }

int WrapTable::column_minimum_width(int col) const {
  if (col < 0 || static_cast<std::size_t>(col) >= column_min_widths_.size()) return 0;
  return column_min_widths_[static_cast<std::size_t>(col)];
}

int WrapTable::row_count() const { return texts_ ? static_cast<int>(texts_->size()) : 0; }

const WrapTable::Row& WrapTable::row_texts(int row) const { return (*texts_)[data_index(row)]; }

QString WrapTable::text(int row, int col) const {
  if (row < 0 || row >= row_count() || col < 0) return {};
  return row_texts(row).text(col);
}

int WrapTable::source_row(int row) const {
  if (row < 0 || row >= row_count()) return -1;
  return static_cast<int>(data_index(row));
}

int WrapTable::header_height() const { return row_count() > 0 ? heights_[0] : 0; }

int WrapTable::row_at_point(int y) const {
  // The header row is drawn over the top of the view, wherever it is scrolled.
  const int top = vertical_scroll_bar()->value();
  if (row_count() > 0 && y >= top && y < top + header_height()) return 0;
  return row_at(y);
}

int WrapTable::row_top(int row) const {
  if (row < 0 || row > row_count()) return 0;
  return row_tops_[static_cast<std::size_t>(row)];
}

int WrapTable::row_height(int row) const {
  if (row < 0 || row >= row_count()) return 0;
  return heights_[data_index(row)];
}

int WrapTable::column_left(int col) const {
  if (col < 0 || static_cast<std::size_t>(col) >= column_lefts_.size()) return 0;
  return column_lefts_[static_cast<std::size_t>(col)];
}

int WrapTable::row_at(int y) const {
  if (row_count() == 0 || y < 0 || y >= row_tops_.back()) return -1;
  const auto it = std::upper_bound(row_tops_.begin(), row_tops_.end(), y);
  return static_cast<int>(it - row_tops_.begin()) - 1;
}

int WrapTable::column_at(int x) const {
  if (x < 0 || x >= column_lefts_.back()) return -1;
  const auto it = std::upper_bound(column_lefts_.begin(), column_lefts_.end(), x);
  return static_cast<int>(it - column_lefts_.begin()) - 1;
}

std::shared_ptr<const void> WrapTable::set_data(std::vector<Row> rows) {
  auto texts = std::make_shared<Texts>();
  texts->reserve(rows.size() + 1);
  texts->push_back(Row(headings));
  for (Row& row : rows) {
    // Callers give one text per column; a longer row is cut to the columns.
    row.truncate(static_cast<qsizetype>(widths.size()));
    texts->push_back(std::move(row));
  }
  std::shared_ptr<const void> previous = std::exchange(texts_, std::move(texts));
  order_.clear();
  fit_columns();
  for (std::size_t c = 0; c < widths.size(); ++c) column_min_widths_[c] = shown_widths_[c];

  if (!reuse_cells_) {
    for (RowBox& box : boxes_) delete box.widget;
    boxes_.clear();
  }
  // Every row gets its texts again; the widgets stay for reuse.
  for (RowBox& box : boxes_) box.row = -1;
  estimate_heights();
  if (sort_col_ >= 0) apply_sort();
  update_row_tops();
  // The current cell stays where it was, within the rows there are now;
  // a table that has had none gets one when it takes the focus.
  const int count = row_count();
  current_row_ = count > 1 && current_row_ >= 1 ? std::min(current_row_, count - 1) : -1;
  place_rows(true);

  // Screen readers are told that the cells were replaced; nobody listens
  // unless assistive technology is attached, and then nothing is sent.
  if (QAccessible::isActive()) {
    QAccessibleTableModelChangeEvent reset(body_, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&reset);
  }
  return previous;
}

WrapCell* WrapTable::cell_at(int row, int col) const {
  if (row < 0 || row >= row_count() || col < 0) return nullptr;
  for (const RowBox& box : boxes_) {
    if (box.row != row) continue;
    if (static_cast<std::size_t>(col) >= box.cells.size()) return nullptr;
    return box.cells[static_cast<std::size_t>(col)];
  }
  return nullptr;
}

namespace {

QString row_text_of(const TableRow& texts) {
  QStringList fields;
  for (qsizetype c = 0; c < texts.size(); ++c) fields << clipboard_field(texts.text(c));
  return fields.join(QLatin1Char('\t'));
}

template <typename Texts>
QString table_text_of(const Texts& rows) {
  QString text;
  for (const auto& row : rows) text += row_text_of(row) + QLatin1Char('\n');
  return text;
}

}  // namespace

QString WrapTable::row_text(int row) const {
  if (row < 0 || row >= row_count()) return {};
  return row_text_of(row_texts(row));
}

namespace {

// The rows as they are shown: in the sort's order when there is one.
QString table_text_in(const std::vector<TableRow>& rows, const std::vector<int>& order) {
  if (order.empty()) return table_text_of(rows);
  QString text;
  for (int i : order) text += row_text_of(rows[static_cast<std::size_t>(i)]) + QLatin1Char('\n');
  return text;
}

}  // namespace

QString WrapTable::table_text() const { return texts_ ? table_text_in(*texts_, order_) : QString(); }

void WrapTable::copy_current_row() const {
  if (current_row_ < 1) return;
  QGuiApplication::clipboard()->setText(row_text(current_row_));
}

std::unique_ptr<QMenu> WrapTable::cell_menu(const WrapCell* cell) {
  return cell_menu(cell->row(), cell->col());
}

std::unique_ptr<QMenu> WrapTable::cell_menu(int row, int col) {
  // The texts are those of the moment the menu opens: a refresh while it is
  // open does not change what the user saw when asking for it. The rows are
  // shared, not copied, and a whole table is joined only when asked for.
  const std::shared_ptr<const Texts> texts = texts_;
  auto menu = copy_menu(this, text(row, col), row_text(row),
                        [texts, order = order_] { return texts ? table_text_in(*texts, order) : QString(); });
  if (menu_extension) menu_extension(menu.get(), source_row(row));
  return menu;
}

void WrapTableBody::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Keyboard) {
    event->accept();
    table_->open_menu_at_current();
    return;
  }
  const int row = table_->row_at_point(event->pos().y());
  const int col = table_->column_at(event->pos().x());
  if (row < 0 || col < 0 || col >= table_->column_count()) {
    event->ignore();
    return;
  }
  event->accept();
  if (row > 0) table_->set_current(row, col);
  table_->cell_menu(row, col)->exec(event->globalPos());
}

void WrapTableBody::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const int row = table_->row_at_point(at.y());
  const int col = table_->column_at(at.x());
  table_->setFocus(Qt::MouseFocusReason);
  if (row < 0 || col < 0) return;
  if (row == 0) {
    if (event->button() == Qt::LeftButton && table_->sortable_) {
      // A first click sorts numbers from the largest, texts from A; the
      // next click on the same heading turns the order round.
      Qt::SortOrder order = table_->numeric_cols.count(col) != 0 ? Qt::DescendingOrder : Qt::AscendingOrder;
      if (table_->sort_col_ == col)
        order = table_->sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
      table_->sort_by(col, order);
    }
    return;
  }
  table_->set_current(row, col);
}

void WrapTableBody::mouseDoubleClickEvent(QMouseEvent* event) {
  const int row = table_->row_at_point(event->position().toPoint().y());
  if (row >= 1 && event->button() == Qt::LeftButton) {
    emit table_->activated(table_->source_row(row));
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void WrapTable::open_menu_at_current() {
  if (current_row_ < 1) return;
  show_current();
  place_rows();
  const int top = std::max(row_top(current_row_), vertical_scroll_bar()->value() + header_height());
  const QPoint inside(column_left(current_col_) + column_width(current_col_) / 2,
                      std::min(top + row_height(current_row_) / 2, row_top(current_row_ + 1) - 1));
  cell_menu(current_row_, current_col_)->exec(body_->mapToGlobal(inside));
}

void WrapTable::set_current(int row, int col) {
  const int count = row_count();
  if (count <= 1) {
    current_row_ = -1;
    return;
  }
  row = std::clamp(row, 1, count - 1);
  col = std::clamp(col, 0, column_count() - 1);
  if (row == current_row_ && col == current_col_) return;
  const int old = current_row_;
  current_row_ = row;
  current_col_ = col;
  refresh_row(old);
  refresh_row(row);
  show_current();
  if (QAccessible::isActive()) {
    QAccessibleEvent focus(body_, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
  }
}

void WrapTable::refresh_row(int row) {
  for (RowBox& box : boxes_)
    if (box.row == row && row >= 0) fill_row_box(box, row);
}

void WrapTable::show_current() {
  if (current_row_ < 1) return;
  QScrollBar* vertical = vertical_scroll_bar();
  const int view = view_->viewport()->height();
  const int top = row_top(current_row_);
  const int bottom = row_top(current_row_ + 1);
  // Rows pass under the header, so the view's top starts below it.
  if (top < vertical->value() + header_height())
    vertical->setValue(top - header_height());
  else if (bottom > vertical->value() + view)
    vertical->setValue(std::min(top - header_height(), bottom - view));
  QScrollBar* horizontal = horizontal_scroll_bar();
  const int left = column_left(current_col_);
  const int right = column_left(current_col_ + 1);
  const int width = view_->viewport()->width();
  if (left < horizontal->value())
    horizontal->setValue(left);
  else if (right > horizontal->value() + width)
    horizontal->setValue(std::min(left, right - width));
}

void WrapTable::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy_current_row();
    event->accept();
    return;
  }
  const int count = row_count();
  if (count <= 1) {
    QFrame::keyPressEvent(event);
    return;
  }
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
    event->accept();
    open_menu_at_current();
    return;
  }
  if (mods != Qt::NoModifier && mods != Qt::ControlModifier) {
    QFrame::keyPressEvent(event);
    return;
  }
  const bool ctrl = mods == Qt::ControlModifier;
  int row = current_row_ < 1 ? 1 : current_row_;
  int col = current_col_;
  // A page is what the view shows below the header.
  const auto page_from = [&](int from, int direction) {
    const int page = std::max(1, view_->viewport()->height() - header_height());
    const int y = row_top(from) + direction * page;
    const int at = row_at(std::clamp(y, 0, row_top(count) - 1));
    return at < 0 ? (direction > 0 ? count - 1 : 1) : at;
  };
  switch (event->key()) {
    case Qt::Key_Up:
      if (ctrl) return QFrame::keyPressEvent(event);
      --row;
      break;
    case Qt::Key_Down:
      if (ctrl) return QFrame::keyPressEvent(event);
      ++row;
      break;
    case Qt::Key_Left:
      if (ctrl) return QFrame::keyPressEvent(event);
      --col;
      break;
    case Qt::Key_Right:
      if (ctrl) return QFrame::keyPressEvent(event);
      ++col;
      break;
    case Qt::Key_PageUp:
      if (ctrl) return QFrame::keyPressEvent(event);  // the tab widget's
      row = page_from(row, -1);
      break;
    case Qt::Key_PageDown:
      if (ctrl) return QFrame::keyPressEvent(event);
      row = page_from(row, 1);
      break;
    case Qt::Key_Home:
      row = 1;  // the column stays
      break;
    case Qt::Key_End:
      row = count - 1;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (ctrl) return QFrame::keyPressEvent(event);
      if (current_row_ >= 1) emit activated(source_row(current_row_));
      event->accept();
      return;
    default:
      QFrame::keyPressEvent(event);
      return;
  }
  event->accept();
  if (current_row_ < 1) current_row_ = 0;  // so that set_current sees a change
  set_current(row, col);
  show_current();
}

void WrapTable::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  if (current_row_ < 1 && row_count() > 1) set_current(1, 0);
}

void WrapTable::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) recolor();
}

void WrapTable::recolor() {
  const TableColors colors = table_colors(palette());
  if (colors.header == colors_.header && colors.odd == colors_.odd && colors.text == colors_.text &&
      colors.even == colors_.even && colors.border == colors_.border)
    return;
  colors_ = colors;
  for (RowBox& box : boxes_)
    if (box.row >= 0) fill_row_box(box, box.row);
}

void WrapTable::sort_by(int col, Qt::SortOrder order) {
  sort_col_ = col < 0 || col >= column_count() ? -1 : col;
  sort_order_ = order;
  if (!texts_) return;
  // The current cell follows its row.
  const int current_source = current_row_ >= 1 ? source_row(current_row_) : -1;
  order_.clear();
  if (sort_col_ >= 0) apply_sort();
  update_row_tops();
  if (current_source >= 1) {
    for (int r = 1; r < row_count(); ++r)
      if (source_row(r) == current_source) current_row_ = r;
  }
  for (RowBox& box : boxes_) box.row = -1;
  place_rows();
  // The header shows the arrow of the new order.
  refresh_row(0);
  show_current();
}

namespace {

// A numeric cell's number: digits with group separators, a sign and a
// decimal point; empty cells sort below every number.
double cell_number(QStringView text) {
  QString digits;
  digits.reserve(text.size());
  for (QChar c : text)
    if (c != QLatin1Char(',')) digits += c;
  bool ok = false;
  const double value = digits.toDouble(&ok);
  return ok ? value : -std::numeric_limits<double>::infinity();
}

}  // namespace

void WrapTable::apply_sort() {
  const int count = row_count();
  order_.resize(static_cast<std::size_t>(count));
  std::iota(order_.begin(), order_.end(), 0);
  const int pinned = std::min(pinned_, std::max(0, count - 1));
  const auto begin = order_.begin() + 1;
  const auto end = order_.end() - pinned;
  if (begin >= end) return;
  const auto col = static_cast<qsizetype>(sort_col_);
  const bool descending = sort_order_ == Qt::DescendingOrder;
  const Texts& rows = *texts_;
  if (numeric_cols.count(sort_col_) != 0) {
    std::vector<double> keys(static_cast<std::size_t>(count));
    for (int r = 1; r < count; ++r) keys[static_cast<std::size_t>(r)] = cell_number(rows[static_cast<std::size_t>(r)][col]);
    std::stable_sort(begin, end, [&](int a, int b) {
      const double x = keys[static_cast<std::size_t>(a)];
      const double y = keys[static_cast<std::size_t>(b)];
      return descending ? y < x : x < y;
    });
  } else {
    std::stable_sort(begin, end, [&](int a, int b) {
      const int c = QStringView(rows[static_cast<std::size_t>(a)][col]).compare(rows[static_cast<std::size_t>(b)][col]);
      return descending ? c > 0 : c < 0;
    });
  }
}

WrapTable::RowBox WrapTable::make_row_box() {
  RowBox box;
  box.widget = new QWidget(body_);
  box.widget->setObjectName(QStringLiteral("row"));
  scroll_on_wheel(box.widget);
  return box;
}

void WrapTable::fill_row_box(RowBox& box, int row) {
  box.row = row;
  const bool header = row == 0;
  const Row& texts = row_texts(row);
  const bool current_line = row == current_row_ && row >= 1;
  const QColor& background = header          ? colors_.header
                             : current_line  ? colors_.current_row
                             : row % 2 == 1  ? colors_.odd
                                             : colors_.even;
  // Cells past the row's texts go; a short row has no cells there.
  const auto cells = static_cast<std::size_t>(texts.size());
  for (std::size_t c = cells; c < box.cells.size(); ++c) delete box.cells[c];
  if (box.cells.size() > cells) box.cells.resize(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    const int col = static_cast<int>(c);
    const bool right = numeric_cols.count(col) != 0 && !header;
    const Qt::Alignment alignment = Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft);
    if (c == box.cells.size()) {
      auto* cell = new WrapCell(box.widget);
      cell->setObjectName(QStringLiteral("cell"));
      cell->set_wheel_target(body_);
      // A cell added to a row already on screen must be shown by hand; in a
      // new row it appears with the row.
      if (box.widget->isVisible()) cell->show();
      box.cells.push_back(cell);
    }
    WrapCell* cell = box.cells[c];
    cell->set_position(row, col);
    cell->configure(texts.text(col), header ? bold_font_ : normal_font_, background, alignment,
                    std::max(20, shown_widths_[c] - 12), !header && item_cols_.count(col) != 0);
    const int mark = header && col == sort_col_ ? (sort_order_ == Qt::AscendingOrder ? 1 : -1) : 0;
    cell->set_look(colors_.border, colors_.text, colors_.focus, current_line && col == current_col_, mark);
  }
}

void WrapTable::scroll_on_wheel(QWidget* widget) { widget->installEventFilter(this); }

bool WrapTable::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    if (fit_columns() && texts_) {
      // Wider or narrower columns wrap their texts anew.
      estimate_heights();
      update_row_tops();
      for (RowBox& box : boxes_) box.row = -1;
    }
    place_rows();
    return false;
  }
  if (event->type() != QEvent::Wheel) return QFrame::eventFilter(watched, event);
  auto* wheel = static_cast<QWheelEvent*>(event);
  // n = -delta / 120 truncated toward zero: half a notch does nothing. Only
  // the vertical delta counts; there is no sideways wheel scrolling.
  const int units = -wheel->angleDelta().y() / WHEEL_NOTCH;
  if (units != 0) {
    const int step = view_->viewport()->height() / 10;
    vertical_scroll_bar()->setValue(vertical_scroll_bar()->value() + units * step);
  }
  wheel->accept();
  return true;
}

namespace {

bool is_printable_ascii(QChar ch) { return ch.unicode() >= 0x20 && ch.unicode() <= 0x7E; }

}  // namespace

void WrapTable::estimate_heights() {
  const std::size_t count = texts_->size();
  heights_.assign(count, 0);
  exact_.assign(count, 0);
  const int pad = 2 * (WrapCell::RING + WrapCell::PAD_Y);
  for (std::size_t r = 0; r < count; ++r) {
    const bool header = r == 0;
    const auto& advance = header ? bold_advance_ : normal_advance_;
    const int line = header ? bold_line_height_ : line_height_;
    const Row& texts = (*texts_)[r];
    int tallest = 0;
    bool exact = true;
    const auto cells = static_cast<std::size_t>(texts.size());
    for (std::size_t c = 0; c < cells; ++c) {
      const QStringView text = texts[static_cast<qsizetype>(c)];
      const int wrap = std::max(20, shown_widths_[c] - 12);
      const bool items = !header && item_cols_.count(static_cast<int>(c)) != 0;
      double width = 0;
      int breaks = 0;
      bool ascii = !text.isEmpty();
      const qsizetype shown = std::min<qsizetype>(text.size(), CELL_SHOWN_CHARS);
      for (qsizetype i = 0; i < shown; ++i) {
        const QChar ch = text.at(i);
        if (items && ch == QLatin1Char(';') && i + 1 < shown && text.at(i + 1) == QLatin1Char(' ')) {
          ascii = false;
          ++breaks;
          ++i;
        } else if (is_printable_ascii(ch)) {
          width += advance[static_cast<std::size_t>(ch.unicode() - 0x20)];
        } else {
          ascii = false;
          if (ch == QLatin1Char('\n')) {
            ++breaks;
          } else {
            width += wide_advance_;
          }
        }
      }
      // A printable ASCII text well within its column is one line of the
      // font, exactly what measuring it would give; everything else is a
      // guess until its row comes near the view and is measured.
      if (ascii && width + 1.0 <= wrap) {
        tallest = std::max(tallest, line);
        continue;
      }
      exact = false;
      const int lines = breaks + 1 + static_cast<int>(width / wrap);
      tallest = std::max(tallest, lines * line);
    }
    heights_[r] = tallest + pad;
    exact_[r] = exact && !texts.empty() ? 1 : 0;
  }
}

int WrapTable::measure_row(int index) const {
  // By index into the texts, which is the grid row until the rows are sorted.
  const Row& texts = (*texts_)[static_cast<std::size_t>(index)];
  const bool header = index == 0;
  const QFont& font = header ? bold_font_ : normal_font_;
  int tallest = 0;
  for (std::size_t c = 0; c < static_cast<std::size_t>(texts.size()); ++c) {
    const int wrap = std::max(20, shown_widths_[c] - 12);
    QString text = texts.text(static_cast<qsizetype>(c));
    if (!header && item_cols_.count(static_cast<int>(c)) != 0) text = items_on_lines(text);
    tallest = std::max(tallest, wrapped_text_size(shown_cell_text(text), font, wrap).height());
  }
  return tallest + 2 * (WrapCell::RING + WrapCell::PAD_Y);
}

void WrapTable::update_row_tops() {
  row_tops_.assign(heights_.size() + 1, 0);
  for (std::size_t r = 0; r < heights_.size(); ++r) {
    // A widget is at most QWIDGETSIZE_MAX pixels tall; rows past that do not
    // fit in the inner frame and could not be scrolled to anyway.
    row_tops_[r + 1] = std::min(row_tops_[r] + heights_[data_index(static_cast<int>(r))], QWIDGETSIZE_MAX);
  }
}

void WrapTable::place_rows(bool trim) {
  if (placing_) return;
  placing_ = true;
  const int count = row_count();
  // The columns and the margin right of them that the table always had.
  const int body_width = column_lefts_.back() + (total_width - std::accumulate(widths.begin(), widths.end(), 0));
  int first = 0;
  int last = 0;  // one past
  if (count > 0) {
    // The rows in the view and a view's height above and below it. A table
    // that has not been laid out yet assumes a view of a common screen.
    const int view = std::max(view_->viewport()->height(), isVisible() ? 0 : 800);
    for (int round = 0; round < 4; ++round) {
      const int top = vertical_scroll_bar()->value();
      const int anchor = std::max(0, row_at(top));
      const int offset = top - row_tops_[static_cast<std::size_t>(anchor)];
      first = std::max(0, row_at(std::max(0, top - view)));
      const int below = row_at(top + 2 * view);
      last = below < 0 ? count : below + 1;
      bool changed = false;
      const auto measure = [&](int r) {
        const std::size_t i = data_index(r);
        if (exact_[i]) return;
        const int height = measure_row(static_cast<int>(i));
        exact_[i] = 1;
        if (height != heights_[i]) {
          heights_[i] = height;
          changed = true;
        }
      };
      measure(0);
      for (int r = first; r < last; ++r) measure(r);
      if (!changed) break;
      // Measured rows moved the ones below them; the row at the top of the
      // view stays where it was on screen.
      update_row_tops();
      body_->setFixedSize(body_width, row_tops_.back());
      vertical_scroll_bar()->setValue(row_tops_[static_cast<std::size_t>(anchor)] + offset);
    }
  }

  // The rows that get widgets: those near the view and the header row,
  // which is drawn at the top of the view wherever the rows are scrolled.
  std::vector<int> wanted;
  wanted.reserve(static_cast<std::size_t>(last - first) + 1);
  if (count > 0 && first > 0) wanted.push_back(0);
  for (int r = first; r < last; ++r) wanted.push_back(r);

  // Rows that left the range free their widgets for the rows that came in;
  // new widgets are made only when there are not enough free ones.
  const std::size_t span = wanted.size();
  while (boxes_.size() < span) boxes_.push_back(make_row_box());
  std::vector<RowBox*> by_row(span, nullptr);
  std::vector<RowBox*> free;
  const auto slot_of = [&](int row) -> std::ptrdiff_t {
    if (row < 0) return -1;
    if (row == 0) return wanted.empty() || wanted.front() != 0 ? -1 : 0;
    if (row < first || row >= last) return -1;
    return static_cast<std::ptrdiff_t>(row - first) + (first > 0 ? 1 : 0);
  };
  for (RowBox& box : boxes_) {
    const std::ptrdiff_t slot = slot_of(box.row);
    if (slot >= 0 && by_row[static_cast<std::size_t>(slot)] == nullptr)
      by_row[static_cast<std::size_t>(slot)] = &box;
    else
      free.push_back(&box);
  }
  std::size_t next_free = 0;
  for (RowBox*& box : by_row)
    if (box == nullptr) box = free[next_free++];
  cells_.clear();
  RowBox* header = nullptr;
  for (std::size_t k = 0; k < span; ++k) {
    const int r = wanted[k];
    RowBox& box = *by_row[k];
    if (box.row != r) fill_row_box(box, r);
    const int height = heights_[data_index(r)];
    int top = row_tops_[static_cast<std::size_t>(r)];
    if (r == 0) {
      top = std::clamp(vertical_scroll_bar()->value(), 0, std::max(0, row_tops_.back() - height));
      header = &box;
    }
    box.widget->setGeometry(0, top, column_lefts_.back(), height);
    for (std::size_t c = 0; c < box.cells.size(); ++c)
      box.cells[c]->setGeometry(column_lefts_[c], 0, shown_widths_[c], height);
    if (!box.widget->isVisibleTo(body_)) box.widget->show();
    cells_.insert(cells_.end(), box.cells.begin(), box.cells.end());
  }
  if (header != nullptr) header->widget->raise();
  // Widgets no row needs: kept hidden for the next scroll, or deleted after
  // a refill so that the table holds the cells it shows and no more.
  for (std::size_t i = next_free; i < free.size(); ++i) {
    free[i]->row = -1;
    if (trim) {
      delete free[i]->widget;
      free[i]->widget = nullptr;
    } else {
      free[i]->widget->hide();
    }
  }
  if (trim)
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(),
                                [](const RowBox& box) { return box.widget == nullptr; }),
                 boxes_.end());
  body_->setFixedSize(body_width, count > 0 ? row_tops_.back() : 0);
  placing_ = false;
}

}  // namespace brelwick
