/*
 * Turns the spend of single sessions into a tree, with forks and subagents under their parents,
 * and shows it as a table that can be sorted, filtered, copied and exported. session_entries
 * builds one flat vector whose parent and child links are positions in it. SessionModel keeps that
 * vector unchanged between loads and derives from it which rows are shown, under whom and in what
 * order; an index's internal id is the entry's position. SessionTab owns the view and remembers
 * expanded rows by session id, since after each reload or filter change it has to expand them
 * again.
 */
#include "session_tab.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "copy_menu.h"
#include "formats/number_format.h"
#include "qt_text.h"
#include "table_colors.h"
#include "viewer_fonts.h"
#include "wrap_table.h"

namespace brelwick {

namespace {

QString grouped(std::int64_t value) { return qtext(format_grouped(value)); }

// Gives an empty text when the time cannot be converted or its year lies outside 1 to 9999, which
// keeps the year within the four places it has in the fixed buffer.
QString local_minute(std::int64_t created_at) {
  const std::time_t t = static_cast<std::time_t>(created_at);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
    return {};
  // "YYYY-MM-DD HH:MM", written digit by digit: this runs once per session.
  const int parts[] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
  // 4 + 2 + 2 + 2 + 2 digits and four separators make exactly 16 characters; no terminator is
  // needed because the length is passed on.
  QChar text[16];
  // Fills its places from the last digit backwards, so short values get leading zeros: put(5, 7,
  // 2) writes 7 at position 6, then 0 at position 5.
  const auto put = [&](int at, int value, int digits) {
    for (int d = digits - 1; d >= 0; --d, value /= 10) text[at + d] = QLatin1Char(static_cast<char>('0' + value % 10));
  };
  put(0, parts[0], 4);
  text[4] = QLatin1Char('-');
  put(5, parts[1], 2);
  text[7] = QLatin1Char('-');
  put(8, parts[2], 2);
  text[10] = QLatin1Char(' ');
  put(11, parts[3], 2);
  text[13] = QLatin1Char(':');
  put(14, parts[4], 2);
  return QString(text, 16);
}

// One line for the cell: line breaks and tabs as spaces, at most
// TITLE_CELL_CHARS characters (the view elides what its column cannot hold).
QString shown_title(const QString& title) {
  const bool cut = title.size() > TITLE_CELL_CHARS;
  const auto breaks = [](QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
           c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
  };
  // Most titles are short single lines: they share the title's text.
  if (!cut && std::none_of(title.begin(), title.end(), breaks)) return title;
  QString shown = cut ? title.left(TITLE_CELL_CHARS) : title;
  // left() counts UTF-16 units and may cut between the halves of a surrogate pair; the lone first
  // half is dropped, as it is no character by itself.
  if (cut && shown.back().isHighSurrogate()) shown.chop(1);
  for (QChar& c : shown)
    if (breaks(c)) c = QLatin1Char(' ');
  if (cut) shown += QChar(0x2026);
  return shown;
}

QString qtext_or_empty(const std::optional<std::string>& text) {
  return text ? qtext(*text) : QString();
}

// The range test relies on the token, split and cost columns standing next to one another in the
// column order. A numeric column added elsewhere has to be named here to be right-aligned.
bool numeric_column(int column) {
  return (column >= col_tokens && column <= col_cost) || column == col_family_tokens ||
         column == col_family_cost;
}

}  // namespace

// has_start is asked first because created_at holds 0 when there is no start, which would read as
// a date around 1970.
QString session_start_text(const SessionEntry& entry) {
  return entry.has_start ? local_minute(entry.created_at) : QString();
}

QString session_kind_text(SessionKind kind) {
  switch (kind) {
    case SessionKind::fork:
      return QStringLiteral("分叉");
    case SessionKind::subagent:
      return QStringLiteral("子代理");
    case SessionKind::session:
      break;
  }
  return QStringLiteral("会话");
}

// Works in stages: resolve the parent links, cut loops, mark what is worth listing, build the
// entries in input order, link them, then add up the families. Up to the linking, positions refer
// to `sessions`; from there on they refer to the result, and entry_of translates between the two.
// A session without tokens is left out unless something below it has some.
std::vector<SessionEntry> session_entries(const std::vector<SessionSpend>& sessions,
                                          const PriceTable& prices) {
  const std::size_t n = sessions.size();
  // Keys are views of the sessions' own texts, which outlive these maps: a
  // hundred thousand copied ids and folders would cost more than the views.
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(n);
  // With duplicate ids the first session keeps the position, and children naming that id hang
  // under it. The later ones are still listed as rows of their own.
  for (std::size_t i = 0; i < n; ++i)
    if (sessions[i].row.id) position.try_emplace(*sessions[i].row.id, i);

  // Parents among all sessions; a link that would close a loop is dropped.
  std::vector<std::ptrdiff_t> parent(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& id = sessions[i].parent_id;
    if (!id) continue;
    const auto found = position.find(*id);
    // A parent that is not among the sessions, or that is the session itself, leaves -1, which
    // makes the session a root.
    if (found == position.end() || found->second == i) continue;
    parent[i] = static_cast<std::ptrdiff_t>(found->second);
  }
  {
    // Walks up from every session; meeting a session of the walk in progress
    // means a loop, which is cut at the last link walked.
    std::vector<unsigned char> state(n, 0);  // 0 unseen, 1 on this walk, 2 done
    std::vector<std::size_t> path;
    for (std::size_t i = 0; i < n; ++i) {
      path.clear();
      std::ptrdiff_t p = static_cast<std::ptrdiff_t>(i);
      // The walk ends at a root or at a session seen before. Since a session is entered only in
      // state 0, all walks together take time linear in n, however long the chains are.
      while (p >= 0 && state[static_cast<std::size_t>(p)] == 0) {
        state[static_cast<std::size_t>(p)] = 1;
        path.push_back(static_cast<std::size_t>(p));
        p = parent[static_cast<std::size_t>(p)];
      }
      // If 0 names 1 as parent and 1 names 0, the walk from 0 collects 0 and 1 and meets 0 again
      // in state 1; the link of 1 is cut, so 1 becomes a root with 0 below it. Meeting state 2
      // instead is just joining a finished chain.
      if (p >= 0 && state[static_cast<std::size_t>(p)] == 1) parent[path.back()] = -1;
      for (std::size_t q : path) state[q] = 2;
    }
  }

  // Whether a session or anything below it has tokens: children are marked
  // before their parents by walking up from every session that has some.
  std::vector<unsigned char> listed(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (sessions[i].tokens == 0) continue;
    // Stops at the first session already marked, because the walk that marked it also marked
    // everything above. Afterwards the parent of a listed session is listed too, which the linking
    // below relies on.
    for (std::ptrdiff_t p = static_cast<std::ptrdiff_t>(i); p >= 0 && !listed[static_cast<std::size_t>(p)];
         p = parent[static_cast<std::size_t>(p)])
      listed[static_cast<std::size_t>(p)] = 1;
  }

  // Projects and models repeat across sessions: each distinct one is worked
  // out once and its texts shared.
  struct ProjectTexts {
    QString project, short_name, key;
  };
  // A session without a folder and one with an empty folder text have different keys here. The
  // views point into `sessions`, so the keys must not be taken from a temporary copy.
  std::unordered_map<std::optional<std::string_view>, ProjectTexts> projects;  // by cwd, none included
  std::unordered_map<std::string, QString> models;

  std::vector<int> entry_of(n, -1);
  std::vector<SessionEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::count(listed.begin(), listed.end(), 1)));
  for (std::size_t i = 0; i < n; ++i) {
    if (!listed[i]) continue;
    const SessionSpend& s = sessions[i];
    SessionEntry e;
    e.id = qtext_or_empty(s.row.id);
    e.parent_id = qtext_or_empty(s.parent_id);
    e.has_start = s.row.created_at.has_value();
    e.created_at = s.row.created_at.value_or(0);
    const std::optional<std::string_view> cwd =
        s.row.cwd ? std::optional<std::string_view>(*s.row.cwd) : std::nullopt;
    auto [place, fresh] = projects.try_emplace(cwd);
    // A fresh slot holds empty texts and is filled at once; sessions with the same folder then
    // copy the QStrings, which share their data.
    if (fresh) {
      const std::string project = normalize_project(s.row.cwd);
      const std::string key = project_key(project);
      QString text = qtext(project);
      // The key is mostly the path itself: then it shares the path's text.
      QString key_text = key == project ? text : qtext(key);
      place->second = {std::move(text), qtext(short_name(project)), std::move(key_text)};
    }
    e.project = place->second.project;
    e.project_short = place->second.short_name;
    e.project_key = place->second.key;
    e.title = qtext_or_empty(s.title);
    // A subagent's row has no title of its own: it is named after the agent.
    if (e.title.isEmpty() && s.agent_nickname)
      e.title = qtext(*s.agent_nickname) + (s.agent_role ? QStringLiteral("(") + qtext(*s.agent_role) + QStringLiteral(")") : QString());
    else if (e.title.isEmpty() && s.agent_role)
      e.title = qtext(*s.agent_role);
    e.title_shown = shown_title(e.title);
    const std::string model = model_name(s.row);
    auto [model_place, new_model] = models.try_emplace(model);
    if (new_model) model_place->second = qtext(model);
    e.model = model_place->second;
    e.tokens = s.tokens;
    // Without a split the three counts mean nothing: has_split has to be checked before they are
    // read, as text, the sort order and the export do.
    if (s.split) {
      e.has_split = true;
      e.cached = s.split->cached_input;
      e.uncached = uncached_input(*s.split);
      e.output = s.split->output;
    }
    e.cost = session_cost(s, prices);
    e.kind = s.kind;
    // The size before push_back is the position this entry is about to get.
    entry_of[i] = static_cast<int>(entries.size());
    entries.push_back(std::move(e));
  }
  // Linking needs a pass of its own because a parent may come later in the input than its child,
  // and has no entry position until the first pass is done.
  for (std::size_t i = 0; i < n; ++i) {
    if (entry_of[i] < 0 || parent[i] < 0) continue;
    const int p = entry_of[static_cast<std::size_t>(parent[i])];
    entries[static_cast<std::size_t>(entry_of[i])].parent = p;
    entries[static_cast<std::size_t>(p)].children.push_back(entry_of[i]);
  }

  // Family figures: the rounded own costs of the whole family added up the
  // way a period's costs are (a compensated sum), then rounded once more.
  // One pass from the leaves up: in depth-first order every session comes
  // before everything below it, so that order backwards finishes each
  // family's members before the family's head. A chain of forks costs as
  // much as a star of the same size.
  const std::size_t count = entries.size();
  std::vector<int> order;
  order.reserve(count);
  {
    // An explicit stack instead of recursion, so a very long chain of forks cannot exhaust the
    // call stack.
    std::vector<int> stack;
    for (std::size_t i = 0; i < count; ++i) {
      // Starting from the roots reaches each entry once, because the loops were cut and an entry
      // has one parent.
      if (entries[i].parent >= 0) continue;
      stack.push_back(static_cast<int>(i));
      while (!stack.empty()) {
        const int e = stack.back();
        stack.pop_back();
        // With 1 and 2 under 0, and 3 under 1, the order is 0, 2, 1, 3. Read backwards, 3 is added
        // to 1 before 1 is added to 0.
        order.push_back(e);
        const std::vector<int>& below = entries[static_cast<std::size_t>(e)].children;
        stack.insert(stack.end(), below.begin(), below.end());
      }
    }
  }
  std::vector<CompensatedSum> family_costs(count);
  // Each sum starts with the entry's own cost, so the pass below only has to add the children.
  for (std::size_t i = 0; i < count; ++i) family_costs[i].add(entries[i].cost);
  for (std::size_t i = 0; i < count; ++i) entries[i].family_tokens = entries[i].tokens;
  for (auto at = order.rbegin(); at != order.rend(); ++at) {
    SessionEntry& e = entries[static_cast<std::size_t>(*at)];
    // Without children the family cost is the own cost as it stands, so the two figures cannot
    // differ by a rounding step.
    e.family_cost = e.children.empty() ? e.cost : round_cents(family_costs[static_cast<std::size_t>(*at)].total());
    if (e.parent < 0) continue;
    const auto p = static_cast<std::size_t>(e.parent);
    entries[p].family_tokens = add_counts(entries[p].family_tokens, e.family_tokens);
    // The parent gets the running sum and not the rounded family_cost; otherwise rounding errors
    // would pile up with each level.
    family_costs[p].add(family_costs[static_cast<std::size_t>(*at)]);
  }
  return entries;
}

