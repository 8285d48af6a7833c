// The session tab: nesting by lineage, figures of a family, titles, sort and
// filter across refreshes, the export and the way in from the project tab.
#include "session_tab.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>

#include <gtest/gtest.h>

#include "captured_home.h"
#include "viewer_fixture.h"
#include "wrap_cell.h"

namespace brelwick::test {
namespace {

// Prices are in 元 per million tokens, so 1,000,000 tokens of gpt-5.5 come to 2.50 元 and 4,000
// tokens to 0.01 元. The cost figures expected below rest on these numbers.
const PriceTable PRICES{{"gpt-5.5", 2.5}, {"gpt-5.4", 2.0}};

// Builds one session of gpt-5.5. The token count goes into both the row and the spend, and no
// input split is set. The default start is 2026-01-10 12:00 UTC for each call, so sessions made
// with the defaults tie on start and fall back to the order of the read. The title carries the id,
// which lets a title filter such as "title of b1" also hit "b1fork".
SessionSpend spend(const std::string& id, std::int64_t tokens, SessionKind kind = SessionKind::session,
                   std::optional<std::string> parent = std::nullopt, std::string cwd = "/work/alpha",
                   std::int64_t created_at = 1768046400) {
  SessionSpend s;
  s.row.id = id;
  s.row.cwd = std::move(cwd);
  s.row.model = "gpt-5.5";
  s.row.tokens_used = tokens;
  s.row.created_at = created_at;
  s.tokens = tokens;
  s.kind = kind;
  s.parent_id = std::move(parent);
  s.title = "title of " + id;
  return s;
}

// The tree as "id(child(grandchild),child)" in the model's shown order.
std::string tree_of(const SessionModel& model, const QModelIndex& parent = {}) {
  // Recurses over the model's own rows, so the text reflects its sort, filter and project.
  // entry_at turns a shown row into its place in entries(), which is a separate order; using the
  // row number directly would name the wrong session once the model sorts.
  std::string out;
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex index = model.index(r, 0, parent);
    if (!out.empty()) out += ",";
    out += model.entries()[static_cast<std::size_t>(model.entry_at(index))].id.toStdString();
    if (model.rowCount(index) > 0) out += "(" + tree_of(model, index) + ")";
  }
  return out;
}

// Finds the row by session id rather than by position, so the tests that use it don't depend on
// the sort. The id has to be listed in the model.
QString cell(const SessionModel& model, const std::string& id, int column) {
  return model.index_of(model.find_id(QString::fromStdString(id)), column).data().toString();
}

// One lineage and the tree it should give. The name also becomes the suffix of the generated
// test's name, so it may hold only letters, digits and underscores.
struct NestingCase {
  const char* name;
  std::vector<SessionSpend> sessions;
  std::string tree;  // sorted by cost descending, the default
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

class SessionNesting : public testing::TestWithParam<NestingCase> {};

TEST_P(SessionNesting, ChildrenSitUnderTheSessionTheyCameFrom) {
  SessionModel model;
  model.set_entries(session_entries(GetParam().sessions, PRICES));
  EXPECT_EQ(tree_of(model), GetParam().tree);
}

// In the loop case a names b as its parent and b names a. The walk up from a reaches b, whose link
// back to a would close the loop, so that link is cut and b becomes the head with a below it. In
// the last case the vector holds small before big, and the tree must turn them round by cost,
// 22.50 元 before 2.50 元.
INSTANTIATE_TEST_SUITE_P(
    Lineages, SessionNesting,
    testing::Values(
        NestingCase{"fork_of_fork",
                    {spend("p", 300), spend("f", 200, SessionKind::fork, "p"),
                     spend("ff", 100, SessionKind::fork, "f")},
                    "p(f(ff))"},
        NestingCase{"subagent_of_fork",
                    {spend("p", 300), spend("f", 200, SessionKind::fork, "p"),
                     spend("s", 100, SessionKind::subagent, "f"), spend("other", 250)},
                    "p(f(s)),other"},
        NestingCase{"parent_not_in_data",
                    {spend("orphan", 100, SessionKind::fork, "gone"), spend("q", 50)},
                    "orphan,q"},
        // A parent without tokens of its own stays as the family's head; a
        // zero-token session with nothing below it is not listed.
        NestingCase{"idle_parent",
                    {spend("idle", 0), spend("child", 10, SessionKind::subagent, "idle"), spend("none", 0)},
                    "idle(child)"},
        // A lineage that loops back is cut where the loop closes.
        NestingCase{"loop",
                    {spend("a", 30, SessionKind::fork, "b"), spend("b", 20, SessionKind::fork, "a")},
                    "b(a)"},
        NestingCase{"children_sorted_within_parent",
                    {spend("p", 1), spend("small", 1'000'000, SessionKind::subagent, "p"),
                     spend("big", 9'000'000, SessionKind::subagent, "p")},
                    "p(big,small)"}),
    [](const testing::TestParamInfo<NestingCase>& param) { return std::string(param.param.name); });

TEST(SessionEntries, ParentShowsItsOwnSpendAndTheFamilysApart) {
  // 1,000,000 tokens of gpt-5.5 is 2.50 元; the family adds a fork and its
  // subagent.
  SessionModel model;
  // The family of p is p, f and s: 1,000,000 + 2,000,000 + 400,000 = 3,400,000 tokens, and 2.50 +
  // 5.00 + 1.00 = 8.50 元. The family of f leaves p out: 2,400,000 tokens and 6.00 元.
  model.set_entries(session_entries({spend("p", 1'000'000), spend("f", 2'000'000, SessionKind::fork, "p"),
                                     spend("s", 400'000, SessionKind::subagent, "f"), spend("lone", 4'000)},
                                    PRICES));
  struct Row {
    const char* id;
    const char* cost;
    const char* kind;
    const char* family_tokens;
    const char* family_cost;
  };
  // A session with nothing below it shows blank family cells instead of repeating its own figures.
  // The cost column of p stays at its own 2.50 and does not include its descendants.
  const Row rows[] = {
      {"p", "2.50", "会话", "3,400,000", "8.50"},
      {"f", "5.00", "分叉", "2,400,000", "6.00"},
      {"s", "1.00", "子代理", "", ""},
      {"lone", "0.01", "会话", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(cell(model, r.id, col_cost), QString::fromUtf8(r.cost));
    EXPECT_EQ(cell(model, r.id, col_kind), QString::fromUtf8(r.kind));
    EXPECT_EQ(cell(model, r.id, col_family_tokens), QString::fromUtf8(r.family_tokens));
    EXPECT_EQ(cell(model, r.id, col_family_cost), QString::fromUtf8(r.family_cost));
  }
}

// Family figures on the shapes a lineage takes: a long chain of forks read
// leaf first, a star, a chain whose head is a fork of its own tail (the
// loop cut where it closes) and a tree. Each session spends 1,000,000
// tokens of gpt-5.5 (2.50 元), so a family of k sessions holds k million
// tokens and 2.5 k 元.
TEST(SessionEntries, FamilySumsOnChainsStarsAndLoops) {
  constexpr int N = 2000;
  const auto name = [](int i) { return "s" + std::to_string(i); };
  struct Shape {
    const char* name;
    std::vector<SessionSpend> sessions;
    std::vector<std::pair<std::string, int>> families;  // id, members expected
  };
  std::vector<Shape> shapes;
  {
    Shape chain{"chain read leaf first", {}, {}};
    // Counting down puts each child ahead of its parent, so the sums can't rely on a parent having
    // been read before its children.
    for (int i = N - 1; i >= 0; --i)
      chain.sessions.push_back(i == 0 ? spend(name(i), 1'000'000)
                                      : spend(name(i), 1'000'000, SessionKind::fork, name(i - 1)));
    // A session s(i) of the chain has itself and all later ones in its family, N - i members: s0
    // has 2000, s1 has 1999, s1000 has 1000 and s1998 has 2, itself and s1999.
    chain.families = {{name(0), N}, {name(1), N - 1}, {name(N / 2), N - N / 2}, {name(N - 2), 2}};
    shapes.push_back(std::move(chain));
  }
  {
    Shape star{"star", {spend("hub", 1'000'000)}, {{"hub", N}}};
    // The loop starts at 1 because the hub is the first member; with 1999 spokes the family comes
    // to N.
    for (int i = 1; i < N; ++i) star.sessions.push_back(spend(name(i), 1'000'000, SessionKind::subagent, "hub"));
    shapes.push_back(std::move(star));
  }
  {
    // s0 <- s1 <- ... <- s9 and s0 a fork of s9: the walk up from s0 closes
    // the loop at s1, whose link is cut, so s1 heads the chain and s0 ends it.
    Shape loop{"loop", {}, {{name(1), 10}, {name(9), 2}, {name(0), 1}}};
    // Session 0 names s9 as its parent and closes the ring. With the cut at s1, the chain runs s1,
    // s2, up to s9 and then s0, which gives s1 ten members, s9 two and s0 only itself.
    for (int i = 0; i < 10; ++i)
      loop.sessions.push_back(spend(name(i), 1'000'000, SessionKind::fork, name(i == 0 ? 9 : i - 1)));
    shapes.push_back(std::move(loop));
  }
  {
    // A binary tree of 15: s1 heads, s(2k) and s(2k+1) below s(k).
    Shape tree{"tree", {spend(name(1), 1'000'000)}, {{name(1), 15}, {name(2), 7}, {name(3), 7}, {name(7), 3}}};
    // Integer division gives the parent: s14 and s15 both go under s7, whose family is therefore
    // 3. The families of s2 and s3 hold 7 each, and with s1 they make 15.
    for (int i = 2; i <= 15; ++i) tree.sessions.push_back(spend(name(i), 1'000'000, SessionKind::fork, name(i / 2)));
    shapes.push_back(std::move(tree));
  }
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::vector<SessionEntry> entries = session_entries(shape.sessions, PRICES);
    for (const auto& [id, members] : shape.families) {
      SCOPED_TRACE(id);
      const auto at = std::find_if(entries.begin(), entries.end(),
                                   [&](const SessionEntry& e) { return e.id.toStdString() == id; });
      // This has to stop the test, since the next lines dereference the iterator.
      ASSERT_NE(at, entries.end());
      // An entry without children still carries its own tokens as its family's sum, as the loop's
      // s0 with one member shows. Only the displayed cell is left blank for it.
      EXPECT_EQ(at->family_tokens, std::int64_t{members} * 1'000'000);
      // Exact comparison of doubles works here because multiples of 2.5 of this size have an exact
      // binary form, so adding them in any order gives no rounding error. With a price such as 0.1
      // this check would need a tolerance.
      EXPECT_EQ(at->family_cost, 2.5 * members);
    }
    // Entries with a negative parent are the heads. Their families must add up to the whole input,
    // which fails if a session is lost, counted in two families, or left in a loop without a head.
    std::int64_t heads = 0;
    for (const SessionEntry& e : entries)
      if (e.parent < 0) heads += e.family_tokens;
    EXPECT_EQ(heads, static_cast<std::int64_t>(shape.sessions.size()) * 1'000'000);
  }
}

// The real client's homes: the lineage the core reads from them.
TEST(SessionEntries, CapturedHomesNestForksAndSubagents) {
  // The expected lists are matched by position in the entries, so they must follow the order of
  // the read.
  struct Case {
    const char* kind;
    std::vector<std::pair<const char*, const char*>> children;  // child id prefix, parent id prefix
    std::vector<const char*> kinds;                             // in read order
    QStringList subagent_titles;  // named after the agent's nickname
  };
  const Case cases[] = {
      {"fork-of-fork",
       {{"01a2752c-9bd5", "01a2752c-4df1"}, {"01a2752c-c464", "01a2752c-9bd5"}},
       {"会话", "分叉", "分叉"},
       {}},
      {"subagents",
       {{"01a2752f-5058", "01a2752f-4ad4"}, {"01a2752f-782a", "01a2752f-72ac"}},
       {"会话", "子代理", "会话", "子代理"},
       {"Copernicus", "Boole"}},
  };
  TempDir app_dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The home is not passed to read_snapshot, so the read relies on it having been set up first.
    // It must be constructed before the snapshot is taken.
    CapturedHome home(c.kind);
    const UsageSnapshot snapshot = read_snapshot(app_dir.path());
    const std::vector<SessionEntry> entries = session_entries(snapshot.sessions, snapshot.prices);
    // Stops on a wrong count, because the loop below indexes kinds with positions from entries.
    ASSERT_EQ(entries.size(), c.kinds.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(session_kind_text(entries[i].kind), c.kinds[i]);
    for (const auto& [child, parent] : c.children) {
      const auto by_prefix = [&](const char* prefix) {
        for (std::size_t i = 0; i < entries.size(); ++i)
          if (entries[i].id.startsWith(QLatin1String(prefix))) return static_cast<int>(i);
        return -2;
      };
      // An entry's parent is a position in the same vector, not an id, so both prefixes are turned
      // into positions before comparing.
      EXPECT_EQ(entries[static_cast<std::size_t>(by_prefix(child))].parent, by_prefix(parent)) << child;
    }
    // The family of the first session holds every token of the home that
    // descends from it.
    std::int64_t own = 0;
    // Own tokens of all entries against the families of the heads: the two sums agree only if each
    // entry belongs to exactly one head's family.
    for (const SessionEntry& e : entries) own += e.tokens;
    std::int64_t families = 0;
    for (const SessionEntry& e : entries)
      if (e.parent < 0) families += e.family_tokens;
    EXPECT_EQ(families, own);
    EXPECT_EQ(entries[0].title.isEmpty(), false);
    QStringList subagent_titles;
    for (const SessionEntry& e : entries)
      if (e.kind == SessionKind::subagent) subagent_titles << e.title;
    EXPECT_EQ(subagent_titles, c.subagent_titles);
  }
}

TEST(SessionEntries, ASubagentWithoutATitleIsNamedAfterItsAgent) {
  struct Case {
    const char* name;
    std::optional<std::string> title, nickname, role;
    QString shown;
  };
  // The nickname comes before the role, which goes in brackets when both are known. An empty title
  // counts as none, while any other title hides the agent's names.
  const Case cases[] = {
      {"nickname and role", std::nullopt, "Boole", "explorer", "Boole(explorer)"},
      {"nickname only", std::nullopt, "Copernicus", std::nullopt, "Copernicus"},
      {"role only", std::nullopt, std::nullopt, "worker", "worker"},
      {"an empty title", "", "Boole", std::nullopt, "Boole"},
      {"a title of its own wins", "fix the build", "Boole", "worker", "fix the build"},
      {"neither", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSpend s = spend("s1", 100, SessionKind::subagent);
    // Replaces the title that spend() fills in; if it were left, the agent's names would not show
    // in any of these cases.
    s.title = c.title;
    s.agent_nickname = c.nickname;
    s.agent_role = c.role;
    const std::vector<SessionEntry> entries = session_entries({s}, PRICES);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, c.shown);
  }
}

TEST(SessionEntries, TitleCellIsOneLineAndTheRestKeepTheWholeText) {
  const QString long_title = QString(10'000, QLatin1Char('x'));
  struct Case {
    const char* name;
    QString title;
    QString shown;
  };
  // Each line break or tab character becomes one space, so "\r\n" leaves two spaces between "two"
  // and "three". The long title is cut to TITLE_CELL_CHARS characters and gets an ellipsis after
  // them.
  const Case cases[] = {
      {"newlines_and_tabs", QStringLiteral("line one\nline two\r\nthree\tcols"),
       QStringLiteral("line one line two  three cols")},
      {"ten_thousand", long_title, QString(TITLE_CELL_CHARS, QLatin1Char('x')) + QChar(0x2026)},
      {"none", QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSpend s = spend("t", 100);
    // A null QString stands for a session without a title, so the default one from spend() has to
    // be removed rather than set to an empty string.
    if (c.title.isNull())
      s.title.reset();
    else
      s.title = c.title.toStdString();
    SessionTab tab(nullptr);
    tab.set_data({s}, PRICES);
    const QModelIndex index = tab.model->index(0, col_title);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), c.shown);
    // Only the display text is shortened. The model's text and the accessible text keep the title
    // as stored, line breaks included.
    EXPECT_EQ(tab.model->text(0, col_title), c.title);
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), c.title);
    if (!c.title.isEmpty()) {
      // The tooltip is HTML, so it is rendered to plain text before comparing. The tab inside the
      // title must survive this, although HTML normally collapses white space.
      QTextDocument tip;
      tip.setHtml(index.data(Qt::ToolTipRole).toString());
      QString plain = tip.toPlainText();
      QString expected = c.title;
      // A "\r\n" pair counts as one line break in the tooltip, unlike in the cell, where it gives
      // two spaces. The line separator is mapped to "\n" below so that either form of break
      // compares equal.
      expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      EXPECT_EQ(plain.replace(QChar::LineSeparator, QLatin1Char('\n')), expected);
    }
    // Copy: the cell whole, and the row with the title quoted as one field.
    std::unique_ptr<QMenu> menu = tab.cell_menu(index);
    menu->findChild<QAction*>("copy_cell")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.title);
    menu->findChild<QAction*>("copy_row")->trigger();
    const QString row = QGuiApplication::clipboard()->text();
    // At least, not exactly: the first title holds a tab of its own, which this plain split also
    // cuts at.
    EXPECT_EQ(row.split(QLatin1Char('\t')).size() >= SESSION_COLUMNS, true);
    // Without the quotes, a line break in the title would end the row when it is pasted into a
    // table.
    if (c.title.contains(QLatin1Char('\n'))) {
      EXPECT_TRUE(row.contains(QLatin1Char('"') + c.title + QLatin1Char('"')));
    }
    // Export: the whole text.
    EXPECT_EQ(std::get<std::string>(tab.export_rows().at(0)[col_title]), c.title.toStdString());
  }
}

