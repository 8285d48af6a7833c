#include "usage_app.h"

#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeView>
#include <QFrame>
#include <QHBoxLayout>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

#include "client/report_guard.h"
#include "client/data_home.h"
#include "client/rollout_scan.h"
#include "client/session_index.h"
#include "cost_chart.h"
#include "failure_text.h"
#include "flow_layout.h"
#include "formats/file_io.h"
#include "formats/number_format.h"
#include "formats/text_rules.h"
#include "counting/period_glance.h"
#include "heap_arenas.h"
#include "live_watch.h"
#include "price_dialog.h"
#include "qt_text.h"
#include "quota_text.h"
#include "session_tab.h"
#include "tab_export.h"
#include "table_colors.h"
#include "viewer_fonts.h"
#include "viewer_settings.h"
#include "wrap_table.h"

namespace brelwick {

namespace {

// A count short enough for the top bar: millions to two decimals from a
// million on, the whole count below.
std::string format_compact_tokens(std::int64_t tokens) {
  if (tokens < 1'000'000) return format_grouped(tokens);
  return format_two_decimals(static_cast<double>(tokens) / 1'000'000.0) + "M";
}

// A wrapping label that asks for the width of its text on one line, so that
// it wraps only where a line is narrower than that.
class OneLineLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin() + 1, QLabel::sizeHint().height()};
  }
};

}  // namespace

std::filesystem::path data_home(const std::filesystem::path& chosen_home) {
  const char* set = std::getenv("CODEX_HOME");
  if ((set == nullptr || *set == '\0') && !chosen_home.empty()) return chosen_home;
  return find_codex_home();
}

UsageRequest usage_request(const std::filesystem::path& app_dir) { return usage_request(app_dir, {}); }

UsageRequest usage_request(const std::filesystem::path& app_dir, const std::filesystem::path& chosen_home) {
  UsageRequest request;
  try {
    request.codex_home = data_home(chosen_home);
  } catch (...) {
    request.home_failure = std::current_exception();
  }
  request.env = LookupEnvironment::from_process();
  request.app_dir = app_dir;
  return request;
}

UsageSnapshot read_snapshot(const UsageRequest& request) {
  if (request.home_failure) std::rethrow_exception(request.home_failure);
  const DataLocation location = locate_data(request.codex_home, request.env);
  PriceTable prices = load_prices(request.app_dir);
  UsageReadOptions options;
  options.stop = request.stop.get();
  options.cache = request.cache.get();
  UsageSnapshot snapshot{read_usage(location, prices, options), std::move(prices), location.codex_home};
  return snapshot;
}

UsageSnapshot read_snapshot(const std::filesystem::path& app_dir) { return read_snapshot(usage_request(app_dir)); }

std::vector<std::filesystem::path> live_folders(const UsageRead& read, std::size_t count) {
  std::vector<std::filesystem::path> folders;
  if (!read.rollout_paths || read.rollout_paths->size() != read.sessions.size()) return folders;
  std::vector<std::pair<std::int64_t, std::size_t>> latest;
  latest.reserve(read.sessions.size());
  for (std::size_t i = 0; i < read.sessions.size(); ++i) {
    const SessionSpend& session = read.sessions[i];
    std::int64_t last = session.row.created_at.value_or(0);
    for (const SpendShare& share : session.shares) last = std::max(last, share.spent_at);
    latest.emplace_back(last, i);
  }
  const std::size_t kept = std::min(count, latest.size());
  std::partial_sort(latest.begin(), latest.begin() + static_cast<std::ptrdiff_t>(kept), latest.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t k = 0; k < kept; ++k) {
    const auto path = normalize_rollout_path((*read.rollout_paths)[latest[k].second]);
    if (!path) continue;
    std::filesystem::path folder = path->parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  return folders;
}

PreparedSnapshot prepare_snapshot(UsageSnapshot snapshot, const DayRange& range) {
  // Each part of the read is let go as soon as its texts are made, on the
  // worker, and so that the read and its texts are not all held at once.
  // The sessions, the largest part, go first.
  PreparedSnapshot prepared;
  prepared.live_folders = live_folders(snapshot);
  snapshot.rollout_paths.reset();
  prepared.range = range;
  prepared.every_day = snapshot.days;
  narrow_to_range(snapshot, snapshot.prices, range);
  prepared.session_entries = session_entries(snapshot.sessions, snapshot.prices);
  {
    const std::vector<ModelSummary> models = build_model_summary(snapshot.sessions, snapshot.prices);
    prepared.model_rows = model_table_rows(models);
    prepared.model_rows.push_back(model_total_row(models));
    prepared.model_export = model_export_rows(models);
    prepared.model_unpriced.reserve(models.size());
    for (const ModelSummary& m : models) prepared.model_unpriced.push_back(m.priced ? std::string() : m.model);
  }
  std::vector<SessionSpend>().swap(snapshot.sessions);
  prepared.project_rows = project_table_rows(snapshot.summaries);
  std::set<std::string> unpriced;
  prepared.project_unpriced.reserve(snapshot.summaries.size());
  for (const ProjectSummary& s : snapshot.summaries) {
    prepared.project_unpriced.push_back(s.unknown_models);
    unpriced.insert(s.unknown_models.begin(), s.unknown_models.end());
  }
  prepared.unpriced_models.assign(unpriced.begin(), unpriced.end());
  // Every counted session is in one month, so the months name every model.
  std::set<std::string> seen;
  for (const TrendPoint& month : snapshot.months)
    for (const auto& [model, tokens] : month.models) seen.insert(model);
  prepared.seen_models.assign(seen.begin(), seen.end());
  prepared.project_records = project_records(std::move(snapshot.summaries));
  prepared.day_rows = trend_table_rows(snapshot.days);
  prepared.day_rows.push_back(trend_total_row(snapshot.days));
  prepared.day_export = trend_export_rows(snapshot.days);
  prepared.month_rows = trend_table_rows(snapshot.months);
  prepared.month_rows.push_back(trend_total_row(snapshot.months));
  prepared.month_export = trend_export_rows(snapshot.months);
  prepared.snapshot = std::move(snapshot);
  return prepared;
}

// What the worker hands back: a prepared snapshot or the failure's text.
struct UsageApp::ReadOutcome {
  std::optional<PreparedSnapshot> prepared;
  QString failure;
  bool quiet = false;  // the failure goes to the status line alone
};

UsageApp::UsageApp(QWidget* window, std::filesystem::path app_dir, ViewerDialogs dialogs, UsageReader reader)
    : window_(window), app_dir_(std::move(app_dir)), dialogs_(std::move(dialogs)), reader_(std::move(reader)) {
  if (!reader_) reader_ = [](const UsageRequest& request) { return read_snapshot(request); };
  window_->setWindowTitle(QStringLiteral("Brelwick"));
  {
    const auto settings = viewer_settings();
    chosen_home_ = path_from_qstring(settings->value(QStringLiteral("data_home")).toString());
  }

  loading = false;

  build_ui();
  place_window();
  restore_layout();
  range_bar->restore();
  set_notifier(desktop_notifier());
  {
    const auto settings = viewer_settings();
    for (std::size_t i = 0; i < quota_notices.state.size(); ++i) {
      const QString key = QStringLiteral("quota_notices/%1/").arg(i);
      QuotaNoticeState& said = quota_notices.state[i];
      const int level = settings->value(key + QStringLiteral("level"), 0).toInt();
      if (level > 0 && level <= static_cast<int>(QuotaLevel::critical)) said.level = static_cast<QuotaLevel>(level);
      if (settings->contains(key + QStringLiteral("resets_at")))
        said.resets_at = settings->value(key + QStringLiteral("resets_at")).toLongLong();
    }
  }
  // Another span of days reads again, and is remembered.
  QObject::connect(range_bar, &RangeBar::changed, this, [this] {
    range_bar->save();
    refresh();
  });
  add_shortcuts();
  window_->installEventFilter(this);

  timer_.setSingleShot(true);
  timer_.setInterval(REFRESH_INTERVAL_MS);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { auto_refresh(); });
  live_ = new LiveWatch(this);
  QObject::connect(live_, &LiveWatch::changed, this, [this] { live_refresh(); });

  // The first read starts now and the window shows "读取中..." until it
  // ends; the timer is armed when it has.
  refresh();
  tick_waiting_ = true;
}