// ---------------------------------------------------------------------------

SessionModel::SessionModel(QObject* parent) : QAbstractItemModel(parent) {}

// Swaps in new entries and hands the old ones back as an opaque pointer. They are moved, not
// copied, and live until the caller drops that pointer, so the caller decides when the cost of
// freeing a large table falls due. The filter, the project and the sort order stay as they were.
std::shared_ptr<const void> SessionModel::set_entries(std::vector<SessionEntry> entries) {
  struct Previous {
    std::vector<SessionEntry> entries;
    std::unordered_map<QString, int> by_id;
    QSet<QString> project_keys;
  };
  auto previous = std::make_shared<Previous>();
  // The reset has to begin before entries_ is exchanged: existing indexes carry positions in the
  // old vector and must not be used with the new one.
  beginResetModel();
  previous->entries = std::exchange(entries_, std::move(entries));
  previous->by_id = std::exchange(by_id_, {});
  previous->project_keys = std::exchange(project_keys_, {});
  roots_.clear();
  by_id_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const SessionEntry& e = entries_[i];
    if (e.parent < 0) roots_.push_back(static_cast<int>(i));
    // The first entry with an id wins, as in session_entries. Entries without an id are left out
    // and cannot be found by find_id.
    if (!e.id.isEmpty()) by_id_.try_emplace(e.id, static_cast<int>(i));
    project_keys_.insert(e.project_key);
  }
  // Must run before endResetModel, since views ask for rows as soon as the reset ends and would
  // find the row tables of the old entries.
  arrange();
  endResetModel();
  return previous;
}

