#include "table_accessibility.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

#include "wrap_table.h"

namespace brelwick {

namespace {

// One cell of the table, for every row whether or not a widget shows it at
// the moment: the table keeps the texts, and cell widgets exist only near
// the view. The interfaces are made when asked for and kept by the table's
// interface until the rows are replaced.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  CellAccessible(WrapTableBody* body, int row, int col) : body_(body), row_(row), col_(col) {}

  WrapTable* wrap_table() const { return body_->table(); }

  bool isValid() const override {
    return !body_.isNull() && row_ < wrap_table()->row_count() &&
           col_ < wrap_table()->column_count();
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return body_.isNull() ? nullptr : body_->window()->windowHandle();
  }

  QAccessible::Role role() const override {
    return row_ == 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
  }

  // The whole text, also where the cell shows it cut short.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && isValid()) return wrap_table()->text(row_, col_);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}

  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    if (!body_->isVisible()) s.invisible = true;
    const QRect shown = body_->visibleRegion().boundingRect();
    if (!shown.intersects(place())) s.offscreen = true;
    return s;
  }

  // On screen, like every rectangle an interface gives.
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = place();
    return {body_->mapToGlobal(local.topLeft()), local.size()};
  }

  // The table, not the row widget the cell may be painted in: rows are an
  // implementation detail of the layout.
  QAccessibleInterface* parent() const override {
    return body_.isNull() ? nullptr : QAccessible::queryAccessibleInterface(body_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableCellInterface)
      return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  bool isSelected() const override { return false; }
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return col_; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  // The cell's rectangle in the inner frame.
  QRect place() const {
    WrapTable* t = wrap_table();
    return {t->column_left(col_), t->row_top(row_), t->widths[static_cast<std::size_t>(col_)],
            t->row_height(row_)};
  }

  QPointer<WrapTableBody> body_;
  int row_;
  int col_;
};

// Row 0, the header row, counts as a row of the table, so that cellAt(0, c)
// is the heading of column c and a cell's rowIndex is its grid row.
class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit TableAccessible(WrapTableBody* body) : QAccessibleWidget(body, QAccessible::Table) {}
  ~TableAccessible() override { forget_cells(); }

  WrapTable* wrap_table() const { return static_cast<WrapTableBody*>(widget())->table(); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return wrap_table()->accessibleName();
    return QAccessibleWidget::text(t);
  }

  // The cells in reading order: the header row, then each data row left to
  // right.
  int childCount() const override { return wrap_table()->row_count() * columnCount(); }
  QAccessibleInterface* child(int index) const override {
    const int columns = columnCount();
    if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
    return cellAt(index / columns, index % columns);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr || child->parent() != this) return -1;
    const QAccessibleTableCellInterface* place =
        const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (place == nullptr) return -1;
    return place->rowIndex() * columnCount() + place->columnIndex();
  }
  // `x`, `y` are on screen: the body is found wherever its window is.
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    const int row = wrap_table()->row_at(local.y());
    const int col = wrap_table()->column_at(local.x());
    return row < 0 || col < 0 ? nullptr : cellAt(row, col);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    const qint64 key = static_cast<qint64>(row) * columnCount() + column;
    const auto it = cells_.constFind(key);
    if (it != cells_.constEnd()) return QAccessible::accessibleInterface(*it);
    auto* cell = new CellAccessible(static_cast<WrapTableBody*>(widget()), row, column);
    cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
  }
  int selectedCellCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override { return {}; }
  QString columnDescription(int column) const override {
    const auto& headings = wrap_table()->headings;
    if (column < 0 || static_cast<std::size_t>(column) >= headings.size()) return {};
    return headings[static_cast<std::size_t>(column)];
  }
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  int columnCount() const override { return wrap_table()->column_count(); }
  int rowCount() const override { return wrap_table()->row_count(); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // The rows were replaced: the cells made for the old ones go.
  void modelChange(QAccessibleTableModelChangeEvent*) override { forget_cells(); }

 private:
  void forget_cells() {
    const auto ids = cells_.values();
    cells_.clear();
    for (QAccessible::Id id : ids) QAccessible::deleteAccessibleInterface(id);
  }

  mutable QHash<qint64, QAccessible::Id> cells_;
};

QList<QAccessibleInterface*> CellAccessible::columnHeaderCells() const {
  QList<QAccessibleInterface*> headers;
  if (row_ == 0 || !isValid()) return headers;
  if (QAccessibleInterface* table = parent())
    if (QAccessibleInterface* header = table->tableInterface()->cellAt(0, col_))
      headers << header;
  return headers;
}

QAccessibleInterface* table_accessibility_factory(const QString& /*class_name*/, QObject* object) {
  // Qt asks once per class up an object's hierarchy; answering only for the
  // object's own class keeps a subclass from being taken for its base.
  if (auto* body = qobject_cast<WrapTableBody*>(object)) {
    if (body->metaObject() == &WrapTableBody::staticMetaObject) return new TableAccessible(body);
  }
  return nullptr;
}

}  // namespace

void install_table_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&table_accessibility_factory);
    return true;
  }();
  (void)installed;
}

}  // namespace brelwick