// Many sessions, some with children, to sort, filter, expand and scroll.
std::vector<SessionSpend> many_sessions(int count, std::int64_t extra = 0) {
  std::vector<SessionSpend> sessions;
  // Tokens grow by 10,000 and starts by a minute with i, so cost and start both rise with the
  // number. Even numbers are in alpha and odd ones in beta; each tenth session is even, so the
  // subagents are all in alpha. extra shifts each token count without changing the order.
  for (int i = 0; i < count; ++i) {
    const std::string id = "s" + std::to_string(i);
    sessions.push_back(spend(id, 1'000'000 + i * 10'000 + extra, SessionKind::session, std::nullopt,
                             i % 2 ? "/work/beta" : "/work/alpha", 1768046400 + i * 60));
    if (i % 10 == 0)
      sessions.push_back(spend(id + "-sub", 5 + extra, SessionKind::subagent, id,
                               i % 2 ? "/work/beta" : "/work/alpha", 1768046400 + i * 60 + 5));
  }
  return sessions;
}

TEST(SessionTabState, RefreshKeepsSortFilterExpansionAndScroll) {
  SessionTab tab(nullptr);
  tab.resize(1200, 500);
  tab.show();
  tab.set_data(many_sessions(400), PRICES);
  EXPECT_EQ(tab.model->sort_column(), col_cost);
  EXPECT_EQ(tab.model->sort_order(), Qt::DescendingOrder);
  // s399 has 1,000,000 + 399 * 10,000 = 4,990,000 tokens, the most of all, so it leads the default
  // order.
  EXPECT_EQ(tab.model->entries()[static_cast<std::size_t>(tab.model->entry_at(tab.model->index(0, 0)))].id,
            QStringLiteral("s399"));

  tab.view->sortByColumn(col_start, Qt::AscendingOrder);
  tab.filter_field->setText(QStringLiteral("ALPHA"));  // any case
  // The 200 even sessions; their 40 subagents are child rows and not part of the top-level count.
  ASSERT_EQ(tab.model->rowCount(), 200);
  const QModelIndex s100 = tab.model->index_of(tab.model->find_id(QStringLiteral("s100")));
  tab.view->expand(s100);
  // Lets the view lay out the expanded row first, as the scroll range read next depends on it.
  QApplication::processEvents();
  tab.view->verticalScrollBar()->setValue(tab.view->verticalScrollBar()->maximum() / 2);
  QApplication::processEvents();
  const int scrolled = tab.view->verticalScrollBar()->value();
  // At zero the later scroll check would also pass for a view that jumps back to the top.
  ASSERT_GT(scrolled, 0);
  // The start time of the topmost visible row. The scroll value alone would not show that the same
  // session is still there.
  const QString top_before = tab.view->indexAt(QPoint(1, 1)).data().toString();

  // A refresh with every figure changed and new sessions at the end.
  tab.set_data(many_sessions(420, 7), PRICES);
  QApplication::processEvents();
  EXPECT_EQ(tab.model->sort_column(), col_start);
  EXPECT_EQ(tab.model->sort_order(), Qt::AscendingOrder);
  EXPECT_EQ(tab.view->header()->sortIndicatorSection(), col_start);
  EXPECT_EQ(tab.filter_field->text(), QStringLiteral("ALPHA"));
  // Half of 420. The new sessions start later than the old ones, so under the ascending sort they
  // land at the end and the rows above keep their positions.
  EXPECT_EQ(tab.model->rowCount(), 210);
  EXPECT_EQ(tab.model->index(0, 0).data().toString(), cell(*tab.model, "s0", col_start));
  // Looked up again by id, because an index taken before the refresh may no longer be valid. s0
  // also has a child but was never expanded, so it shows that a refresh doesn't simply open
  // everything.
  EXPECT_TRUE(tab.view->isExpanded(tab.model->index_of(tab.model->find_id(QStringLiteral("s100")))));
  EXPECT_FALSE(tab.view->isExpanded(tab.model->index_of(tab.model->find_id(QStringLiteral("s0")))));
  EXPECT_EQ(tab.view->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(tab.view->indexAt(QPoint(1, 1)).data().toString(), top_before);

  // Filtered out and back: the row comes back expanded.
  tab.filter_field->setText(QStringLiteral("beta"));
  // The "beta" filter takes s100 out of the model, so its expanded state has to outlive the row
  // itself.
  tab.filter_field->setText(QString());
  EXPECT_TRUE(tab.view->isExpanded(tab.model->index_of(tab.model->find_id(QStringLiteral("s100")))));
}

TEST(SessionTabState, FilterMatchesProjectOrTitleAndKeepsTheParentOfAMatch) {
  std::vector<SessionSpend> sessions = {
      spend("p", 100, SessionKind::session, std::nullopt, "/work/app"),
      spend("c", 50, SessionKind::subagent, "p", "/work/app"),
      spend("q", 70, SessionKind::session, std::nullopt, "/work/app2"),
      spend("r", 60, SessionKind::session, std::nullopt, "/elsewhere/other"),
  };
  // Only the child matches "parser"; p has the title "title of p" and appears solely because its
  // child does.
  sessions[1].title = "Fix the Parser";
  SessionTab tab(nullptr);
  tab.set_data(sessions, PRICES);
  struct Case {
    const char* filter;
    const char* tree;
  };
  // "/work/app" equals the path of p and c, so q in /work/app2 is left out although its path
  // contains the same text. "/WORK/AP" is nobody's whole path, so it matches as a substring and
  // brings q back.
  const Case cases[] = {
      {"", "p(c),q,r"},
      {"parser", "p(c)"},           // title, any case; the parent stays as context
      {"WORK\\APP", "p(c),q"},      // the short name, held by both
      {"/work/app", "p(c)"},        // a whole project path: that project alone
      {"/WORK/AP", "p(c),q"},       // not a whole path: a plain substring
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    tab.filter_field->setText(QString::fromUtf8(c.filter));
    EXPECT_EQ(tree_of(*tab.model), c.tree);
  }
}

TEST(SessionTabState, EverySortColumnOrdersBothWays) {
  std::vector<SessionSpend> sessions = {
      spend("a", 300, SessionKind::session, std::nullopt, "/w/bbb", 300),
      spend("b", 100, SessionKind::fork, std::nullopt, "/w/aaa", 100),
      spend("c", 200, SessionKind::subagent, std::nullopt, "/w/ccc", 200),
  };
  sessions[0].title = "zeta";
  sessions[1].title = "alpha";
  sessions[2].title = "Mu";
  SessionTab tab(nullptr);
  tab.set_data(sessions, PRICES);
  struct Case {
    int column;
    const char* ascending;
  };
  // The titles sort without regard to case: alpha, Mu, zeta. A case-sensitive order would put "Mu"
  // first. The family column orders the rows by their figures although its cells are blank for
  // sessions without children.
  const Case cases[] = {{col_start, "b,c,a"}, {col_project, "b,a,c"}, {col_title, "b,c,a"},
                        {col_tokens, "b,c,a"}, {col_kind, "a,b,c"}, {col_family_tokens, "b,c,a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    tab.view->sortByColumn(c.column, Qt::AscendingOrder);
    EXPECT_EQ(tree_of(*tab.model), c.ascending);
    tab.view->sortByColumn(c.column, Qt::DescendingOrder);
    // Reversing the characters reverses the list only because the ids are single letters. It also
    // needs keys without ties, since tied rows do not swap with the direction.
    std::string reversed(c.ascending);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(tree_of(*tab.model), reversed);
  }
}

// Rows with equal keys keep one order whichever way the column sorts: the
// earlier start first, then the order of the read.
TEST(SessionTabState, EqualKeysGoByStartInEitherDirection) {
  // b and d start together at 100 and keep their read order, followed by c at 200 and a at 300.
  // Merely reversing the ascending rows for the descending sort would give a,c,d,b.
  const std::vector<SessionSpend> sessions = {
      spend("a", 100, SessionKind::session, std::nullopt, "/w/a", 300),
      spend("b", 100, SessionKind::session, std::nullopt, "/w/a", 100),
      spend("c", 100, SessionKind::session, std::nullopt, "/w/a", 200),
      spend("d", 100, SessionKind::session, std::nullopt, "/w/a", 100),
  };
  SessionTab tab(nullptr);
  tab.set_data(sessions, PRICES);
  for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    SCOPED_TRACE(order == Qt::AscendingOrder ? "ascending" : "descending");
    tab.view->sortByColumn(col_tokens, order);
    EXPECT_EQ(tree_of(*tab.model), "b,d,c,a");
  }
}

// A split that counts more cached input than input shows no uncached input,
// not a negative one.
TEST(SessionEntries, UncachedInputIsNeverBelowZero) {
  SessionSpend s = spend("s", 100);
  // With 10 input and 20 cached tokens the difference would be -10. The uncached figure stops at 0
  // while the cached one stays at 20 as recorded.
  s.split = UsageDetail{10, 20, 5};
  SessionTab tab(nullptr);
  tab.set_data({s}, PRICES);
  ASSERT_EQ(tab.model->entries().size(), 1u);
  EXPECT_TRUE(tab.model->entries()[0].has_split);
  EXPECT_EQ(tab.model->entries()[0].uncached, 0);
  EXPECT_EQ(tab.model->entries()[0].cached, 20);
}

using SessionTabAppTest = AppTest;

TEST_F(SessionTabAppTest, TabSitsBetweenTheModelTabAndTheChart) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  QTabWidget* notebook = root_->findChild<QTabWidget*>("notebook");
  // The session tab is brought to the front and the window shown before the accessibility checks,
  // so they run against a view that is on screen.
  notebook->setCurrentWidget(app_->session_tab);
  root_->show();
  QApplication::processEvents();
  ASSERT_EQ(notebook->count(), 6);
  EXPECT_EQ(notebook->tabText(3), QStringLiteral("按模型"));
  EXPECT_EQ(notebook->tabText(4), QStringLiteral("按会话"));
  EXPECT_EQ(notebook->tabText(5), QStringLiteral("费用图表"));
  // 1002 sessions with tokens; the one without is left out as everywhere.
  EXPECT_EQ(app_->session_tab->model->rowCount(), 1002);
  // Row 0 is the costliest session: 5,000,000 tokens at 2.5 per million make 12.50 元. The cell
  // shows the short project name with a backslash, not the full path.
  EXPECT_EQ(app_->session_tab->model->index(0, col_project).data().toString(), QStringLiteral("work\\alpha"));
  EXPECT_EQ(app_->session_tab->model->index(0, col_cost).data().toString(), QStringLiteral("12.50"));
  EXPECT_EQ(app_->session_tab->model->index(0, col_cached).data().toString(), QStringLiteral("3,000,000"));
  EXPECT_EQ(app_->session_tab->model->index(0, col_start).data().toString(), QStringLiteral("2026-01-10 12:00"));
  // The view reads out its cells with their texts.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(app_->session_tab->view);
  // Each interface is checked before it is used, as a null one would crash the test instead of
  // failing it.
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->tableInterface(), nullptr);
  QAccessibleInterface* first = table->tableInterface()->cellAt(0, col_cost);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("12.50"));
}

