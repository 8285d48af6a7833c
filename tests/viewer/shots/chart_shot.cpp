// Opens the viewer on the data home in CODEX_HOME at 1280 x 800, shows the
// chart tab in the view and unit asked for and saves a picture of the whole
// screen, so that a person can look at the chart as a user sees it. Meant
// for a virtual display (scripts/chart-shots.sh runs it under xvfb-run).
//
//   viewer_chart_shot OUT.png [--view day|month] [--unit cost|tokens]
//                     [--today YYYY-MM-DD] [--hover]
//
// --today ends the day view on that date instead of the real one, for data
// homes whose history ends in the past. --hover moves the pointer onto the
// top segment of the latest bar that has one, so the hover text shows.
#include <QApplication>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "cost_chart.h"
#include "usage_app.h"

namespace {

void settle(int ms) {
  QTest::qWait(ms);
  QApplication::processEvents();
}

// The middle of the top segment of the latest bar with one, in the chart
// view's viewport; nothing when every bar is empty.
std::optional<QPoint> top_segment(brelwick::CostChart* chart) {
  QStackedBarSeries* series = chart->series();
  const auto sets = series->barSets();
  if (sets.isEmpty()) return std::nullopt;
  for (int bar = sets.front()->count() - 1; bar >= 0; --bar) {
    double below = 0.0;
    double value = 0.0;
    for (QBarSet* set : sets) {
      if (set->at(bar) > 0.0) {
        below += value;
        value = set->at(bar);
      }
    }
    if (value <= 0.0) continue;
    const QPointF scene = chart->chart()->mapToPosition(QPointF(bar, below + value / 2), series);
    auto* view = chart->findChild<QChartView*>("chart_view");
    return view->mapFromScene(scene);
  }
  return std::nullopt;
}

// The viewer reads on a worker thread: waits until its read has been shown
// or reported.
void wait_for_read(brelwick::UsageApp& viewer) {
  if (!viewer.busy()) return;
  QSignalSpy idle(&viewer, &brelwick::UsageApp::idle);
  idle.wait(120000);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: viewer_chart_shot OUT.png [--view day|month] [--unit cost|tokens]"
                         " [--today YYYY-MM-DD] [--hover]\n");
    return 2;
  }
  const QString out = args[1];
  auto option = [&](const char* name) {
    const auto i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
  };

  // An empty application directory: the built-in prices.
  const QString app_dir = QDir::temp().filePath(QStringLiteral("brelwick-shot-%1").arg(QCoreApplication::applicationPid()));
  QDir().mkpath(app_dir);

  auto root = std::make_unique<QWidget>();
  auto viewer = std::make_unique<brelwick::UsageApp>(root.get(), app_dir.toStdString());
  wait_for_read(*viewer);
  viewer->timer().stop();
  if (const QString today = option("--today"); !today.isEmpty()) {
    const QDate date = QDate::fromString(today, QStringLiteral("yyyy-MM-dd"));
    viewer->chart->set_clock([date] { return date; });
    viewer->refresh();
    wait_for_read(*viewer);
  }
  root->move(0, 0);
  root->resize(1280, 800);
  root->show();
  viewer->tab_widget()->setCurrentIndex(viewer->tab_widget()->indexOf(viewer->chart->parentWidget()));
  viewer->chart->set_view(option("--view") == "month" ? brelwick::ChartView::month
                                                      : brelwick::ChartView::day);
  viewer->chart->set_unit(option("--unit") == "tokens" ? brelwick::ChartUnit::tokens
                                                       : brelwick::ChartUnit::cost);
  settle(500);

  if (args.contains(QStringLiteral("--hover"))) {
    if (const auto point = top_segment(viewer->chart)) {
      QWidget* viewport = viewer->chart->findChild<QChartView*>("chart_view")->viewport();
      QCursor::setPos(viewport->mapToGlobal(*point));
      QTest::mouseMove(viewport, *point);
      settle(1200);
    }
  }

  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  viewer.reset();
  root.reset();
  QDir(app_dir).removeRecursively();
  if (!shot.save(out)) {
    std::fprintf(stderr, "viewer_chart_shot: cannot write %s\n", qPrintable(out));
    return 1;
  }
  return 0;
}
