/*
 * Derives the viewer's table colours from a palette and hands them on as QColor values or style
 * sheet text. table_colors asks is_dark_palette which way to go: a light palette gets fixed
 * backgrounds, a dark one gets mixtures of its own colours. In the dark case readable_tint limits
 * how far a background moves, measuring each mixture with contrast. item_view_sheet writes a
 * finished set into Qt style rules, and quota_level_color makes the same light or dark choice for
 * the quota bars.
 */
#include "table_colors.h"

#include <cmath>

namespace brelwick {

bool is_dark_palette(const QPalette& palette) {
  // Equal lightness counts as a light palette, since the text must be strictly lighter.
  return palette.color(QPalette::WindowText).lightnessF() > palette.color(QPalette::Window).lightnessF();
}

QColor mix_colors(const QColor& a, const QColor& b, double amount) {
  const auto mix = [amount](double x, double y) { return x + (y - x) * amount; };
  // Alpha is not passed on, so the mixture is opaque even when an input is not.
  return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())),
                          static_cast<float>(mix(a.greenF(), b.greenF())),
                          static_cast<float>(mix(a.blueF(), b.blueF())));
}

namespace {

double luminance(const QColor& c) {
  // Undoes the sRGB transfer curve, because the channel weights below hold for linear light only.
  const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  // The 0.05 keeps the divisor above zero for black: white against black gives 1.05 / 0.05 = 21.
  // The lighter colour is divided by the darker, so the order of the arguments does not matter.
  const double x = luminance(a) + 0.05;
  const double y = luminance(b) + 0.05;
  return x > y ? x / y : y / x;
}

// `base` tinted toward `tint` as far as `amount`, but no further than
// leaves `text` readable on it (a contrast of 4.5, the usual bar for body
// text).
QColor readable_tint(const QColor& base, const QColor& tint, double amount, const QColor& text) {
  // Tries the strongest tint first and backs off: 0.35 is followed by 0.30, 0.25 and so on, while
  // 0.06 is followed by 0.01 alone.
  for (; amount > 0.0; amount -= 0.05) {
    const QColor mixed = mix_colors(base, tint, amount);
    if (contrast(text, mixed) >= 4.5) return mixed;
  }
  return base;
}

}  // namespace

TableColors table_colors(const QPalette& palette) {
  TableColors colors;
  const QColor highlight = palette.color(QPalette::Highlight);
  if (!is_dark_palette(palette)) {
    colors.header = QColor(0xdb, 0xe7, 0xf7);
    colors.odd = QColor(0xff, 0xff, 0xff);
    colors.even = QColor(0xee, 0xf4, 0xfb);
    colors.current_row = QColor(0xc5, 0xd9, 0xf1);
    colors.border = QColor(0xb8, 0xb8, 0xb8);
    colors.inner_border = QColor(0xd4, 0xd4, 0xd4);
    // The backgrounds above are fixed and light: the text is dark on them
    // even where a palette gives light text on a light window.
    const QColor text = palette.color(QPalette::WindowText);
    colors.text = text.lightnessF() < 0.45 ? text : QColor(Qt::black);
    // A highlight of lightness 0.7 or more would be faint on these light rows, so a fixed blue
    // replaces it.
    colors.focus = highlight.lightnessF() < 0.7 ? highlight : QColor(0x30, 0x60, 0xb0);
    colors.muted_text = QColor(0x66, 0x66, 0x66);
    return colors;
  }
  const QColor base = palette.color(QPalette::Window);
  const QColor text = palette.color(QPalette::WindowText);
  colors.odd = base;
  colors.even = readable_tint(base, text, 0.06, text);
  colors.header = readable_tint(base, highlight, 0.35, text);
  colors.current_row = readable_tint(base, highlight, 0.55, text);
  // No text stands on the lines, so they are mixed without the contrast test.
  colors.border = mix_colors(base, text, 0.25);
  colors.inner_border = mix_colors(base, text, 0.15);
  colors.text = text;
  colors.focus = mix_colors(highlight, text, 0.35);
  colors.muted_text = mix_colors(base, text, 0.65);
  return colors;
}

}  // namespace brelwick

namespace brelwick {

QString item_view_sheet(const TableColors& c) {
  const auto name = [](const QColor& color) { return color.name(QColor::HexRgb); };
  return QStringLiteral(
             "QTreeView { background: %1; alternate-background-color: %2;"
             " gridline-color: %3; border: 1px solid %3; }"
             "QTreeView::item { border-right: 1px solid %4; border-bottom: 1px solid %4;"
             " padding: 3px 6px; color: %5; }"
             "QTreeView::item:selected { background: %6; }"
             "QHeaderView::section { background: %7; border: 1px solid %3;"
             " border-left: 0px; border-top: 0px; padding: 4px 6px; font-weight: bold; color: %5; }")
      .arg(name(c.odd), name(c.even), name(c.border), name(c.inner_border), name(c.text),
           name(c.current_row), name(c.header));
}

QColor quota_level_color(QuotaLevel level, const QPalette& palette) {
  const bool dark = is_dark_palette(palette);
  switch (level) {
    case QuotaLevel::critical:
      return dark ? QColor(0xff, 0x6e, 0x60) : QColor(0xc6, 0x28, 0x28);
    case QuotaLevel::high:
      return dark ? QColor(0xff, 0xc1, 0x4d) : QColor(0xd9, 0x7b, 0x00);
    case QuotaLevel::normal:
      break;
  }
  // The normal level gives back the palette's own highlight, so a bar coloured with it looks as
  // the palette has it.
  return palette.color(QPalette::Highlight);
}

}  // namespace brelwick