TEST_F(SessionTabAppTest, ExportWritesTheFilteredRowsInTheShownOrder) {
  std::vector<FakeSession> sessions = standard_sessions();
  sessions[0].cwd = "/work/a,b";  // needs quoting
  write_codex_home(home_.path(), sessions);
  start();
  QTabWidget* notebook = root_->findChild<QTabWidget*>("notebook");
  // The export button writes the tab that is in front, as the proposed file name shows, so the
  // session tab must be selected first.
  notebook->setCurrentWidget(app_->session_tab);
  app_->session_tab->filter_field->setText(QStringLiteral("work"));
  app_->session_tab->filter_field->setText(QStringLiteral("a,b"));
  app_->session_tab->view->sortByColumn(col_tokens, Qt::AscendingOrder);
  const std::filesystem::path target = app_dir_ / "sessions.csv";
  scripted_.save_answers = {QString::fromStdString(target.string())};
  root_->findChild<QPushButton*>("export_button")->click();
  EXPECT_EQ(scripted_.proposed_names.back(), QStringLiteral("按会话.csv"));
  // The file starts with a UTF-8 byte order mark and ends its lines with CRLF. Numbers are written
  // raw, 5000000 and 12.5 rather than 5,000,000 and 12.50, the project is the full path, and the
  // family fields stay empty for a session without children.
  EXPECT_EQ(read_text(target),
            "\xEF\xBB\xBF"
            "开始时间,项目,标题,模型,Token,命中,未命中,输出,费用(元),类型,含子会话 Token,含子会话费用(元),会话ID,父会话ID\r\n"
            "2026-01-10 12:00,\"/work/a,b\",t,gpt-5.5,5000000,3000000,1000000,1000000,12.5,会话,,,a1,\r\n");

  // Sorted and filtered to many rows: the file follows the view's order.
  app_->session_tab->filter_field->setText(QStringLiteral("beta"));
  // The ascending token sort set earlier is still in force, so gamma's small sessions come first,
  // then b1, then a1 with 5,000,000 tokens.
  app_->session_tab->filter_field->setText(QString());
  scripted_.save_answers = {QString::fromStdString(target.string())};
  root_->findChild<QPushButton*>("export_button")->click();
  const std::string text = read_text(target);
  // The commas on both sides make each search match a whole id field, so g0 isn't found inside a
  // longer id.
  const auto b1 = text.find(",b1,"), g0 = text.find(",g0,"), a1 = text.find(",a1,");
  ASSERT_NE(b1, std::string::npos);
  EXPECT_LT(g0, b1);
  EXPECT_LT(b1, a1);
  EXPECT_EQ(app_->status_text(), "已导出:" + QString::fromStdString(target.string()));
}