void SessionModel::set_filter(const QString& text) {
  // The same text again sends no layout signals and costs no sorting.
  if (text == filter_) return;
  filter_ = text;
  rearrange();
}

void SessionModel::set_project(const QString& key) {
  if (key == project_) return;
  project_ = key;
  rearrange();
}

void SessionModel::sort(int column, Qt::SortOrder order) {
  // Qt uses column -1 for no sorting; the present order is kept then.
  if (column < 0 || column >= SESSION_COLUMNS) return;
  sort_column_ = column;
  sort_order_ = order;
  rearrange();
}

// When the filter names a known project, the folder has to be that very project, so a filter for
// /work/app does not bring in /work/app2, which a search for part of the path would. Titles are
// searched in full in either case, beyond what the cell shows.
bool SessionModel::matches(const SessionEntry& e, bool exact_project, const QString& key) const {
  if (e.title.contains(filter_, Qt::CaseInsensitive)) return true;
  if (exact_project) return e.project_key == key;
  return e.project.contains(filter_, Qt::CaseInsensitive) ||
         e.project_short.contains(filter_, Qt::CaseInsensitive);
}

// Rebuilds all the derived row tables from entries_, the filter, the project and the sort order.
// It sends no signals itself, so it has to run inside a reset or a layout change, as set_entries
// and rearrange do.
void SessionModel::arrange() {
  const std::size_t n = entries_.size();
  // Without a filter all entries start as shown and the project may take some away. With one they
  // start hidden, and the matches are switched on further down.
  shown_.assign(n, filter_.isEmpty() ? 1 : 0);
  if (!project_.isEmpty()) {
    // One project's sessions, and no others: a fork or subagent whose
    // parent belongs to another project stands at the top level here.
    for (std::size_t i = 0; i < n; ++i)
      shown_[i] = shown_[i] && entries_[i].project_key == project_ ? 1 : 0;
  }
  if (!filter_.isEmpty()) {
    const QString trimmed = filter_.trimmed();
    // The filter goes through the same two steps as the folders in session_entries, so that equal
    // projects give equal keys.
    const QString key =
        trimmed.isEmpty() ? QString() : qtext(project_key(normalize_project(trimmed.toStdString())));
    // A filter of nothing but spaces names no project and is searched for as plain text.
    const bool exact = !trimmed.isEmpty() && project_keys_.contains(key);
    for (std::size_t i = 0; i < n; ++i) {
      if (shown_[i] || !matches(entries_[i], exact, key)) continue;
      if (!project_.isEmpty() && entries_[i].project_key != project_) continue;
      // The ancestors of a match are shown too, even if they do not match, so that it appears in
      // its place in the tree. The walk may stop at a shown entry because its ancestors have been
      // dealt with already.
      for (int p = static_cast<int>(i); p >= 0 && !shown_[static_cast<std::size_t>(p)];
           p = entries_[static_cast<std::size_t>(p)].parent) {
        // Ends the walk at the first ancestor from another project; what lies above it is shown
        // only through a match of its own or of another entry below it.
        if (!project_.isEmpty() && entries_[static_cast<std::size_t>(p)].project_key != project_) break;
        shown_[static_cast<std::size_t>(p)] = 1;
      }
    }
  }

  const int column = sort_column_;
  const bool descending = sort_order_ == Qt::DescendingOrder;
  const auto less = [&](int a, int b) {
    const SessionEntry& x = entries_[static_cast<std::size_t>(a)];
    const SessionEntry& y = entries_[static_cast<std::size_t>(b)];
    int c = 0;  // <0: x first in ascending order
    const auto numbers = [&](auto u, auto v) { return u < v ? -1 : (v < u ? 1 : 0); };
    // Rows without a split count as -1, below a true 0: they come first in ascending and last in
    // descending order.
    const auto split = [](const SessionEntry& e, std::int64_t value) { return e.has_split ? value : -1; };
    switch (column) {
      case col_start:
        // A missing start sorts before any known one in ascending order.
        c = numbers(x.has_start ? x.created_at : INT64_MIN, y.has_start ? y.created_at : INT64_MIN);
        break;
      case col_project:
        c = QString::compare(x.project_short, y.project_short, Qt::CaseInsensitive);
        break;
      case col_title:
        c = QString::compare(x.title_shown, y.title_shown, Qt::CaseInsensitive);
        break;
      case col_model:
        c = QString::compare(x.model, y.model, Qt::CaseInsensitive);
        break;
      case col_tokens:
        c = numbers(x.tokens, y.tokens);
        break;
      case col_cached:
        c = numbers(split(x, x.cached), split(y, y.cached));
        break;
      case col_uncached:
        c = numbers(split(x, x.uncached), split(y, y.uncached));
        break;
      case col_output:
        c = numbers(split(x, x.output), split(y, y.output));
        break;
      case col_kind:
        // Kinds follow the order of the enum, not that of their labels.
        c = numbers(static_cast<int>(x.kind), static_cast<int>(y.kind));
        break;
      case col_family_tokens:
        c = numbers(x.family_tokens, y.family_tokens);
        break;
      case col_cost:
      case col_family_cost: {
        const double u = column == col_cost ? x.cost : x.family_cost;
        const double v = column == col_cost ? y.cost : y.family_cost;
        // A nan cost has no place in either order: such rows go last.
        if (std::isnan(u) || std::isnan(v)) {
          // Returned directly, past the direction test below, so a nan row comes after the numbers
          // both ways. Two nan costs count as equal and go on to the tie-break; comparing them
          // with < would break the ordering std::sort requires.
          if (std::isnan(u) != std::isnan(v)) return !std::isnan(u);
          c = 0;
        } else {
          c = numbers(u, v);
        }
        break;
      }
      default:
        break;
    }
    // Descending order tests for the opposite sign instead of negating the result. A negated test
    // would put equal rows before each other, which std::sort does not allow.
    if (c != 0) return descending ? c > 0 : c < 0;
    // Equal keys: earlier start first, then read order, in either direction.
    if (x.created_at != y.created_at) return x.created_at < y.created_at;
    // Positions differ between any two entries, so the order is complete and std::sort, which is
    // not stable, gives the same result on each run.
    return a < b;
  };

  // Each shown row hangs under its nearest shown ancestor, or at the top.
  shown_parent_.assign(n, -1);
  // Row positions are kept in both directions: these lists lead from a parent and row to the
  // entry, and row_in_parent_ leads back from the entry to its row.
  shown_roots_.clear();
  shown_children_.assign(n, {});
  for (std::size_t i = 0; i < n; ++i) {
    if (!shown_[i]) continue;
    int p = entries_[i].parent;
    while (p >= 0 && !shown_[static_cast<std::size_t>(p)]) p = entries_[static_cast<std::size_t>(p)].parent;
    // If B between A and C is hidden, C hangs under A here, while entries_ still names B as its
    // parent. -1 stands for the top level.
    shown_parent_[i] = p;
    if (p < 0)
      shown_roots_.push_back(static_cast<int>(i));
    else
      shown_children_[static_cast<std::size_t>(p)].push_back(static_cast<int>(i));
  }
  std::sort(shown_roots_.begin(), shown_roots_.end(), less);
  // Filled after the sorting because it records final rows; hidden entries keep -1.
  row_in_parent_.assign(n, -1);
  for (std::size_t i = 0; i < shown_roots_.size(); ++i)
    row_in_parent_[static_cast<std::size_t>(shown_roots_[i])] = static_cast<int>(i);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<int>& list = shown_children_[i];
    if (list.empty()) continue;
    std::sort(list.begin(), list.end(), less);
    for (std::size_t k = 0; k < list.size(); ++k)
      row_in_parent_[static_cast<std::size_t>(list[k])] = static_cast<int>(k);
  }
}

