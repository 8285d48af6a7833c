// The texts of one table row, kept in one buffer.
//
// A table of a hundred thousand projects holds eight short texts per row;
// as separate strings each costs its own allocation and header, more than
// most of the texts themselves, and during a refresh two such tables are
// held at once. One buffer per row holds the cells' ends and their texts.
#pragma once

#include <QString>
#include <QStringView>

#include <initializer_list>
#include <vector>

namespace brelwick {

class TableRow {
 public:
  TableRow() = default;
  TableRow(std::initializer_list<QString> cells);
  explicit TableRow(const std::vector<QString>& cells);

  // Cells in the row.
  qsizetype size() const;
  bool empty() const { return size() == 0; }

  // The text of cell `col`; empty past the row's end.
  QStringView operator[](qsizetype col) const;
  QString text(qsizetype col) const { return (*this)[col].toString(); }

  // Keeps the first `count` cells.
  void truncate(qsizetype count);

  friend bool operator==(const TableRow& a, const TableRow& b);

 private:
  template <typename Cells>
  void assign(const Cells& cells);
  qsizetype end_of(qsizetype col) const;

  // The number of cells and each cell's end, as two 16-bit characters each
  // (texts can be longer than 65,535 characters), then the cells' texts one
  // after another; empty for a row of no cells.
  QString buffer_;
};

}  // namespace brelwick