// Drilling into one project lists its sessions alone: a session in one of
// its subfolders, a project whose path starts like it and the parent of a
// fork that moved into it are left out; the fork stands at the top level.
TEST(SessionModelProject, ShowsOneProjectsSessionsAndNoOthers) {
  const std::vector<SessionSpend> sessions = {
      spend("a1", 100),
      spend("a2", 50, SessionKind::subagent, "a1"),
      spend("sub", 70, SessionKind::session, std::nullopt, "/work/alpha/sub"),
      spend("alpha2", 60, SessionKind::session, std::nullopt, "/work/alpha2"),
      spend("b1", 300, SessionKind::session, std::nullopt, "/work/beta"),
      spend("b1fork", 40, SessionKind::fork, "b1", "/work/alpha"),
  };
  SessionModel model;
  model.set_entries(session_entries(sessions, PRICES));
  // The expected order here is that of the vector, with b1 last although it has the most tokens.
  // These sums are far below a hundredth of a 元: 300 tokens cost 0.00075.
  EXPECT_EQ(tree_of(model), "a1(a2),sub,alpha2,b1(b1fork)");

  // set_project takes the project's key, not a raw path, so the path goes through the same
  // normalizing functions instead of being written out as a literal.
  const QString alpha = QString::fromStdString(project_key(normalize_project(std::string("/work/alpha"))));
  model.set_project(alpha);
  EXPECT_EQ(tree_of(model), "a1(a2),b1fork");
  // A title filter applies within the project.
  model.set_filter("title of b1");
  EXPECT_EQ(tree_of(model), "b1fork");
  // Empty strings lift the filter and the project. The fork then goes back under b1, so the
  // drill-down changed only what was shown and not the lineage.
  model.set_filter({});
  model.set_project({});
  EXPECT_EQ(tree_of(model), "a1(a2),sub,alpha2,b1(b1fork)");
}

