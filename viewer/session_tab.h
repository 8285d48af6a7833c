// The session tab: one row per session with its own spend, forks and
// subagents nested under the session they came from, sortable by any column
// and filtered by project or title. A QTreeView over a model of its own, so
// that it costs the same whatever the number of sessions: the view only
// lays out and paints the rows on screen.
#pragma once

#include <QAbstractItemModel>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "counting/aggregation.h"
#include "formats/csv_writer.h"
#include "prices/price_file.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QMenu;
class QTreeView;

namespace brelwick {

class WrapTable;

// One session as the tab lists it. A hundred thousand of these are held at
// once, twice during a refresh, so an entry keeps no text that can be made
// when a cell is shown (the start time) and shares the texts that repeat.
struct SessionEntry {
  QString id;         // empty when the index row has none
  QString parent_id;  // the lineage's parent, also when that parent is not listed
  std::vector<int> children;  // positions of the listed children, in read order
  int parent = -1;    // position of the listed parent, -1 at the top level
  SessionKind kind = SessionKind::session;
  bool has_start = false;  // the cell shows the local minute of created_at
  bool has_split = false;

  std::int64_t created_at = 0;
  QString project;        // the full project path, as the project tab groups it
  QString project_short;  // the short name the project tab shows
  QString project_key;    // the grouping key of the project (shares project's text when equal)
  QString title;          // whole, as the index gives it
  QString title_shown;    // line breaks and tabs as spaces, cut for the cell
  QString model;

  std::int64_t tokens = 0;  // own tokens
  std::int64_t cached = 0;
  std::int64_t uncached = 0;
  std::int64_t output = 0;
  double cost = 0.0;  // own cost, rounded to cents

  // The session with everything below it (forks of forks included); equal
  // to the own figures for a session without children.
  std::int64_t family_tokens = 0;
  double family_cost = 0.0;
};

// The start cell's text: the local "YYYY-MM-DD HH:MM" of created_at, empty
// when the session has no start or its time has no local date.
QString session_start_text(const SessionEntry& entry);

// The sessions of a read as the tab lists them: every session that has
// tokens of its own or below it, in read order, each under its parent when
// that parent is listed. A lineage that loops puts the session where the
// loop closes at the top level.
std::vector<SessionEntry> session_entries(const std::vector<SessionSpend>& sessions,
                                          const PriceTable& prices);

// Columns of the tab, in order.
enum SessionColumn : int {
  col_start,
  col_project,
  col_title,
  col_model,
  col_tokens,
  col_cached,
  col_uncached,
  col_output,
  col_cost,
  col_kind,
  col_family_tokens,
  col_family_cost,
  SESSION_COLUMNS
};

QString session_kind_text(SessionKind kind);

// The longest title a cell is given; the tooltip, the copies and the export
// keep the whole text.
inline constexpr int TITLE_CELL_CHARS = 400;

class SessionModel : public QAbstractItemModel {
 public:
  explicit SessionModel(QObject* parent = nullptr);

  // Replaces every row (a model reset), then sorts and filters them as set.
  // Returns what held the rows before, for the caller to let go where it
  // suits (freeing a hundred thousand rows takes a while).
  std::shared_ptr<const void> set_entries(std::vector<SessionEntry> entries);
  // Rows whose project or title holds `text`, ignoring case, and the
  // sessions above them; a text that is a whole project path (as the project
  // tab's export writes it) takes that project alone, not the projects whose
  // path merely holds it. Rows that stay keep their persistent indexes.
  void set_filter(const QString& text);
  const QString& filter() const { return filter_; }
  // Only the sessions whose project key is `key` (empty: every project),
  // with no sessions of other projects above them; the text filter applies
  // within them.
  void set_project(const QString& key);
  const QString& project() const { return project_; }
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int sort_column() const { return sort_column_; }
  Qt::SortOrder sort_order() const { return sort_order_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  const std::vector<SessionEntry>& entries() const { return entries_; }
  // The entry a model index shows, or -1.
  int entry_at(const QModelIndex& index) const;
  // The index of an entry in column `column`; invalid while it is filtered out.
  QModelIndex index_of(int entry, int column = 0) const;
  // The first entry with this id, or -1.
  int find_id(const QString& id) const;
  // The rows that pass the filter, depth first in the shown order (children
  // right after their parent, collapsed or not).
  std::vector<int> shown_order() const;
  // A cell's whole text: what it shows, with the title uncut.
  QString text(int entry, int column) const;
  static QString heading(int column);

 private:
  bool matches(const SessionEntry& entry, bool exact_project, const QString& key) const;
  // Works out which rows pass the filter and puts every level in order.
  void arrange();
  // arrange() as a layout change, moving the persistent indexes along.
  void rearrange();

  std::vector<SessionEntry> entries_;
  std::vector<int> roots_;
  std::vector<unsigned char> shown_;
  std::vector<int> shown_roots_;
  std::vector<std::vector<int>> shown_children_;
  std::vector<int> row_in_parent_;
  std::vector<int> shown_parent_;
  std::unordered_map<QString, int> by_id_;
  QSet<QString> project_keys_;
  QString filter_;
  QString project_;
  int sort_column_ = col_cost;
  Qt::SortOrder sort_order_ = Qt::DescendingOrder;
};

// The page of the tab: a filter field above the tree.
class SessionTab : public QWidget {
 public:
  explicit SessionTab(QWidget* parent);

  // Refills from a read, keeping the sort, the filter, the expanded rows and
  // the scroll position.
  void set_data(const std::vector<SessionSpend>& sessions, const PriceTable& prices);
  // The same from rows already made by session_entries; returns the rows
  // replaced, as SessionModel::set_entries does.
  std::shared_ptr<const void> set_entries(std::vector<SessionEntry> entries);
  // Shows the sessions of one project alone, by its key, with a bar above
  // the tree that names it (`label`) and leads back to all; `label` empty
  // and `key` empty: every project again.
  void show_project(const QString& key, const QString& label);
  void show_all_projects() { show_project({}, {}); }
  // The shown sessions: how many, their own tokens and their cost.
  struct Subtotal {
    int sessions = 0;
    std::int64_t tokens = 0;
    double cost = 0.0;
  };
  Subtotal shown_subtotal() const;
  // Called whenever the project shown alone changes (to one or back to all).
  std::function<void()> on_project_changed;

  QWidget* project_bar = nullptr;
  QLabel* project_label = nullptr;
  QPushButton* back_button = nullptr;

  // The clipboard texts, whole, quoted the way the other tables quote them.
  QString row_text(int entry) const;
  QString table_text() const;
  // "复制" / "复制整行" / "复制整表" for the cell at `index`.
  std::unique_ptr<QMenu> cell_menu(const QModelIndex& index);

  // The rows the file gets: those that pass the filter, in the shown order.
  std::vector<CsvRecord> export_rows() const;

  QLineEdit* filter_field = nullptr;
  QTreeView* view = nullptr;
  SessionModel* model = nullptr;

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void restore_expanded();
  // Styles the tree in the colours of the palette.
  void recolor();

  QSet<QString> expanded_ids_;
  bool restoring_ = false;
};

// The name the save dialog proposes and the file's header row.
QString session_file_name();
CsvRecord session_export_header();

}  // namespace brelwick