// Sorts or filters without a reset, so the view can keep its selection, current row and expanded
// rows. Qt wants the steps in this order: announce the change, collect the persistent indexes,
// rearrange, translate them, report the end.
void SessionModel::rearrange() {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  arrange();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& old : before) {
    // The internal id survives because entries_ itself does not change here; only the row numbers
    // do.
    const int entry = static_cast<int>(old.internalId());
    // An entry now hidden gives an invalid index, which is pushed all the same: the two lists have
    // to match place by place. The view thereby forgets that the row was expanded, which is why
    // SessionTab expands it again.
    after.push_back(index_of(entry, old.column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

QModelIndex SessionModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= SESSION_COLUMNS) return {};
  const std::vector<int>* list = &shown_roots_;
  if (parent.isValid()) {
    // Following Qt's convention for trees, only cells in column 0 have children; rowCount keeps to
    // the same rule.
    if (parent.column() != 0) return {};
    list = &shown_children_[parent.internalId()];
  }
  if (static_cast<std::size_t>(row) >= list->size()) return {};
  // Stores the entry's own position, not its parent's. All the lookups by internalId in this class
  // depend on that.
  return createIndex(row, column, static_cast<quintptr>((*list)[static_cast<std::size_t>(row)]));
}

QModelIndex SessionModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  // Uses the shown parent, which skips hidden ancestors. Taking the parent from entries_ could
  // return a row that is not in the view.
  const int p = shown_parent_[child.internalId()];
  if (p < 0) return {};
  return createIndex(row_in_parent_[static_cast<std::size_t>(p)], 0, static_cast<quintptr>(p));
}

int SessionModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(shown_roots_.size());
  if (parent.column() != 0) return 0;
  return static_cast<int>(shown_children_[parent.internalId()].size());
}

int SessionModel::columnCount(const QModelIndex&) const { return SESSION_COLUMNS; }

// Gives -1 for an invalid index or one from another model, so callers can test the result instead
// of the index.
int SessionModel::entry_at(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return -1;
  return static_cast<int>(index.internalId());
}

// Gives an invalid index for a hidden or unknown entry. The -1 of find_id can therefore be passed
// straight in.
QModelIndex SessionModel::index_of(int entry, int column) const {
  if (entry < 0 || static_cast<std::size_t>(entry) >= entries_.size() || !shown_[static_cast<std::size_t>(entry)])
    return {};
  return createIndex(row_in_parent_[static_cast<std::size_t>(entry)], column, static_cast<quintptr>(entry));
}

// Finds hidden entries too; whether one is shown is decided by index_of.
int SessionModel::find_id(const QString& id) const {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? -1 : found->second;
}

// Lists the shown rows from top to bottom as if all were expanded, so copying and exporting
// include rows inside collapsed parents.
std::vector<int> SessionModel::shown_order() const {
  std::vector<int> order;
  // Lists go onto the stack in reverse so that the first row is taken first. With roots 4 and 7,
  // and 9 under 4, the stack holds 7, 4; 4 is taken, 9 pushed and taken, then 7, giving 4, 9, 7.
  std::vector<int> stack(shown_roots_.rbegin(), shown_roots_.rend());
  while (!stack.empty()) {
    const int e = stack.back();
    stack.pop_back();
    order.push_back(e);
    const std::vector<int>& children = shown_children_[static_cast<std::size_t>(e)];
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return order;
}

// The full text of a cell, used for copying and accessibility; the entry must be a valid position.
// Figures that do not apply are empty instead of 0, which would read as a real count.
QString SessionModel::text(int entry, int column) const {
  const SessionEntry& e = entries_[static_cast<std::size_t>(entry)];
  // Looks at the real children, not the shown ones: a filter that hides them changes neither the
  // family figures nor whether they appear.
  const bool family = !e.children.empty();
  switch (column) {
    case col_start:
      return session_start_text(e);
    case col_project:
      return e.project_short;
    case col_title:
      return e.title;
    case col_model:
      return e.model;
    case col_tokens:
      return grouped(e.tokens);
    case col_cached:
      return e.has_split ? grouped(e.cached) : QString();
    case col_uncached:
      return e.has_split ? grouped(e.uncached) : QString();
    case col_output:
      return e.has_split ? grouped(e.output) : QString();
    case col_cost:
      return qtext(format_two_decimals(e.cost));
    case col_kind:
      return session_kind_text(e.kind);
    case col_family_tokens:
      return family ? grouped(e.family_tokens) : QString();
    case col_family_cost:
      return family ? qtext(format_two_decimals(e.family_cost)) : QString();
    default:
      return {};
  }
}

QVariant SessionModel::data(const QModelIndex& index, int role) const {
  const int entry = entry_at(index);
  if (entry < 0) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      if (column == col_title) return entries_[static_cast<std::size_t>(entry)].title_shown;
      return text(entry, column);
    case Qt::AccessibleTextRole:
      return text(entry, column);
    case Qt::ToolTipRole:
      // The whole title, its line breaks kept, wrapped to the screen.
      if (column == col_title && !entries_[static_cast<std::size_t>(entry)].title.isEmpty()) {
        QString title = entries_[static_cast<std::size_t>(entry)].title;
        // Pairs are replaced first; taken one by one, the two characters of a Windows line end
        // would make two breaks.
        title.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        title.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        // Escaping keeps a title that contains tags or an ampersand from being read as markup by
        // the tooltip.
        return QStringLiteral("<p style=\"white-space:pre-wrap\">") + title.toHtmlEscaped() +
               QStringLiteral("</p>");
      }
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(
          (numeric_column(column) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    default:
      return {};
  }
}

QString SessionModel::heading(int column) {
  // In the order of the column constants, which also index the widths in SessionTab's constructor.
  // The CSV header is built from these texts too. One heading too few still compiles and leaves a
  // null pointer at the end.
  static const char* const headings[SESSION_COLUMNS] = {
      "开始时间", "项目", "标题", "模型", "Token", "命中", "未命中", "输出",
      "费用(元)", "类型", "含子会话 Token", "含子会话费用(元)"};
  if (column < 0 || column >= SESSION_COLUMNS) return {};
  return QString::fromUtf8(headings[column]);
}

QVariant SessionModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= SESSION_COLUMNS) return {};
  if (role == Qt::DisplayRole) return heading(section);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  if (role == Qt::ToolTipRole && (section == col_family_tokens || section == col_family_cost))
    return QStringLiteral("本会话与其下全部分叉、子代理的合计;没有子会话的行留空");
  return {};
}