UsageApp::~UsageApp() {
  timer_.stop();
  save_layout();
  // An open price dialog is a child of the window and deletes itself when
  // closed, but it calls back into this object after a save, and the window
  // can outlive this object. So an open one is deleted here, always this way;
  // QPointer makes that a no-op once the dialog has closed.
  delete price_dialog_.data();
  // The worker holds nothing of the window's; its result, posted to this
  // object, is discarded with the object's other pending events.
  stop_->store(true);
  stop_->notify_all();
  if (worker_.joinable()) worker_.join();
  finish_release();
}

void UsageApp::build_ui() {
  auto* outer = new QVBoxLayout(window_);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* top = new QFrame(window_);
  top->setObjectName(QStringLiteral("top_bar"));
  // The title, the buttons, the span of days, today's, this week's and this
  // month's spend, the quota and the note, side by side as far as the
  // window's width goes, on further lines after that: nothing is cut or
  // overlaps in a narrow window or at a large scale.
  auto* bar = new FlowLayout(top, 16, 6);
  bar->setContentsMargins(10, 8, 10, 6);

  auto* heading = new QLabel(QStringLiteral("Brelwick"), top);
  heading->setObjectName(QStringLiteral("heading"));
  heading->setFont(viewer_font(14, true));
  bar->addWidget(heading);

  auto* buttons = new QWidget(top);
  buttons->setObjectName(QStringLiteral("buttons"));
  auto* buttons_row = new QHBoxLayout(buttons);
  buttons_row->setContentsMargins(0, 0, 0, 0);
  // 4 pixels on each side of every button.
  buttons_row->setSpacing(4 + 4);
  auto* refresh_button = new QPushButton(QStringLiteral("刷新"), buttons);
  refresh_button->setObjectName(QStringLiteral("refresh_button"));
  auto* export_button = new QPushButton(QStringLiteral("导出当前页 CSV"), buttons);
  export_button->setObjectName(QStringLiteral("export_button"));
  auto* price_button = new QPushButton(QStringLiteral("价格设置"), buttons);
  price_button->setObjectName(QStringLiteral("price_button"));
  auto* home_button = new QPushButton(QStringLiteral("数据目录…"), buttons);
  home_button->setObjectName(QStringLiteral("data_home_button"));
  home_button->setToolTip(QStringLiteral("选择 Codex 的数据目录(设置了 CODEX_HOME 时以它为准)"));
  buttons_row->addWidget(refresh_button);
  buttons_row->addWidget(export_button);
  buttons_row->addWidget(price_button);
  buttons_row->addWidget(home_button);
  bar->addWidget(buttons);

  range_bar = new RangeBar(top);
  bar->addWidget(range_bar);

  glance_box = new QWidget(top);
  glance_box->setObjectName(QStringLiteral("glance_box"));
  // The three figures go onto lines of their own where one line is too
  // narrow for them.
  auto* glance_row = new FlowLayout(glance_box, 18, 2);
  glance_row->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    auto* label = new QLabel(glance_box);
    label->setObjectName(QStringLiteral("glance_%1").arg(i));
    label->setTextFormat(Qt::PlainText);
    glance_row->addWidget(label);
    glance_labels[i] = label;
  }
  glance_box->hide();
  bar->addWidget(glance_box);

  // Two rows, one above the other.
  quota_box = new QWidget(top);
  quota_box->setObjectName(QStringLiteral("quota_box"));
  auto* quota_rows = new QVBoxLayout(quota_box);
  quota_rows->setContentsMargins(0, 0, 0, 0);
  quota_rows->setSpacing(1);
  for (int i = 0; i < 2; ++i) {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    auto* meter = new QProgressBar(quota_box);
    meter->setObjectName(QStringLiteral("quota_bar_%1").arg(i));
    meter->setRange(0, 1000);
    meter->setTextVisible(false);
    meter->setFixedSize(56, 8);
    auto* label = new QLabel(quota_box);
    label->setObjectName(QStringLiteral("quota_text_%1").arg(i));
    label->setTextFormat(Qt::PlainText);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    row->addWidget(meter, 0, Qt::AlignVCenter);
    row->addWidget(label, 1);
    quota_rows->addLayout(row);
    quota_bars[i] = meter;
    quota_labels[i] = label;
  }
  quota_box->hide();
  bar->addWidget(quota_box);

  auto* note = new OneLineLabel(
      QStringLiteral("每 60 秒自动刷新 · 费用为估算,可点\"价格设置\"对准真实账单"), top);
  note->setObjectName(QStringLiteral("note"));
  note->setToolTip(note->text());
  // Where even a line of its own is too narrow, the note wraps.
  note->setWordWrap(true);
  note->setMinimumWidth(note->fontMetrics().horizontalAdvance(QStringLiteral("每 60 秒自动刷新 · ")));
  note_ = note;
  bar->addWidget(note);
  outer->addWidget(top);

  QObject::connect(refresh_button, &QPushButton::clicked, this, [this] { refresh(); });
  QObject::connect(export_button, &QPushButton::clicked, this, [this] { export_csv(); });
  QObject::connect(price_button, &QPushButton::clicked, this,
                   [this] { open_price_settings(); });
  QObject::connect(home_button, &QPushButton::clicked, this, [this] { choose_data_home(); });

  // The tabs, or in their place the empty state until a read succeeds.
  stack_ = new QStackedWidget(window_);
  stack_->setObjectName(QStringLiteral("pages"));
  outer->addWidget(stack_, 1);
  // In a window too low for everything, the tabs give up their height
  // first (they scroll); the top bar's lines keep theirs.
  stack_->setMinimumHeight(1);

  auto* tabs_box = new QWidget(stack_);
  tabs_page_ = tabs_box;
  auto* tabs_layout = new QVBoxLayout(tabs_box);
  tabs_layout->setContentsMargins(10, 4, 10, 0);
  tabs_ = new QTabWidget(tabs_box);
  tabs_->setObjectName(QStringLiteral("notebook"));
  tabs_layout->addWidget(tabs_);
  stack_->addWidget(tabs_box);

  empty_page_ = new QWidget(stack_);
  empty_page_->setObjectName(QStringLiteral("empty_page"));
  auto* empty_layout = new QVBoxLayout(empty_page_);
  empty_layout->setContentsMargins(24, 24, 24, 24);
  empty_layout->addStretch(1);
  auto* empty_heading = new QLabel(QStringLiteral("还没有可显示的用量"), empty_page_);
  empty_heading->setFont(viewer_font(12, true));
  empty_heading->setAlignment(Qt::AlignCenter);
  empty_layout->addWidget(empty_heading);
  empty_text_ = new QLabel(empty_page_);
  empty_text_->setObjectName(QStringLiteral("empty_text"));
  empty_text_->setTextFormat(Qt::PlainText);
  empty_text_->setWordWrap(true);
  empty_text_->setAlignment(Qt::AlignCenter);
  empty_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  empty_layout->addWidget(empty_text_);
  auto* empty_button = new QPushButton(QStringLiteral("数据目录…"), empty_page_);
  empty_button->setObjectName(QStringLiteral("empty_data_home_button"));
  auto* button_row = new QHBoxLayout();
  button_row->addStretch(1);
  button_row->addWidget(empty_button);
  button_row->addStretch(1);
  empty_layout->addLayout(button_row);
  empty_layout->addStretch(2);
  stack_->addWidget(empty_page_);
  QObject::connect(empty_button, &QPushButton::clicked, this, [this] { choose_data_home(); });

  add_tab(TabKey::project, QStringLiteral("按项目"),
           {QStringLiteral("项目"), QStringLiteral("会话"), QStringLiteral("Token"),
            QStringLiteral("命中"), QStringLiteral("未命中"), QStringLiteral("输出"),
            QStringLiteral("费用(元)"), QStringLiteral("模型明细")},
           {260, 60, 120, 120, 120, 100, 110, 480}, {1, 2, 3, 4, 5, 6});
  add_tab(TabKey::day, QStringLiteral("按天趋势"),
           {QStringLiteral("日期"), QStringLiteral("会话"), QStringLiteral("Token"),
            QStringLiteral("估算费用(元)")},
           {120, 70, 150, 130}, {1, 2, 3});
  add_tab(TabKey::month, QStringLiteral("按月趋势"),
           {QStringLiteral("月份"), QStringLiteral("会话"), QStringLiteral("Token"),
            QStringLiteral("估算费用(元)")},
           {120, 70, 150, 130}, {1, 2, 3});
  add_tab(TabKey::model, QStringLiteral("按模型"),
           {QStringLiteral("模型"), QStringLiteral("会话"), QStringLiteral("Token"), QStringLiteral("命中"),
            QStringLiteral("未命中"), QStringLiteral("输出"), QStringLiteral("命中率"),
            QStringLiteral("费用(元)"), QStringLiteral("占比"), QStringLiteral("计价")},
           {170, 56, 104, 104, 100, 90, 66, 84, 62, 86}, {1, 2, 3, 4, 5, 6, 7, 8});
  add_session_tab();
  add_chart_tab();
  tabs_->setCurrentIndex(0);
  // The project tab's paths and details take the room a wide window has;
  // the trend tabs spread their four columns. Rows sort by a click on a
  // heading; the day tab lists the newest day first, and the totals row of
  // the trend tabs stays last.
  WrapTable* projects = tables.at(TabKey::project);
  projects->set_stretch_columns({0, 7});
  projects->set_item_columns({7});
  projects->set_sortable(true);
  for (TabKey key : {TabKey::day, TabKey::month}) {
    WrapTable* table = tables.at(key);
    table->set_stretch_columns({0, 1, 2, 3});
    table->set_sortable(true);
    table->set_pinned_rows(1);
  }
  tables.at(TabKey::day)->sort_by(0, Qt::DescendingOrder);
  // The model tab keeps its totals row last too; it starts by cost, as
  // the core gives it. Only the names take what room there is: its counts
  // keep widths that fit them whole.
  WrapTable* models = tables.at(TabKey::model);
  models->set_stretch_columns({0});
  models->set_sortable(true);
  models->set_pinned_rows(1);

  status_label_ = new QLabel(QStringLiteral("读取中..."), window_);
  status_label_->setObjectName(QStringLiteral("status_line"));
  status_label_->setTextFormat(Qt::PlainText);
  status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_label_->setContentsMargins(10, 6, 10, 6);
  // A long data source path wraps instead of widening the window.
  status_label_->setWordWrap(true);
  status_label_->setMinimumWidth(1);
  unpriced_button_ = new QPushButton(window_);
  unpriced_button_->setObjectName(QStringLiteral("unpriced_button"));
  unpriced_button_->setFlat(true);
  unpriced_button_->hide();
  QObject::connect(unpriced_button_, &QPushButton::clicked, this, [this] {
    if (!unpriced_models_.empty()) open_price_settings_at(unpriced_models_.front());
  });
  auto* status_row = new QHBoxLayout();
  status_row->setContentsMargins(0, 0, 10, 0);
  status_row->addWidget(status_label_, 1);
  status_row->addWidget(unpriced_button_);
  outer->addLayout(status_row);

  // A project row's menu leads to the price of each of its unpriced models.
  tables.at(TabKey::project)->menu_extension = [this](QMenu* menu, int row) {
    const auto at = static_cast<std::size_t>(row - 1);
    if (row < 1 || at >= project_unpriced_.size()) return;
    for (const std::string& model : project_unpriced_[at]) {
      QAction* action = menu->addAction(QStringLiteral("设置 ") + qtext(model) + QStringLiteral(" 的价格..."));
      action->setObjectName(QStringLiteral("price_model_action"));
      const std::string name = model;
      QObject::connect(action, &QAction::triggered, this, [this, name] { open_price_settings_at(name); });
    }
  };
  // So does a model row of a model without a price.
  tables.at(TabKey::model)->menu_extension = [this](QMenu* menu, int row) {
    const auto at = static_cast<std::size_t>(row - 1);
    if (row < 1 || at >= model_unpriced_.size() || model_unpriced_[at].empty()) return;
    const std::string name = model_unpriced_[at];
    QAction* action = menu->addAction(QStringLiteral("设置 ") + qtext(name) + QStringLiteral(" 的价格..."));
    action->setObjectName(QStringLiteral("price_model_action"));
    QObject::connect(action, &QAction::triggered, this, [this, name] { open_price_settings_at(name); });
  };
  recolor();
}