TEST_F(SessionTabAppTest, DoubleClickOrEnterOnAProjectOpensItsSessions) {
  std::vector<FakeSession> sessions = standard_sessions();
  // Two projects that a loose match on "/work/alpha" would also catch: one whose path merely
  // begins with it and one in a subfolder.
  sessions.push_back({"a2", "/work/alpha2", "gpt-5.4", 10, 1768046400, std::nullopt});
  sessions.push_back({"a3", "/work/alpha/sub", "gpt-5.4", 20, 1768046400, std::nullopt});
  write_codex_home(home_.path(), sessions);
  start();
  root_->resize(1280, 800);
  root_->show();
  QApplication::processEvents();
  // Kept from before the drill-down, because leaving a project must bring this exact text back.
  const QString totals = app_->status_text();
  WrapTable* projects = table("project");
  SessionTab* tab = app_->session_tab;
  QTabWidget* notebook = root_->findChild<QTabWidget*>("notebook");
  // Row 1 is /work/alpha, the costliest; /work/alpha2 holds its path too.
  WrapCell* cell_widget = projects->cell_at(1, 0);
  ASSERT_NE(cell_widget, nullptr);
  ASSERT_EQ(cell_widget->text(), QStringLiteral("work\\alpha"));

  struct Way {
    const char* name;
    std::function<void()> open;
  };
  // The lambdas look the cell up when they run, so the second way doesn't depend on a widget found
  // earlier.
  const Way ways[] = {
      {"double click", [&] { QTest::mouseDClick(projects->cell_at(1, 0), Qt::LeftButton); }},
      {"Enter on the current row",
       [&] {
         // The first way brought the session tab to the front, so the first tab is selected again
         // and the table given focus. The current cell is in column 2, which shows that the row
         // decides the project and not the cell in the project column.
         notebook->setCurrentIndex(0);
         projects->setFocus();
         projects->set_current(1, 2);
         QTest::keyClick(projects, Qt::Key_Return);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.open();
    EXPECT_EQ(notebook->currentWidget(), tab);
    EXPECT_TRUE(tab->filter_field->text().isEmpty());
    // Only a1 is in /work/alpha itself; a2 and a3 must not appear.
    EXPECT_EQ(tree_of(*tab->model), "a1");
    // isVisible is true only when the parents are visible too, which is why the window is shown at
    // the start of the test.
    EXPECT_TRUE(tab->project_bar->isVisible());
    EXPECT_TRUE(tab->project_label->text().endsWith(QStringLiteral("/work/alpha")));
    EXPECT_EQ(app_->status_text(), QStringLiteral("项目 /work/alpha:1 个会话 / 5,000,000 Token / 约 12.50 元"
                                                  "   |   Esc 或\"显示全部项目\"返回"));

    // The way back: the button, or Esc in the tree.
    if (std::string(way.name) == "double click") {
      tab->back_button->click();
    } else {
      tab->view->setFocus();
      QTest::keyClick(tab->view, Qt::Key_Escape);
    }
    // Both ways back must end in the same state: no project bar, no project in the model, all 1002
    // + 2 = 1004 sessions listed and the totals in the status line again.
    EXPECT_FALSE(tab->project_bar->isVisible());
    EXPECT_EQ(tab->model->project(), QString());
    EXPECT_EQ(tab->model->rowCount(), 1004);
    EXPECT_EQ(app_->status_text(), totals);
  }
}

}  // namespace
}  // namespace brelwick::test