// ---------------------------------------------------------------------------

SessionTab::SessionTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 0);
  layout->setSpacing(6);

  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QStringLiteral("筛选:"), this);
  filter_field = new QLineEdit(this);
  filter_field->setObjectName(QStringLiteral("session_filter"));
  filter_field->setPlaceholderText(QStringLiteral("项目或标题"));
  filter_field->setClearButtonEnabled(true);
  filter_field->setAccessibleName(QStringLiteral("筛选"));
  label->setBuddy(filter_field);
  bar->addWidget(label);
  bar->addWidget(filter_field, 1);
  bar->addStretch(2);
  layout->addLayout(bar);

  // Shown while one project's sessions are listed alone.
  project_bar = new QWidget(this);
  project_bar->setObjectName(QStringLiteral("project_bar"));
  auto* project_row = new QHBoxLayout(project_bar);
  project_row->setContentsMargins(0, 0, 0, 0);
  project_label = new QLabel(project_bar);
  project_label->setObjectName(QStringLiteral("project_label"));
  // Folder names are shown as they are; the label would otherwise try to detect rich text in them.
  project_label->setTextFormat(Qt::PlainText);
  // Lets a long project name be cut off instead of forcing the whole window to be as wide as the
  // name.
  project_label->setMinimumWidth(1);
  back_button = new QPushButton(QStringLiteral("显示全部项目"), project_bar);
  back_button->setObjectName(QStringLiteral("all_projects_button"));
  project_row->addWidget(project_label, 1);
  project_row->addWidget(back_button);
  project_bar->hide();
  layout->addWidget(project_bar);
  connect(back_button, &QPushButton::clicked, this, [this] { show_all_projects(); });

  model = new SessionModel(this);
  view = new QTreeView(this);
  view->setObjectName(QStringLiteral("table_session"));
  view->setModel(model);
  // Saves the view from measuring each row, and holds true because shown_title leaves no line
  // breaks in a cell.
  view->setUniformRowHeights(true);
  view->setIndentation(16);
  view->setAlternatingRowColors(true);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // set_entries corrects the scroll bar by a number of pixels, which works only while the bar
  // counts pixels and not rows.
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setTextElideMode(Qt::ElideRight);
  view->setFont(viewer_font(9, false));
  view->header()->setFont(viewer_font(9, true));
  view->header()->setSectionsMovable(false);
  view->header()->setStretchLastSection(false);
  view->setSortingEnabled(true);
  // Sets the header's sort mark and sorts the model through it, the highest cost first.
  view->sortByColumn(col_cost, Qt::DescendingOrder);
  // The other tables' colours, from the palette: on a light one a light
  // blue header, white and light blue rows, grey lines between the cells.
  recolor();
  const int widths[SESSION_COLUMNS] = {180, 130, 220, 100, 90, 80, 80, 70, 75, 60, 115, 125};
  for (int c = 0; c < SESSION_COLUMNS; ++c) view->setColumnWidth(c, widths[c]);
  view->setAccessibleName(QStringLiteral("按会话"));
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(view, 1);

  connect(filter_field, &QLineEdit::textChanged, this, [this](const QString& text) {
    model->set_filter(text);
    // Rows that come back after being filtered out are collapsed in the view, so the remembered
    // ones are expanded again.
    restore_expanded();
    // A new filter changes what shown_subtotal adds up, so while one project is listed alone the
    // callback runs here as well.
    if (!model->project().isEmpty() && on_project_changed) on_project_changed();
  });
  connect(view, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    const int e = model->entry_at(index);
    // Remembered by id because positions change with each load. Expanding done by restore_expanded
    // is skipped: it would insert into the set while that function is looping over it.
    if (e >= 0 && !restoring_) expanded_ids_.insert(model->entries()[static_cast<std::size_t>(e)].id);
  });
  connect(view, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    const int e = model->entry_at(index);
    if (e >= 0 && !restoring_) expanded_ids_.remove(model->entries()[static_cast<std::size_t>(e)].id);
  });
  // Keys pressed in the view reach eventFilter first, before the view acts on them.
  view->installEventFilter(this);
  connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid()) return;
    std::unique_ptr<QMenu> menu = cell_menu(index);
    menu->exec(view->viewport()->mapToGlobal(pos));
  });
}

