/*
 * Builds a context menu whose three actions share one pattern: a maker function yields a string
 * when the action fires, and that string goes to the clipboard.
 */
#include "copy_menu.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

namespace brelwick {

std::unique_ptr<QMenu> copy_menu(QWidget* parent, const QString& cell, const QString& row,
                                 std::function<QString()> table) {
  auto menu = std::make_unique<QMenu>(parent);
  menu->setObjectName(QStringLiteral("cell_menu"));
  const std::function<QString()> makers[] = {
      [cell] { return cell; },
      [row] { return row; },
      std::move(table),
  };
  // Makers, names and labels are matched by index, so a new entry must extend all three arrays in
  // the same order.
  const char* names[] = {"copy_cell", "copy_row", "copy_table"};
  const QString labels[] = {QStringLiteral("复制"), QStringLiteral("复制整行"), QStringLiteral("复制整表")};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    QAction* action = menu->addAction(labels[i]);
    action->setObjectName(QLatin1String(names[i]));
    QObject::connect(action, &QAction::triggered, menu.get(),
                     [make = makers[i]] { QGuiApplication::clipboard()->setText(make()); });
  }
  return menu;
}

}  // namespace brelwick
