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
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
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
      column_lefts_(widths.size() + 1, 0),
      column_min_widths_(widths.size(), 0) {
  setObjectName(QStringLiteral("wrap_table"));
  install_table_accessibility();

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

WrapTable::~WrapTable() = default;

QScrollBar* WrapTable::vertical_scroll_bar() const { return view_->verticalScrollBar(); }
QScrollBar* WrapTable::horizontal_scroll_bar() const { return view_->horizontalScrollBar(); }

int WrapTable::column_minimum_width(int col) const {
  if (col < 0 || static_cast<std::size_t>(col) >= column_min_widths_.size()) return 0;
  return column_min_widths_[static_cast<std::size_t>(col)];
}

int WrapTable::row_count() const { return texts_ ? static_cast<int>(texts_->size()) : 0; }

QString WrapTable::text(int row, int col) const {
  if (row < 0 || row >= row_count() || col < 0) return {};
  return (*texts_)[static_cast<std::size_t>(row)].text(col);
}

int WrapTable::row_top(int row) const {
  if (row < 0 || row > row_count()) return 0;
  return row_tops_[static_cast<std::size_t>(row)];
}

int WrapTable::row_height(int row) const {
  if (row < 0 || row >= row_count()) return 0;
  return heights_[static_cast<std::size_t>(row)];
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
  for (std::size_t c = 0; c < widths.size(); ++c) column_min_widths_[c] = widths[c];

  if (!reuse_cells_) {
    for (RowBox& box : boxes_) delete box.widget;
    boxes_.clear();
  }
  // Every row gets its texts again; the widgets stay for reuse.
  for (RowBox& box : boxes_) box.row = -1;
  estimate_heights();
  update_row_tops();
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
  return row_text_of((*texts_)[static_cast<std::size_t>(row)]);
}

QString WrapTable::table_text() const { return texts_ ? table_text_of(*texts_) : QString(); }

std::unique_ptr<QMenu> WrapTable::cell_menu(const WrapCell* cell) {
  return cell_menu(cell->row(), cell->col());
}

std::unique_ptr<QMenu> WrapTable::cell_menu(int row, int col) {
  // The texts are those of the moment the menu opens: a refresh while it is
  // open does not change what the user saw when asking for it. The rows are
  // shared, not copied, and a whole table is joined only when asked for.
  const std::shared_ptr<const Texts> texts = texts_;
  auto menu = copy_menu(this, text(row, col), row_text(row),
                        [texts] { return texts ? table_text_of(*texts) : QString(); });
  if (menu_extension) menu_extension(menu.get(), row);
  return menu;
}

void WrapTableBody::contextMenuEvent(QContextMenuEvent* event) {
  const int row = table_->row_at(event->pos().y());
  const int col = table_->column_at(event->pos().x());
  if (row < 0 || col < 0 || col >= table_->column_count()) {
    event->ignore();
    return;
  }
  event->accept();
  table_->cell_menu(row, col)->exec(event->globalPos());
}

WrapTable::RowBox WrapTable::make_row_box() {
  RowBox box;
  box.widget = new QWidget(body_);
  box.widget->setObjectName(QStringLiteral("row"));
  scroll_on_wheel(box.widget);
  return box;
}

void WrapTable::fill_row_box(RowBox& box, int row) {
  static const QColor header_bg(HEADER_BACKGROUND);
  static const QColor odd_bg(ODD_ROW_BACKGROUND);
  static const QColor even_bg(EVEN_ROW_BACKGROUND);

  box.row = row;
  const bool header = row == 0;
  const Row& texts = (*texts_)[static_cast<std::size_t>(row)];
  const QColor& background = header ? header_bg : (row % 2 == 1 ? odd_bg : even_bg);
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
                    std::max(20, widths[c] - 12));
  }
}

void WrapTable::scroll_on_wheel(QWidget* widget) { widget->installEventFilter(this); }

bool WrapTable::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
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
      const int wrap = std::max(20, widths[c] - 12);
      double width = 0;
      int breaks = 0;
      bool ascii = !text.isEmpty();
      const qsizetype shown = std::min<qsizetype>(text.size(), CELL_SHOWN_CHARS);
      for (qsizetype i = 0; i < shown; ++i) {
        const QChar ch = text.at(i);
        if (is_printable_ascii(ch)) {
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

int WrapTable::measure_row(int row) const {
  const Row& texts = (*texts_)[static_cast<std::size_t>(row)];
  const QFont& font = row == 0 ? bold_font_ : normal_font_;
  int tallest = 0;
  for (std::size_t c = 0; c < static_cast<std::size_t>(texts.size()); ++c) {
    const int wrap = std::max(20, widths[c] - 12);
    tallest = std::max(tallest, wrapped_text_size(shown_cell_text(texts.text(static_cast<qsizetype>(c))), font, wrap).height());
  }
  return tallest + 2 * (WrapCell::RING + WrapCell::PAD_Y);
}

void WrapTable::update_row_tops() {
  row_tops_.assign(heights_.size() + 1, 0);
  for (std::size_t r = 0; r < heights_.size(); ++r) {
    // A widget is at most QWIDGETSIZE_MAX pixels tall; rows past that do not
    // fit in the inner frame and could not be scrolled to anyway.
    row_tops_[r + 1] = std::min(row_tops_[r] + heights_[r], QWIDGETSIZE_MAX);
  }
}

void WrapTable::place_rows(bool trim) {
  if (placing_) return;
  placing_ = true;
  const int count = row_count();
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
      for (int r = first; r < last; ++r) {
        const auto i = static_cast<std::size_t>(r);
        if (exact_[i]) continue;
        const int height = measure_row(r);
        exact_[i] = 1;
        if (height != heights_[i]) {
          heights_[i] = height;
          changed = true;
        }
      }
      if (!changed) break;
      // Measured rows moved the ones below them; the row at the top of the
      // view stays where it was on screen.
      update_row_tops();
      body_->setFixedSize(total_width, row_tops_.back());
      vertical_scroll_bar()->setValue(row_tops_[static_cast<std::size_t>(anchor)] + offset);
    }
  }

  // Rows that left the range free their widgets for the rows that came in;
  // new widgets are made only when there are not enough free ones.
  const auto span = static_cast<std::size_t>(last - first);
  while (boxes_.size() < span) boxes_.push_back(make_row_box());
  std::vector<RowBox*> by_row(span, nullptr);
  std::vector<RowBox*> free;
  for (RowBox& box : boxes_) {
    if (box.row >= first && box.row < last)
      by_row[static_cast<std::size_t>(box.row - first)] = &box;
    else
      free.push_back(&box);
  }
  std::size_t next_free = 0;
  for (RowBox*& box : by_row)
    if (box == nullptr) box = free[next_free++];
  cells_.clear();
  for (int r = first; r < last; ++r) {
    RowBox& box = *by_row[static_cast<std::size_t>(r - first)];
    if (box.row != r) fill_row_box(box, r);
    const int top = row_tops_[static_cast<std::size_t>(r)];
    const int height = heights_[static_cast<std::size_t>(r)];
    box.widget->setGeometry(0, top, column_lefts_.back(), height);
    for (std::size_t c = 0; c < box.cells.size(); ++c)
      box.cells[c]->setGeometry(column_lefts_[c], 0, widths[c], height);
    if (!box.widget->isVisibleTo(body_)) box.widget->show();
    cells_.insert(cells_.end(), box.cells.begin(), box.cells.end());
  }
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
  body_->setFixedSize(total_width, count > 0 ? row_tops_.back() : 0);
  placing_ = false;
}

}  // namespace brelwick