// Returning true keeps a key from the view. Copy is taken over in this way even without a current
// row, because the view's own handling would copy just the one cell.
bool SessionTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const QModelIndex current = view->currentIndex();
  const int entry = model->entry_at(current);
  if (key->matches(QKeySequence::Copy)) {
    // The current row, as "复制整行" copies it.
    if (entry >= 0) QGuiApplication::clipboard()->setText(row_text(entry));
    return true;
  }
  // The keypad flag is masked out so that it does not spoil the exact comparisons of modifiers
  // below.
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
    if (entry < 0) return true;
    // Scrolled into sight first, so that the cell's rectangle lies in the viewport and the menu
    // opens on it.
    view->scrollTo(current);
    const QRect cell = view->visualRect(current);
    cell_menu(current)->exec(view->viewport()->mapToGlobal(cell.center()));
    return true;
  }
  // Escape is taken only while one project is listed alone; otherwise it passes on for others to
  // use.
  if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier && !model->project().isEmpty()) {
    show_all_projects();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SessionTab::recolor() {
  const QString sheet = item_view_sheet(table_colors(palette()));
  // Setting a sheet sends change events of its own; the same sheet is not
  // set twice.
  if (sheet != view->styleSheet()) view->setStyleSheet(sheet);
}

void SessionTab::changeEvent(QEvent* event) {
  // The base class handles the event first, then a changed palette gives a new sheet.
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolor();
}

// An id whose row is hidden or gone is passed over but stays in the set, so the row opens again
// once it returns. Call this after each change that can bring rows back.
void SessionTab::restore_expanded() {
  if (expanded_ids_.isEmpty()) return;
  restoring_ = true;
  for (const QString& id : std::as_const(expanded_ids_)) {
    const QModelIndex index = model->index_of(model->find_id(id));
    if (index.isValid() && !view->isExpanded(index)) view->expand(index);
  }
  restoring_ = false;
}

// Building the entries touches no widget, so a caller may also run session_entries by itself and
// pass the result to set_entries.
void SessionTab::set_data(const std::vector<SessionSpend>& sessions, const PriceTable& prices) {
  set_entries(session_entries(sessions, prices));
}

std::shared_ptr<const void> SessionTab::set_entries(std::vector<SessionEntry> entries) {
  // Where the view stands: the row at its top and how far it is scrolled
  // into it, so that rows added above it do not move what the user reads.
  QScrollBar* vertical = view->verticalScrollBar();
  // Read before the model is reset, because the reset takes the view's layout and scroll position
  // with it.
  const int old_value = vertical->value();
  const int old_horizontal = view->horizontalScrollBar()->value();
  QString top_id;
  int top_offset = 0;
  if (const int top = model->entry_at(view->indexAt(QPoint(1, 1))); top >= 0) {
    top_id = model->entries()[static_cast<std::size_t>(top)].id;
    // Zero or negative: a row scrolled 7 pixels out at the top gives -7. Subtracting it below,
    // once the row has been put at the very top, scrolls those 7 pixels further again.
    top_offset = view->visualRect(view->indexAt(QPoint(1, 1))).top();
  }

  std::shared_ptr<const void> previous = model->set_entries(std::move(entries));
  // Has to come before the scrolling: children opened above the remembered row would push it down
  // afterwards.
  restore_expanded();

  const QModelIndex top = top_id.isEmpty() ? QModelIndex() : model->index_of(model->find_id(top_id));
  if (top.isValid()) {
    view->scrollTo(top, QAbstractItemView::PositionAtTop);
    vertical->setValue(vertical->value() - top_offset);
  } else {
    // The row that stood at the top is gone or has no id, so the plain scroll value is the best
    // guess left.
    vertical->setValue(old_value);
  }
  // Set last, since scrollTo may move the view sideways to bring the first column into sight.
  view->horizontalScrollBar()->setValue(old_horizontal);
  return previous;
}

void SessionTab::show_project(const QString& key, const QString& label) {
  // Clearing a filter that was set runs its handler while the old project is still in force, so
  // the callback may run once before the new project is set. The call at the end reports the final
  // state.
  filter_field->clear();
  model->set_project(key);
  restore_expanded();
  // An empty key means all projects and hides the bar.
  project_bar->setVisible(!key.isEmpty());
  project_label->setText(QStringLiteral("只显示项目:") + label);
  project_label->setToolTip(label);
  if (on_project_changed) on_project_changed();
}

// Adds up the rows' own figures. Adding family figures would count a child again in each ancestor:
// a parent with 100 tokens and a fork with 40 give 140 here, not 180. Rows in collapsed parents
// count too.
SessionTab::Subtotal SessionTab::shown_subtotal() const {
  Subtotal total;
  for (int e : model->shown_order()) {
    const SessionEntry& entry = model->entries()[static_cast<std::size_t>(e)];
    ++total.sessions;
    total.tokens += entry.tokens;
    total.cost += entry.cost;
  }
  return total;
}

QString SessionTab::row_text(int entry) const {
  QStringList fields;
  // Empty cells still give a field, so the columns stay aligned when the row is pasted. The title
  // is the whole one, quoted if it holds a line break.
  for (int c = 0; c < SESSION_COLUMNS; ++c) fields << clipboard_field(model->text(entry, c));
  return fields.join(QLatin1Char('\t'));
}

QString SessionTab::table_text() const {
  QStringList header;
  for (int c = 0; c < SESSION_COLUMNS; ++c) header << clipboard_field(SessionModel::heading(c));
  QString text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
  for (int e : model->shown_order()) text += row_text(e) + QLatin1Char('\n');
  return text;
}

std::unique_ptr<QMenu> SessionTab::cell_menu(const QModelIndex& index) {
  const int entry = model->entry_at(index);
  // Without a row the menu is empty but never null, so the result can be used without a check.
  if (entry < 0) {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("cell_menu"));
    return menu;
  }
  // The table goes in as a function, so its text is not put together here just to open the menu.
  return copy_menu(this, model->text(entry, index.column()), row_text(entry), [this] { return table_text(); });
}

