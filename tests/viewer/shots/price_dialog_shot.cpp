// Opens the viewer on the data home in CODEX_HOME with the price file of
// APP_DIR at 1280 x 800 and saves a picture of the whole screen, so that a
// person can look at the price dialog (and the main window's status line
// behind it) as a user sees them. Meant for a virtual display (xvfb-run).
//
//   viewer_price_dialog_shot APP_DIR OUT.png [--at MODEL] [--window-only]
//
// --at opens the dialog at that model's row, as the status line's button
// and a project row's menu do; --window-only shows the main window alone.
#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>

#include "usage_app.h"

namespace {

void settle(int ms) {
  QTest::qWait(ms);
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: viewer_price_dialog_shot APP_DIR OUT.png [--at MODEL] [--window-only]\n");
    return 2;
  }
  const auto at = args.indexOf(QStringLiteral("--at"));
  const QString model = at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();

  auto root = std::make_unique<QWidget>();
  auto viewer = std::make_unique<brelwick::UsageApp>(root.get(), args[1].toStdString());
  if (viewer->busy()) {
    QSignalSpy idle(viewer.get(), &brelwick::UsageApp::idle);
    idle.wait(120000);
  }
  viewer->timer().stop();
  root->move(0, 0);
  root->resize(1280, 800);
  root->show();
  settle(300);
  if (!args.contains(QStringLiteral("--window-only"))) viewer->open_price_settings_at(model.toStdString());
  settle(600);

  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  viewer.reset();
  root.reset();
  if (!shot.save(args[2])) {
    std::fprintf(stderr, "viewer_price_dialog_shot: cannot write %s\n", qPrintable(args[2]));
    return 1;
  }
  return 0;
}
