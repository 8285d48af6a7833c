#include "wrap_cell.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QWheelEvent>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <optional>

namespace brelwick {

WrapCell::WrapCell(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setContentsMargins(RING + PAD_X, RING + PAD_Y, RING + PAD_X, RING + PAD_Y);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void WrapCell::configure(const QString& text, const QFont& font, const QColor& background,
                         Qt::Alignment alignment, int wrap_width, bool items_per_line) {
  bool changed = false;
  if (text != text_ || items_per_line != items_per_line_) {
    text_ = text;
    items_per_line_ = items_per_line;
    shown_ = shown_cell_text(items_per_line ? items_on_lines(text) : text);
    changed = true;
  }
  if (font != this->font()) {
    setFont(font);
    changed = true;
  }
  if (alignment != alignment_) {
    alignment_ = alignment;
    changed = true;
  }
  if (wrap_width != wrap_width_) {
    wrap_width_ = wrap_width;
    changed = true;
  }
  if (changed) layout_dirty_ = size_dirty_ = true;
  if (background != background_) {
    background_ = background;
    update();
  } else if (changed) {
    update();
  }
}

void WrapCell::set_look(const QColor& border, const QColor& text, const QColor& ring, bool current,
                        int sort_mark) {
  if (border == border_ && text == text_color_ && ring == ring_ && current == current_ &&
      sort_mark == sort_mark_)
    return;
  border_ = border;
  text_color_ = text;
  ring_ = ring;
  current_ = current;
  sort_mark_ = sort_mark;
  update();
}

QString items_on_lines(const QString& text) {
  if (!text.contains(QLatin1String("; "))) return text;
  QString lines = text;
  lines.replace(QLatin1String("; "), QLatin1String("\n"));
  return lines;
}

QString shown_cell_text(const QString& text) {
  if (text.size() <= CELL_SHOWN_CHARS) return text;  // never more code points than units
  qsizetype units = 0;
  qsizetype points = 0;
  while (units < text.size() && points < CELL_SHOWN_CHARS) {
    units += text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                     text.at(units + 1).isLowSurrogate()
                 ? 2
                 : 1;
    ++points;
  }
  if (units == text.size()) return text;
  // Back off one code point to make room for the ellipsis.
  units -= text.at(units - 1).isLowSurrogate() && units >= 2 &&
                   text.at(units - 2).isHighSurrogate()
               ? 2
               : 1;
  return text.left(units) + QChar(0x2026);
}

namespace {

bool is_printable_ascii(const QString& text) {
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
  return true;
}

}  // namespace

namespace {

// Lays `shown` out in lines no wider than `wrap_width` and returns the size
// of the block, rounded up to whole pixels.
QSize lay_out(QTextLayout& layout, const QString& shown, const QFont& font,
              Qt::Alignment alignment, int wrap_width) {
  QString text = shown;
  // QTextLayout only breaks at the Unicode line separator, not at '\n'.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout.clearLayout();
  layout.setText(text);
  layout.setFont(font);
  QTextOption option(alignment & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  qreal widest = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(wrap_width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return {static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(y))};
}

// A printable ASCII text that fits on one line is measured with font
// metrics alone: one font serves every character, so the line is as tall as
// the font and as wide as its advance, exactly what the layout would give.
std::optional<QSize> quick_size(const QString& shown, const QFont& font, int wrap_width) {
  if (shown.isEmpty() || !is_printable_ascii(shown)) return std::nullopt;
  const QFontMetricsF metrics(font);
  const qreal width = metrics.horizontalAdvance(shown);
  if (width > wrap_width) return std::nullopt;
  return QSize(static_cast<int>(std::ceil(width)),
               static_cast<int>(std::ceil(metrics.ascent() + metrics.descent())));
}

}  // namespace

QSize wrapped_text_size(const QString& shown, const QFont& font, int wrap_width) {
  if (const auto quick = quick_size(shown, font, wrap_width)) return *quick;
  QTextLayout layout;
  return lay_out(layout, shown, font, Qt::AlignLeft, wrap_width);
}

void WrapCell::ensure_size() const {
  if (!size_dirty_) return;
  if (const auto quick = quick_size(shown_, font(), wrap_width_)) {
    text_width_ = quick->width();
    text_height_ = quick->height();
    size_dirty_ = false;
    return;
  }
  ensure_layout();
}

void WrapCell::ensure_layout() const {
  if (!layout_dirty_) return;
  const QSize size = lay_out(layout_, shown_, font(), alignment_, wrap_width_);
  text_height_ = size.height();
  text_width_ = size.width();
  layout_dirty_ = size_dirty_ = false;
}

int WrapCell::line_count() const {
  ensure_layout();
  return layout_.lineCount();
}

int WrapCell::text_width() const {
  ensure_size();
  return text_width_;
}

QStringList WrapCell::lines() const {
  ensure_layout();
  QStringList result;
  const QString shown = layout_.text();
  for (int i = 0; i < layout_.lineCount(); ++i) {
    const QTextLine line = layout_.lineAt(i);
    result.push_back(shown.mid(line.textStart(), line.textLength()));
  }
  return result;
}

int WrapCell::heightForWidth(int /*width*/) const {
  // The text wraps at the fixed wrap width whatever the cell's width, so
  // the height does not depend on it.
  ensure_size();
  return text_height_ + 2 * (RING + PAD_Y);
}

QSize WrapCell::sizeHint() const {
  ensure_size();
  return {text_width_ + 2 * (RING + PAD_X), text_height_ + 2 * (RING + PAD_Y)};
}

QSize WrapCell::minimumSizeHint() const { return sizeHint(); }

void WrapCell::paintEvent(QPaintEvent* /*event*/) {
  ensure_layout();
  QPainter painter(this);
  painter.fillRect(rect(), border_);
  painter.fillRect(rect().adjusted(RING, RING, -RING, -RING), background_);
  if (current_) {
    // Two pixels inside the grid line, within the padding: the text does
    // not move when the cell becomes current.
    painter.setPen(QPen(ring_, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(RING + 1, RING + 1, -RING - 1, -RING - 1));
  }
  if (sort_mark_ != 0) {
    // A small triangle in the right padding, pointing up for ascending.
    const double cx = width() - RING - PAD_X / 2.0 - 1;
    const double cy = height() / 2.0;
    const double half = 3.0;
    const double dir = sort_mark_ > 0 ? -1.0 : 1.0;
    const QPointF points[] = {{cx - half, cy - dir * half / 1.5},
                              {cx + half, cy - dir * half / 1.5},
                              {cx, cy + dir * half}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(text_color_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPolygon(points, 3);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }
  painter.setPen(text_color_);

  const QRect area = contentsRect();
  // Lines are laid out in boxes of the wrap width; a right-aligned block
  // ends at the right edge of the padded area, a left one starts at its left.
  const bool right = (alignment_ & Qt::AlignRight) != 0;
  const int x = right ? area.right() + 1 - wrap_width_ : area.left();
  const int y = area.top() + std::max(0, (area.height() - text_height_) / 2);
  layout_.draw(&painter, QPointF(x, y));
}

}  // namespace brelwick

namespace brelwick {

void WrapCell::wheelEvent(QWheelEvent* event) {
  if (wheel_target_ != nullptr)
    QCoreApplication::sendEvent(wheel_target_, event);
  else
    event->ignore();
}

}  // namespace brelwick
