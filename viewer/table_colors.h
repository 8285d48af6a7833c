// The colours the viewer's tables are drawn in, taken from the active
// palette. On a light palette they are the viewer's own light blue header,
// white and pale blue stripes and grey lines; on a dark one the same roles
// are mixed from the palette's background, text and highlight, so that the
// text that follows the palette always stands on a background that follows
// it too.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include "client/quota.h"

namespace brelwick {

struct TableColors {
  QColor header;       // the header row's background
  QColor odd;          // data rows 1, 3, 5, ...
  QColor even;         // data rows 2, 4, 6, ...
  QColor current_row;  // the row of the current cell
  QColor border;       // the lines between the cells
  QColor inner_border; // the fainter lines inside a tree of rows
  QColor text;
  QColor focus;        // the ring around the current cell
  QColor muted_text;   // notes and hints beside the tables
};

// Whether the palette draws light text on a dark background.
bool is_dark_palette(const QPalette& palette);

// `a` moved toward `b` by `amount` (0: a, 1: b).
QColor mix_colors(const QColor& a, const QColor& b, double amount);

TableColors table_colors(const QPalette& palette);

// The fill of a rate-limit window's bar at each level: the palette's
// highlight below 80 %, amber from 80 %, red from 95 %; lighter shades on a
// dark palette, so that each stands out from the bar's groove in both.
QColor quota_level_color(QuotaLevel level, const QPalette& palette);

// The style sheet of an item view drawn in these colours (the session tab's
// tree and its header).
QString item_view_sheet(const TableColors& colors);

}  // namespace brelwick
