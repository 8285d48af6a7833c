/*
 * Packs a row's texts into one QString: the cell count, the end of each cell, then the texts.
 * assign writes that layout, and size, end_of and operator[] read it back by position, so all of
 * them must agree on the offsets. An empty buffer stands for a row without cells.
 */
#include "table_row.h"

#include <algorithm>

namespace brelwick {

namespace {

// The cell count and each cell's end are stored as characters, in two
// 16-bit halves each.
constexpr qsizetype ENDS_AT = 2;
constexpr qsizetype CHARS_PER_END = 2;

// High half first, as number_at expects: 70000 is stored as 1 and 4464.
void append_number(QString& buffer, qsizetype number) {
  const auto value = static_cast<quint64>(number);
  buffer += QChar(static_cast<char16_t>((value >> 16) & 0xFFFF));
  buffer += QChar(static_cast<char16_t>(value & 0xFFFF));
}

qsizetype number_at(const QString& buffer, qsizetype at) {
  return static_cast<qsizetype>((static_cast<quint64>(buffer.at(at).unicode()) << 16) | buffer.at(at + 1).unicode());
}

}  // namespace

TableRow::TableRow(std::initializer_list<QString> cells) { assign(cells); }

TableRow::TableRow(const std::vector<QString>& cells) { assign(cells); }

// Appends, so buffer_ must be empty beforehand, as it is in the constructors. The cells "ab", ""
// and "c" give count 3, ends 2, 2, 3, then "abc".
template <typename Cells>
void TableRow::assign(const Cells& cells) {
  const auto count = static_cast<qsizetype>(cells.size());
  if (count == 0) return;
  qsizetype chars = 0;
  for (const QString& cell : cells) chars += cell.size();
  buffer_.reserve(ENDS_AT + CHARS_PER_END * count + chars);
  append_number(buffer_, count);
  qsizetype end = 0;
  for (const QString& cell : cells) {
    end += cell.size();
    append_number(buffer_, end);
  }
  for (const QString& cell : cells) buffer_ += cell;
}

qsizetype TableRow::size() const { return buffer_.isEmpty() ? 0 : number_at(buffer_, 0); }

qsizetype TableRow::end_of(qsizetype col) const { return number_at(buffer_, ENDS_AT + CHARS_PER_END * col); }

// The view points into buffer_ and must not outlive it or a change to the row.
QStringView TableRow::operator[](qsizetype col) const {
  const qsizetype count = size();
  if (col < 0 || col >= count) return {};
  const qsizetype texts = ENDS_AT + CHARS_PER_END * count;
  const qsizetype begin = col == 0 ? 0 : end_of(col - 1);
  return QStringView(buffer_).sliced(texts + begin, end_of(col) - begin);
}

void TableRow::truncate(qsizetype count) {
  if (count >= size()) return;
  std::vector<QString> kept;
  kept.reserve(static_cast<std::size_t>(std::max<qsizetype>(count, 0)));
  // The texts are copied out before the assignment below replaces the buffer they come from.
  for (qsizetype c = 0; c < count; ++c) kept.push_back(text(c));
  *this = TableRow(kept);
}

// Ends are compared along with texts, so "ab", "c" differs from "a", "bc".
bool operator==(const TableRow& a, const TableRow& b) { return a.buffer_ == b.buffer_; }

}  // namespace brelwick
