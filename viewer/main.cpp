// The viewer's entry point: the main window, its content and the event loop.
#include <QApplication>
#include <QWidget>

#include "usage_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget root;
  brelwick::UsageApp app(&root);
  root.show();
  return QApplication::exec();
}