// One record per shown row, in the view's order, with fields in the order of
// session_export_header; the two have to be changed together. Counts and costs stay plain numbers
// without grouping, and the project is the full path instead of the short name in the table.
std::vector<CsvRecord> SessionTab::export_rows() const {
  std::vector<CsvRecord> rows;
  const std::vector<int> order = model->shown_order();
  rows.reserve(order.size());
  const auto split = [](const SessionEntry& e, std::int64_t value) -> CsvField {
    // An empty field keeps an unknown split apart from a count of 0.
    if (!e.has_split) return std::string();
    return value;
  };
  for (int i : order) {
    const SessionEntry& e = model->entries()[static_cast<std::size_t>(i)];
    const bool family = !e.children.empty();
    // The last field is the parent's id as recorded, so it may name a session that has no row in
    // the export.
    rows.push_back({session_start_text(e).toStdString(), e.project.toStdString(), e.title.toStdString(),
                    e.model.toStdString(), e.tokens, split(e, e.cached), split(e, e.uncached),
                    split(e, e.output), e.cost, session_kind_text(e.kind).toStdString(),
                    family ? CsvField(e.family_tokens) : CsvField(std::string()),
                    family ? CsvField(e.family_cost) : CsvField(std::string()), e.id.toStdString(),
                    e.parent_id.toStdString()});
  }
  return rows;
}

QString session_file_name() { return QStringLiteral("按会话.csv"); }

// The table's headings come first, then the two ids, which the table does not show and which let a
// reader of the export rebuild the tree.
CsvRecord session_export_header() {
  CsvRecord header;
  for (int c = 0; c < SESSION_COLUMNS; ++c) header.push_back(SessionModel::heading(c).toStdString());
  header.push_back(std::string("会话ID"));
  header.push_back(std::string("父会话ID"));
  return header;
}

}  // namespace brelwick
