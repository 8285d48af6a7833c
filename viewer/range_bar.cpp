/*
 * Lets the user pick a span of days from a list or, for the custom choice, from two date fields,
 * and turns the pick into a DayRange. A pick from the list emits changed at once, while an edited
 * date starts a timer that emits it after a pause. The quiet_ flag holds those signals back while
 * the code itself sets the widgets. The list's index, the position in CHOICES and the RangeChoice
 * value stand for one another throughout.
 */
#include "range_bar.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>

#include <iterator>

#include "viewer_settings.h"

namespace brelwick {

namespace {

// The key is what save writes and restore looks up, so changing one makes a remembered choice
// unknown; the label can change freely.
struct Named {
  RangeChoice choice;
  const char* key;  // in the settings file
  const char* label;
};
// The order must be that of RangeChoice, because save indexes this table by the enum value and the
// list is filled from it: index 2 has to be last_30 in all three.
const Named CHOICES[] = {
    {RangeChoice::today, "today", "今天"},
    {RangeChoice::last_7, "last_7", "最近 7 天"},
    {RangeChoice::last_30, "last_30", "最近 30 天"},
    {RangeChoice::this_month, "this_month", "本月"},
    {RangeChoice::all, "all", "全部"},
    {RangeChoice::custom, "custom", "自定义"},
};

QDate qdate(std::chrono::year_month_day day) {
  return QDate(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
               static_cast<int>(static_cast<unsigned>(day.day())));
}

std::chrono::year_month_day ymd(QDate day) {
  using namespace std::chrono;
  return year{day.year()} / month{static_cast<unsigned>(day.month())} / std::chrono::day{static_cast<unsigned>(day.day())};
}

QString day_text(std::chrono::year_month_day day) { return qdate(day).toString(QStringLiteral("yyyy-MM-dd")); }

}  // namespace

QString range_text(const DayRange& range) {
  if (range.all()) return {};
  if (range.first && range.last && *range.first == *range.last) return day_text(*range.first);
  if (range.first && !range.last) return day_text(*range.first) + QStringLiteral(" 至今");
  // Having a last day but no first one is what remains here once the unlimited span has returned.
  if (!range.first) return QStringLiteral("截至 ") + day_text(*range.last);
  return day_text(*range.first) + QStringLiteral(" 至 ") + day_text(*range.last);
}

RangeBar::RangeBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("range_bar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  list = new QComboBox(this);
  list->setObjectName(QStringLiteral("range_list"));
  for (const Named& named : CHOICES) list->addItem(QString::fromUtf8(named.label));
  // Set before the signals are connected, so building the bar emits nothing.
  list->setCurrentIndex(static_cast<int>(RangeChoice::all));
  list->setAccessibleName(QStringLiteral("统计范围"));
  list->setToolTip(QStringLiteral("统计范围:各页、状态栏合计、图表和导出都只算这段日期内的用量"));
  row->addWidget(list);

  const auto make_date = [this](const char* name, const QString& spoken) {
    auto* edit = new QDateEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setDate(QDate::currentDate());
    edit->setAccessibleName(spoken);
    edit->setToolTip(spoken);
    return edit;
  };
  first_day = make_date("range_first_day", QStringLiteral("起始日期"));
  // A first custom span: the last week.
  first_day->setDate(QDate::currentDate().addDays(-7));
  to_ = new QLabel(QStringLiteral("至"), this);
  last_day = make_date("range_last_day", QStringLiteral("结束日期(含)"));
  row->addWidget(first_day);
  row->addWidget(to_);
  row->addWidget(last_day);
  show_days();

  typing_.setSingleShot(true);
  typing_.setInterval(600);
  connect(&typing_, &QTimer::timeout, this, [this] { emit changed(); });
  connect(list, &QComboBox::currentIndexChanged, this, [this] {
    show_days();
    if (!quiet_) emit changed();
  });
  const auto dates_changed = [this](QDateEdit* moved) {
    if (quiet_) return;
    // The other end follows, so that the first day is never after the last.
    quiet_ = true;
    // With 5 to 10 March set, moving the first day to 12 March takes the last day to 12 March too.
    // quiet_ makes the dateChanged signal of that second field return early.
    if (first_day->date() > last_day->date()) (moved == first_day ? last_day : first_day)->setDate(moved->date());
    quiet_ = false;
    // Starting a running timer begins its 600 ms again, so a burst of edits gives one signal.
    typing_.start();
  };
  connect(first_day, &QDateEdit::dateChanged, this, [this, dates_changed] { dates_changed(first_day); });
  connect(last_day, &QDateEdit::dateChanged, this, [this, dates_changed] { dates_changed(last_day); });
}

RangeChoice RangeBar::choice() const { return static_cast<RangeChoice>(list->currentIndex()); }

DayRange RangeBar::range(std::chrono::year_month_day today) const {
  switch (choice()) {
    case RangeChoice::today:
      return preset_range(RangePreset::today, today);
    case RangeChoice::last_7:
      return preset_range(RangePreset::last_7, today);
    case RangeChoice::last_30:
      return preset_range(RangePreset::last_30, today);
    case RangeChoice::this_month:
      return preset_range(RangePreset::this_month, today);
    case RangeChoice::all:
      break;
    case RangeChoice::custom:
      // Both days belong to the span.
      return DayRange{ymd(first_day->date()), ymd(last_day->date())};
  }
  return {};
}

void RangeBar::choose(RangeChoice choice) {
  // Choosing what is already chosen emits nothing.
  if (list->currentIndex() == static_cast<int>(choice)) return;
  list->setCurrentIndex(static_cast<int>(choice));
}

void RangeBar::choose_custom(QDate first, QDate last) {
  // Up to three widgets change here; with quiet_ set they lead to the one signal at the end. The
  // list's handler still shows the date fields.
  quiet_ = true;
  first_day->setDate(first);
  last_day->setDate(last < first ? first : last);
  list->setCurrentIndex(static_cast<int>(RangeChoice::custom));
  quiet_ = false;
  // A date edited just before would otherwise emit a second time when its timer ran out.
  typing_.stop();
  emit changed();
}

void RangeBar::show_days() {
  const bool custom = choice() == RangeChoice::custom;
  first_day->setVisible(custom);
  to_->setVisible(custom);
  last_day->setVisible(custom);
}

// Emits nothing, so the caller has to read the range itself. An unknown key leaves the current
// choice, and the dates are taken over only when both are valid.
void RangeBar::restore() {
  const auto settings = viewer_settings();
  const QString key = settings->value(QStringLiteral("range/choice"), QStringLiteral("all")).toString();
  const QDate first = QDate::fromString(settings->value(QStringLiteral("range/first")).toString(), Qt::ISODate);
  const QDate last = QDate::fromString(settings->value(QStringLiteral("range/last")).toString(), Qt::ISODate);
  quiet_ = true;
  if (first.isValid() && last.isValid()) {
    first_day->setDate(first);
    last_day->setDate(last < first ? first : last);
  }
  for (const Named& named : CHOICES)
    if (key == QLatin1String(named.key)) list->setCurrentIndex(static_cast<int>(named.choice));
  quiet_ = false;
  // The list's handler does not run when the index stayed the same, so the fields are brought in
  // line here.
  show_days();
}

void RangeBar::save() const {
  const auto settings = viewer_settings();
  settings->setValue(QStringLiteral("range/choice"),
                     QString::fromLatin1(CHOICES[static_cast<std::size_t>(choice())].key));
  // The dates are kept whatever the choice is, so a custom span outlasts a switch to a named one.
  settings->setValue(QStringLiteral("range/first"), first_day->date().toString(Qt::ISODate));
  settings->setValue(QStringLiteral("range/last"), last_day->date().toString(Qt::ISODate));
}

}  // namespace brelwick
