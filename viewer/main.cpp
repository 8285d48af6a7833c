// The viewer's entry point: the main window, its content and the event loop.
#include <QApplication>
#include <QTranslator>
#include <QWidget>

#include "heap_arenas.h"
#include "usage_app.h"
#include "viewer_language.h"

int main(int argc, char** argv) {
  brelwick::share_one_heap_arena();
  QApplication application(argc, argv);
  // Lets Wayland desktops match the window to its menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(BRELWICK_APP_ID));
  QTranslator qt_texts;
  brelwick::install_qt_translations(application, qt_texts);
  brelwick::prefer_simplified_chinese_fonts(application);
  QWidget root;
  brelwick::UsageApp app(&root);
  root.show();
  return QApplication::exec();
}
