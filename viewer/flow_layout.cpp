/*
 * Breaks items into lines in one pass, arrange(), which both measures and places. heightForWidth()
 * runs it without moving anything, and setGeometry() runs it again to move the items, so at equal
 * widths the height reported matches the placement. The two size queries skip that pass and work
 * from the items' own sizes plus the margins. Items that report themselves empty take neither
 * space nor a gap.
 */
#include "flow_layout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace brelwick {

FlowLayout::FlowLayout(QWidget* parent, int horizontal_gap, int vertical_gap)
    : QLayout(parent), horizontal_gap_(horizontal_gap), vertical_gap_(vertical_gap) {}

// The layout owns its items; takeAt(0) yields null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_.at(index) : nullptr; }

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  // The widest item's least width; the height follows from the width given.
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    size = size.expandedTo(QSize(item->minimumSize().width(), 0));
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // Everything on one line.
  int width = 0;
  int height = 0;
  bool first = true;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (first ? 0 : horizontal_gap_);
    height = std::max(height, hint.height());
    first = false;
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  // Only the left, top and width are used below, so the zero-height rectangle from
  // heightForWidth() works.
  const QRect area = rect.marginsRemoved(m);
  const int line_width = std::max(1, area.width());
  struct Placed {
    QLayoutItem* item;
    int x;
    QSize size;
  };
  std::vector<Placed> line;
  int y = area.y();
  int x = area.x();
  int line_height = 0;
  const auto finish_line = [&] {
    if (apply) {
      for (const Placed& p : line)
        p.item->setGeometry(QRect(QPoint(p.x, y + (line_height - p.size.height()) / 2), p.size));
    }
    line.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    int width = std::min(std::max(hint.width(), item->minimumSize().width()), line_width);
    // A line's first item never wraps, so no line is left empty. With width 100 and gap 12, items
    // of 50 and 40 need 102, so the second wraps.
    if (!line.empty() && x + horizontal_gap_ + width > area.x() + line_width) {
      finish_line();
      y += line_height + vertical_gap_;
      x = area.x();
      line_height = 0;
    }
    if (!line.empty()) x += horizontal_gap_;
    width = std::min(width, area.x() + line_width - x);
    const int height = item->hasHeightForWidth() ? std::max(item->heightForWidth(width), item->minimumSize().height())
                                                 : hint.height();
    line.push_back({item, x, QSize(width, height)});
    line_height = std::max(line_height, height);
    x += width;
  }
  finish_line();
  // y already includes the top margin, so only the bottom one is added.
  return y + line_height - rect.y() + m.bottom();
}

}  // namespace brelwick
