// One cell of a WrapTable: a plain text label that paints its own text so
// that long texts wrap at spaces where they can and between any two
// characters where they cannot. A word-wrapping QLabel keeps an unbroken
// path or a run of Chinese on one line and then widens or cuts its column.
// It is a bare widget rather than a QLabel because a table holds thousands
// of cells and QLabel's own text handling (geometry requests, rich text
// checks, accessibility notices) on every refill cost more than the
// drawing.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <QStringList>
#include <QTextLayout>

namespace brelwick {

// A cell shows at most this many characters (code points) of its text; a
// longer text is cut and ends in "…". Laying out a text costs time in
// proportion to its length, and a single path of a million characters kept
// the window from appearing for most of a minute. 2,000 is far above any
// project path or model detail the client writes (paths stop at 4,096 bytes,
// a detail lists a handful of models), and a cell of 2,000 characters is laid
// out in about a millisecond. The clipboard, the export and assistive
// technology get the whole text, which the table keeps.
inline constexpr qsizetype CELL_SHOWN_CHARS = 2000;

// `text` as a cell shows it: unchanged up to CELL_SHOWN_CHARS code points,
// otherwise its first CELL_SHOWN_CHARS - 1 code points and "…". A surrogate
// pair is never split.
QString shown_cell_text(const QString& text);

// `text` with every "; " between two items turned into a line break: a
// list of models shows one model per line.
QString items_on_lines(const QString& text);

// Width and height, without padding, that `shown` takes when wrapped at
// `wrap_width` pixels in `font`: the size a WrapCell gives the same text.
QSize wrapped_text_size(const QString& shown, const QFont& font, int wrap_width);

class WrapCell : public QWidget {
  Q_OBJECT

 public:
  // Padding between the border ring and the text, in pixels.
  static constexpr int PAD_X = 6;
  static constexpr int PAD_Y = 4;
  static constexpr int RING = 1;

  explicit WrapCell(QWidget* parent);

  // Sets everything that is drawn. Only what differs from the current state
  // is touched, so a cell given the same settings again costs next to
  // nothing. With `items_per_line`, a text that lists items separated by
  // "; " shows each item on a line of its own (the text itself is kept).
  void configure(const QString& text, const QFont& font, const QColor& background,
                 Qt::Alignment alignment, int wrap_width, bool items_per_line = false);
  // The colours of the lines and the text, the ring drawn inside the cell
  // when it is the table's current cell, and the sort arrow of a header
  // cell (0: none, 1: ascending, -1: descending).
  void set_look(const QColor& border, const QColor& text, const QColor& ring, bool current,
                int sort_mark = 0);

  // The whole text; what is drawn is shown_text(), cut to CELL_SHOWN_CHARS.
  const QString& text() const { return text_; }
  const QString& shown_text() const { return shown_; }
  Qt::Alignment alignment() const { return alignment_; }
  int wrap_width() const { return wrap_width_; }
  QColor background() const { return background_; }
  QColor border_color() const { return border_; }
  QColor text_color() const { return text_color_; }
  bool is_current() const { return current_; }
  int sort_mark() const { return sort_mark_; }
  // Lines the text takes at the current wrap width.
  int line_count() const;
  // Width of the widest line, without padding.
  int text_width() const;
  // The text as it is broken into lines at the current wrap width.
  QStringList lines() const;

  int row() const { return row_; }
  int col() const { return col_; }
  void set_position(int row, int col) {
    row_ = row;
    col_ = col;
  }

  // Wheel events over the cell go to `target` (the table's body, which
  // scrolls the table). Forwarding them here spares the table an event
  // filter on every cell, which would see every event of every cell.
  void set_wheel_target(QWidget* target) { wheel_target_ = target; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The text's size at the wrap width. A printable ASCII text that fits on
  // one line is measured with font metrics alone; only a cell that is
  // painted, or whose text may wrap, pays for a full text layout. Most cells
  // (numbers, dates) never need one, which keeps a first fill of thousands
  // of cells quick.
  void ensure_size() const;
  void ensure_layout() const;

  QWidget* wheel_target_ = nullptr;
  QString text_;
  QString shown_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  QColor background_;
  QColor border_{0xb8, 0xb8, 0xb8};
  QColor text_color_{Qt::black};
  QColor ring_;
  bool current_ = false;
  bool items_per_line_ = false;
  int sort_mark_ = 0;
  int wrap_width_ = 20;
  int row_ = 0;
  int col_ = 0;
  mutable QTextLayout layout_;
  mutable bool layout_dirty_ = true;
  mutable bool size_dirty_ = true;
  mutable int text_height_ = 0;
  mutable int text_width_ = 0;
};

}  // namespace brelwick
