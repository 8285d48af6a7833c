// The right-click menu of every table: 复制 (the cell), 复制整行 (its row) and
// 复制整表 (the whole table), each putting its text on the clipboard.
#pragma once

#include <QMenu>
#include <QString>

#include <functional>
#include <memory>

namespace brelwick {

// A menu named "cell_menu" with the three actions ("copy_cell",
// "copy_row", "copy_table"). The cell and row texts are those of the moment
// the menu opens; the table's is made only when its action is picked.
std::unique_ptr<QMenu> copy_menu(QWidget* parent, const QString& cell, const QString& row,
                                 std::function<QString()> table);

}  // namespace brelwick
