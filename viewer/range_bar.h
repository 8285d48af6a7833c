// The span of days the viewer shows, in its top bar: a choice of named
// spans (今天, 最近 7 天, 最近 30 天, 本月, 全部) and 自定义 with a first and
// a last day picked from calendars. Remembered between starts.
#pragma once

#include <QDate>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

#include "counting/spend_range.h"

class QComboBox;
class QDateEdit;
class QLabel;

namespace brelwick {

// The choices in the order the list shows them.
enum class RangeChoice { today, last_7, last_30, this_month, all, custom };

// The span's days as the status line names them: "2026-12-08 至今",
// "2026-12-01 至 2026-12-10", "2026-12-15" for one day, empty for every day.
QString range_text(const DayRange& range);

class RangeBar : public QWidget {
  Q_OBJECT

 public:
  explicit RangeBar(QWidget* parent = nullptr);

  // The span chosen, as of the local day `today`.
  DayRange range(std::chrono::year_month_day today) const;
  RangeChoice choice() const;
  // Picks a choice, or the custom span from `first` to `last`, as the user
  // would; `changed` follows at once.
  void choose(RangeChoice choice);
  void choose_custom(QDate first, QDate last);

  // Reads and writes the remembered choice in the viewer's settings.
  void restore();
  void save() const;

  QComboBox* list = nullptr;
  QDateEdit* first_day = nullptr;
  QDateEdit* last_day = nullptr;

 signals:
  // The span chosen has changed.
  void changed();

 private:
  void show_days();

  QLabel* to_ = nullptr;
  // A date typed digit by digit changes many times; the span follows once
  // the typing pauses.
  QTimer typing_;
  bool quiet_ = false;  // set while the dates are put in by the program
};

}  // namespace brelwick