void UsageApp::recolor() {
  note_->setStyleSheet(QStringLiteral("color: %1;").arg(table_colors(window_->palette()).muted_text.name()));
  // The warning red of the unpriced models' button, lighter on a dark
  // window so that it stays readable.
  const bool dark = window_->palette().color(QPalette::Window).lightness() < 128;
  unpriced_button_->setStyleSheet(dark ? QStringLiteral("color: #ff8a80;") : QStringLiteral("color: #b00000;"));
}

bool UsageApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::PaletteChange) recolor();
  return QObject::eventFilter(watched, event);
}

void UsageApp::place_window() {
  QScreen* screen = window_->screen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  // At most 90 % of the available area, so that a window manager's frame
  // and the panels still fit around it.
  const QSize room(available.width() * 9 / 10, available.height() * 9 / 10);
  const QSize size = QSize(1180, 660).boundedTo(room);
  window_->setMinimumSize(QSize(480, 320).boundedTo(size));
  window_->resize(size);
  window_->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void UsageApp::restore_layout() {
  const auto settings = viewer_settings();
  const QByteArray geometry = settings->value(QStringLiteral("window/geometry")).toByteArray();
  if (!geometry.isEmpty()) {
    window_->restoreGeometry(geometry);
    // A window saved on a larger screen is brought back within this one.
    if (QScreen* screen = window_->screen()) {
      const QRect available = screen->availableGeometry();
      const QSize size = window_->size().boundedTo(available.size() * 9 / 10);
      if (size != window_->size()) window_->resize(size);
      QRect frame = window_->frameGeometry();
      if (!available.contains(frame)) {
        const int x = std::clamp(frame.x(), available.left(), std::max(available.left(), available.right() + 1 - frame.width()));
        const int y = std::clamp(frame.y(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height()));
        window_->move(x, y);
      }
    }
  }
  // The tab is remembered by its page's name, so that a tab added between
  // others does not shift it; a layout saved before that kept its index
  // among the five tabs there were then.
  const QString page = settings->value(QStringLiteral("window/page")).toString();
  if (QWidget* named = page.isEmpty() ? nullptr : tabs_->findChild<QWidget*>(page);
      named != nullptr && tabs_->indexOf(named) >= 0) {
    tabs_->setCurrentWidget(named);
  } else if (settings->contains(QStringLiteral("window/tab"))) {
    static const char* const OLD_PAGES[] = {"tab_project", "tab_day", "tab_month", "tab_session", "tab_chart"};
    const int tab = settings->value(QStringLiteral("window/tab"), 0).toInt();
    if (tab >= 0 && tab < static_cast<int>(std::size(OLD_PAGES))) {
      if (QWidget* old = tabs_->findChild<QWidget*>(QLatin1String(OLD_PAGES[tab])); old != nullptr)
        tabs_->setCurrentWidget(old);
    }
  }
  for (TabKey key : TAB_KEYS) {
    const QString name = QStringLiteral("tables/") + qtext(tab_key_name(key));
    if (!settings->contains(name + QStringLiteral("/sort_column"))) continue;
    const int column = settings->value(name + QStringLiteral("/sort_column")).toInt();
    const bool descending = settings->value(name + QStringLiteral("/sort_descending")).toBool();
    tables.at(key)->sort_by(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
  const QByteArray header = settings->value(QStringLiteral("tables/session/header")).toByteArray();
  if (!header.isEmpty()) session_tab->view->header()->restoreState(header);
}

void UsageApp::save_layout() const {
  const auto settings = viewer_settings();
  settings->setValue(QStringLiteral("window/geometry"), window_->saveGeometry());
  if (QWidget* page = tabs_->currentWidget()) settings->setValue(QStringLiteral("window/page"), page->objectName());
  settings->remove(QStringLiteral("window/tab"));
  for (TabKey key : TAB_KEYS) {
    const QString name = QStringLiteral("tables/") + qtext(tab_key_name(key));
    const WrapTable* table = tables.at(key);
    settings->setValue(name + QStringLiteral("/sort_column"), table->sort_column());
    settings->setValue(name + QStringLiteral("/sort_descending"), table->sort_order() == Qt::DescendingOrder);
  }
  settings->setValue(QStringLiteral("tables/session/header"), session_tab->view->header()->saveState());
  if (!chosen_home_.empty()) settings->setValue(QStringLiteral("data_home"), qstring_from_path(chosen_home_));
}

void UsageApp::show_tab(int index) {
  if (index < 0 || index >= tabs_->count()) return;
  tabs_->setCurrentIndex(index);
  // The keyboard goes to the tab's table, so that the arrows move in it.
  QWidget* page = tabs_->widget(index);
  if (page == session_tab)
    session_tab->view->setFocus(Qt::ShortcutFocusReason);
  else if (auto* table = page->findChild<WrapTable*>())
    table->setFocus(Qt::ShortcutFocusReason);
}

void UsageApp::add_shortcuts() {
  // Window-wide: they work wherever the focus is in the window.
  const auto add = [this](const QKeySequence& keys, std::function<void()> run) {
    auto* shortcut = new QShortcut(keys, window_);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(run));
  };
  // Ctrl+1 to Ctrl+6, one for each tab.
  for (int i = 0; i < tabs_->count(); ++i)
    add(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)), [this, i] { show_tab(i); });
  const auto next = [this](int step) {
    const int count = tabs_->count();
    show_tab(((tabs_->currentIndex() + step) % count + count) % count);
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_Tab), [next] { next(1); });
  add(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [next] { next(1); });
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [next] { next(-1); });
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), [next] { next(-1); });
  add(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [next] { next(-1); });
  add(QKeySequence(Qt::Key_F5), [this] { refresh(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { refresh(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_E), [this] { export_csv(); });
}

void UsageApp::choose_data_home() {
  QString start = qstring_from_path(chosen_home_);
  if (start.isEmpty()) {
    try {
      start = qstring_from_path(data_home({}));
    } catch (const std::exception&) {
    }
  }
  const QString chosen = dialogs_.ask_directory(window_, QStringLiteral("选择 Codex 数据目录"), start);
  if (chosen.isEmpty()) return;
  chosen_home_ = path_from_qstring(chosen);
  viewer_settings()->setValue(QStringLiteral("data_home"), chosen);
  refresh();
}

void UsageApp::add_tab(TabKey key, const QString& label,
                        std::vector<QString> headings, std::vector<int> widths,
                        std::set<int> numeric_cols) {
  auto* page = new QFrame(tabs_);
  page->setObjectName(QStringLiteral("tab_") + qtext(tab_key_name(key)));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* table = new WrapTable(page, std::move(headings), std::move(widths), std::move(numeric_cols));
  table->setObjectName(QStringLiteral("table_") + qtext(tab_key_name(key)));
  layout->addWidget(table);
  tabs_->addTab(page, label);
  tables[key] = table;
  // Assistive technology names the table after its tab.
  table->setAccessibleName(label);
}

void UsageApp::add_session_tab() {
  session_tab = new SessionTab(tabs_);
  session_tab->setObjectName(QStringLiteral("tab_session"));
  tabs_->addTab(session_tab, QStringLiteral("按会话"));
  // A double click on a project, or Enter on it, opens its sessions.
  connect(tables.at(TabKey::project), &WrapTable::activated, this, [this](int row) {
    const auto at = static_cast<std::size_t>(row - 1);
    if (row < 1 || at >= project_records_.size()) return;
    const std::string& project = project_records_[at].project;
    session_tab->show_project(qtext(project_key(project)), QDir::toNativeSeparators(qtext(project)));
    show_tab(tabs_->indexOf(session_tab));
  });
  session_tab->on_project_changed = [this] { update_status(); };
}

void UsageApp::add_chart_tab() {
  auto* page = new QFrame(tabs_);
  page->setObjectName(QStringLiteral("tab_chart"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  chart = new CostChart(page);
  layout->addWidget(chart);
  tabs_->addTab(page, QStringLiteral("费用图表"));
}

void UsageApp::refresh() {
  // A refresh during the error box's nested event loop would stack a second
  // box on the first; the user has just been told, and the next one retries.
  if (error_open_) return;
  if (reading_) {
    again_ = true;
    return;
  }
  start_read();
}

void UsageApp::start_read() {
  // The previous read has finished (its result was delivered); only the
  // thread object is left to collect.
  if (worker_.joinable()) worker_.join();
  reading_ = true;
  loading = true;
  again_ = false;
  ++reads_started_;
  UsageRequest request = usage_request(app_dir_, chosen_home_);
  request.stop = stop_;
  request.cache = log_cache_;
  const DayRange range = day_range();
  worker_ = std::thread([this, request = std::move(request), reader = reader_, released = released_, range] {
    // A refresh asked for right after one was shown would otherwise read
    // while the tables it replaced are still being freed, holding three
    // results' worth of memory at once; freeing takes a fraction of the read.
    if (released.valid()) released.wait();
    auto outcome = std::make_shared<ReadOutcome>();
    try {
      outcome->prepared = prepare_snapshot(reader(request), range);
      // What the read held while it ran is free by now; its pages go back to
      // the system before the result is shown beside the one it replaces.
      return_free_heap_pages();
    } catch (const std::exception& e) {
      outcome->failure = QString::fromUtf8(failure_text(e));
      // The client is still creating its index: said in the status line
      // only, and the next refresh reads again.
      if (const auto* database = dynamic_cast<const DatabaseError*>(&e))
        outcome->quiet = database->kind() == DatabaseError::Kind::being_created;
    } catch (...) {
      outcome->failure = QStringLiteral("未知错误");
    }
    // Runs on the event thread; dropped if this object is gone by then.
    QMetaObject::invokeMethod(this, [this, outcome] { finish_read(outcome); }, Qt::QueuedConnection);
  });
}

void UsageApp::finish_read(const std::shared_ptr<ReadOutcome>& outcome) {
  reading_ = false;
  if (again_) {
    // A refresh was asked after this read began: its result, success or
    // failure, may already be out of date. The newer read replaces it.
    start_read();
    return;
  }
  if (!outcome->prepared) {
    if (snapshots_shown_ > 0) {
      // The tables keep what the last good read showed; the status line
      // says they are not current.
      status_label_->setText(QStringLiteral("刷新失败,仍显示上次读取的数据:") + outcome->failure);
    } else {
      status_label_->setText(QStringLiteral("读取失败:") + outcome->failure);
      empty_text_->setText(outcome->failure +
                           QStringLiteral("\n\n可以设置环境变量 CODEX_HOME,或点\"数据目录…\"选择 Codex 的数据目录"
                                          "(其中有 state_5.sqlite 的文件夹)。每 60 秒会自动再试。"));
      stack_->setCurrentWidget(empty_page_);
    }
    // A new index the client is still creating: said in the status line
    // alone, and read again at the next tick.
    if (outcome->quiet) {
      loading = false;
      end_cycle();
      return;
    }
    // A failure is reported in a box once; the same failure again, a
    // minute later, only in the status line.
    if (outcome->failure != reported_failure_) {
      reported_failure_ = outcome->failure;
      // `loading` stays set while the box is open, so that a timer tick in
      // its nested event loop does not read again and stack a second box.
      error_open_ = true;
      dialogs_.show_error(window_, QStringLiteral("读取失败"), outcome->failure);
      error_open_ = false;
    }
    loading = false;
    end_cycle();
    return;
  }
  reported_failure_.clear();
  stack_->setCurrentWidget(tabs_page_);
  loading = false;
  live_->watch(outcome->prepared->snapshot.database, outcome->prepared->live_folders);
  shown_home_ = outcome->prepared->snapshot.codex_home;
  shown_index_ = outcome->prepared->snapshot.database;
  show_snapshot(std::move(*outcome->prepared));
  outcome->prepared.reset();
  end_cycle();
  if (live_after_) {
    live_after_ = false;
    live_refresh();
  }
}

void UsageApp::live_refresh() {
  if (error_open_) return;
  if (reading_) {
    live_after_ = true;
    return;
  }
  start_read();
}

void UsageApp::end_cycle() {
  if (tick_waiting_) {
    tick_waiting_ = false;
    timer_.start();
  }
  emit idle();
}

void UsageApp::show_snapshot(const UsageSnapshot& snapshot) { show_snapshot(prepare_snapshot(snapshot, day_range())); }

DayRange UsageApp::day_range() const {
  try {
    const auto now = std::chrono::floor<std::chrono::seconds>(clock());
    return range_bar->range(local_date(now.time_since_epoch().count()));
  } catch (const LocalDateError&) {
    // A clock no calendar can show: every day.
    return {};
  }
}

void UsageApp::set_notifier(std::unique_ptr<Notifier> notifier) {
  notifier_ = std::move(notifier);
  quota_notices.set_notifier(notifier_.get());
}

void UsageApp::show_snapshot(PreparedSnapshot prepared) {
  ++snapshots_shown_;
  const UsageSnapshot& snapshot = prepared.snapshot;
  // What the tabs showed before is collected and freed off this thread.
  std::vector<std::shared_ptr<const void>> previous;
  auto keep = [&](auto& held, auto replacement) {
    using Held = std::remove_reference_t<decltype(held)>;
    previous.push_back(std::make_shared<Held>(std::exchange(held, std::move(replacement))));
  };
  previous.push_back(tables.at(TabKey::project)->set_data(std::move(prepared.project_rows)));
  keep(project_records_, std::move(prepared.project_records));
  previous.push_back(tables.at(TabKey::day)->set_data(std::move(prepared.day_rows)));
  keep(trend_data_[TabKey::day], std::move(prepared.day_export));
  previous.push_back(tables.at(TabKey::month)->set_data(std::move(prepared.month_rows)));
  keep(trend_data_[TabKey::month], std::move(prepared.month_export));
  previous.push_back(tables.at(TabKey::model)->set_data(std::move(prepared.model_rows)));
  keep(trend_data_[TabKey::model], std::move(prepared.model_export));
  keep(model_unpriced_, std::move(prepared.model_unpriced));
  previous.push_back(session_tab->set_entries(std::move(prepared.session_entries)));
  keep(project_unpriced_, std::move(prepared.project_unpriced));
  seen_models_ = std::move(prepared.seen_models);
  unpriced_models_ = std::move(prepared.unpriced_models);
  chart->set_data(snapshot.days, snapshot.months, snapshot.prices);
  release(std::move(previous));

  const UsageTotals& totals = snapshot.totals;
  // A span of days is named after the word, as "合计(2026-12-08 至今):".
  const QString span = range_text(prepared.range);
  totals_text_ =
      (span.isEmpty() ? QStringLiteral("合计:") : QStringLiteral("合计(") + span + QStringLiteral("):")) +
      QStringLiteral("%1 个会话 / %2 Token / 约 %3 元   |   数据源:%4   |   每 60 秒自动刷新")
          .arg(QString::number(totals.sessions), qtext(format_grouped(totals.tokens)),
               qtext(format_two_decimals(totals.cost)),
               QDir::toNativeSeparators(qstring_from_path(snapshot.database)));
  // Models without a price cost 0 in every total above; the line says so.
  if (!unpriced_models_.empty())
    totals_text_ += QStringLiteral("   |   [!] 未计价模型:") + qtext(join(unpriced_models_, ", "));
  unpriced_button_->setText(QStringLiteral("设置价格..."));
  unpriced_button_->setVisible(!unpriced_models_.empty());
  update_status();
  const auto now = std::chrono::floor<std::chrono::seconds>(clock());
  show_glance(prepared.every_day, now);
  show_quota(snapshot.quota, now);
}

void UsageApp::show_glance(const std::vector<TrendPoint>& days, std::chrono::sys_seconds now) {
  GlanceFigures figures;
  try {
    figures = glance_figures(days, glance_days(now.time_since_epoch().count()));
  } catch (const LocalDateError&) {
    glance_box->hide();
    return;
  }
  const QString names[3] = {QStringLiteral("今天"), QStringLiteral("本周"), QStringLiteral("本月")};
  const UsageTotals* totals[3] = {&figures.today, &figures.week, &figures.month};
  for (int i = 0; i < 3; ++i) {
    const UsageTotals& t = *totals[i];
    const QString cost = qtext(format_two_decimals(t.cost));
    glance_labels[i]->setText(QStringLiteral("%1 %2 Token · 约 %3 元")
                                  .arg(names[i], qtext(format_compact_tokens(t.tokens)), cost));
    // The whole count for those who hear it rather than read it.
    const QString spoken = QStringLiteral("%1:%2 Token,约 %3 元")
                               .arg(names[i], qtext(format_grouped(t.tokens)), cost);
    glance_labels[i]->setAccessibleName(spoken);
    glance_labels[i]->setToolTip(spoken);
  }
  glance = figures;
  glance_box->show();
}

void UsageApp::update_status() {
  if (session_tab->model->project().isEmpty()) {
    if (!totals_text_.isEmpty()) status_label_->setText(totals_text_);
    return;
  }
  const SessionTab::Subtotal shown = session_tab->shown_subtotal();
  status_label_->setText(QStringLiteral("项目 %1:%2 个会话 / %3 Token / 约 %4 元   |   Esc 或\"显示全部项目\"返回")
                             .arg(session_tab->project_label->toolTip(), QString::number(shown.sessions),
                                  qtext(format_grouped(shown.tokens)), qtext(format_two_decimals(shown.cost))));
}

void UsageApp::finish_release() {
  if (releaser_.joinable()) releaser_.join();
}

void UsageApp::release(std::vector<std::shared_ptr<const void>> previous) {
  finish_release();
  std::promise<void> done;
  released_ = done.get_future().share();
  releaser_ = std::thread([previous = std::move(previous), done = std::move(done)]() mutable {
    previous.clear();
    // The next read's texts are made while these tables are still shown.
    return_free_heap_pages();
    done.set_value();
  });
}

void UsageApp::show_quota(const std::optional<QuotaSnapshot>& quota, std::chrono::sys_seconds now) {
  if (!quota) {
    quota_box->hide();
    return;
  }
  const std::optional<QuotaWindow>* windows[2] = {&quota->primary, &quota->secondary};
  for (int i = 0; i < 2; ++i) {
    QProgressBar* meter = quota_bars[i];
    QLabel* label = quota_labels[i];
    if (!*windows[i]) {
      meter->hide();
      label->hide();
      continue;
    }
    const QuotaWindow& window = **windows[i];
    const QString text = qtext(quota_window_status(window, *quota, now));
    meter->setValue(static_cast<int>(std::lround(quota_bar_percent(window, now) * 10)));
    // The level in colour too; the palette is the window's, so a change of
    // light and dark is followed at the next refresh.
    const QuotaLevel level = quota_level(window, now);
    QPalette colours = window_->palette();
    colours.setColor(QPalette::Highlight, quota_level_color(level, colours));
    meter->setPalette(colours);
    meter->setProperty("quota_level", static_cast<int>(level));
    label->setText(text);
    // Assistive technology reads the same text off the bar and the label.
    meter->setAccessibleName(text);
    label->setAccessibleName(text);
    label->setToolTip(text);
    meter->show();
    label->show();
  }
  quota_box->show();
  // A window that has reached 80 % or 95 % since the last look is said on
  // the desktop; what was said is remembered between starts.
  if (quota_notices.see(quota, now)) {
    const auto settings = viewer_settings();
    for (std::size_t i = 0; i < quota_notices.state.size(); ++i) {
      const QString key = QStringLiteral("quota_notices/%1/").arg(i);
      const QuotaNoticeState& said = quota_notices.state[i];
      settings->setValue(key + QStringLiteral("level"), static_cast<int>(said.level));
      if (said.resets_at)
        settings->setValue(key + QStringLiteral("resets_at"), static_cast<qlonglong>(*said.resets_at));
      else
        settings->remove(key + QStringLiteral("resets_at"));
    }
  }
}

void UsageApp::auto_refresh() {
  refresh();
  // Armed only after the refresh has ended, failed ones included, so
  // exactly one tick is ever pending; at once when nothing was read.
  if (reading_)
    tick_waiting_ = true;
  else
    timer_.start();
}

QString UsageApp::status_text() const { return status_label_->text(); }

std::vector<CsvRecord> UsageApp::export_rows(TabKey key) const {
  if (key == TabKey::project) return project_export_rows(project_records_);
  const auto found = trend_data_.find(key);
  return found == trend_data_.end() ? std::vector<CsvRecord>{} : found->second;
}

ProtectedPlaces UsageApp::export_guard() const {
  // Before any read was shown, the place the next read would look.
  if (shown_index_.empty()) return protected_places(data_home(chosen_home_), app_dir_);
  IndexLocation index;
  index.path = shown_index_;
  index.found = true;
  return protected_places(shown_home_, index, app_dir_);
}

void UsageApp::export_csv() {
  const int index = tabs_->currentIndex();
  if (index >= 0 && tabs_->widget(index) == session_tab) {
    export_sessions();
    return;
  }
  const bool chart_tab = index >= 0 && tabs_->widget(index) == chart->parentWidget();
  if (!chart_tab && (index < 0 || index >= static_cast<int>(std::size(TAB_KEYS)))) return;
  // The tab is fixed before the dialog opens; the rows are read after it
  // closes, so a refresh during the dialog is what gets written.
  const TabKey key = chart_tab ? TabKey::project : TAB_KEYS[static_cast<std::size_t>(index)];
  const QString path =
      dialogs_.ask_save_path(window_, chart_tab ? CHART_FILE_NAME : export_file_name(key));
  if (path.isEmpty()) return;
  try {
    // An export never replaces the client's files or the price file.
    refuse_protected_target(path_from_qstring(path), export_guard());
    if (chart_tab)
      write_chart_csv(path_from_qstring(path), chart->view(), chart->export_rows());
    else
      write_tab_csv(path_from_qstring(path), key, export_rows(key));
  } catch (const std::exception& e) {
    dialogs_.show_error(window_, QStringLiteral("导出失败"), QString::fromUtf8(failure_text(e)));
    return;
  }
  status_label_->setText(QStringLiteral("已导出:") + path);
}

void UsageApp::export_sessions() {
  const QString path = dialogs_.ask_save_path(window_, session_file_name());
  if (path.isEmpty()) return;
  try {
    refuse_protected_target(path_from_qstring(path), export_guard());
    std::vector<CsvRecord> records = session_tab->export_rows();
    records.insert(records.begin(), session_export_header());
    write_file(path_from_qstring(path), csv_text(records));
  } catch (const std::exception& e) {
    dialogs_.show_error(window_, QStringLiteral("导出失败"), QString::fromUtf8(failure_text(e)));
    return;
  }
  status_label_->setText(QStringLiteral("已导出:") + path);
}

void UsageApp::open_price_settings() { open_price_settings_at({}); }

void UsageApp::open_price_settings_at(const std::string& model) {
  auto* dialog = new PriceDialog(window_, app_dir_, [this] { refresh(); }, dialogs_, seen_models_, model);
  price_dialog_ = dialog;
  dialog->show();
}

}  // namespace brelwick
