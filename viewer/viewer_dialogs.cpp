#include "viewer_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace brelwick {

namespace {

void show_error_box(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.exec();
}

QString ask_csv_save_path(QWidget* owner, const QString& default_name) {
  // A dialog object rather than the static helper, because only the object
  // takes a default suffix: a name typed without ".csv" gets it before the
  // overwrite question is asked, so that question is about the real file.
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("CSV 文件 (*.csv)"));
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.selectFile(default_name);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace

ViewerDialogs default_dialogs() { return {show_error_box, ask_csv_save_path}; }

}  // namespace brelwick
