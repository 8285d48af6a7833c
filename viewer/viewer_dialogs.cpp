#include "viewer_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>

#include <algorithm>

namespace brelwick {

namespace {

void show_error_box(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.adjustSize();
  fit_on_screen(&box, owner);
  box.exec();
}

QString ask_folder(QWidget* owner, const QString& title, const QString& start) {
  QFileDialog dialog(owner, title, start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  fit_on_screen(&dialog, owner);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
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
  fit_on_screen(&dialog, owner);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace

void fit_on_screen(QWidget* dialog, QWidget* owner) {
  QScreen* screen = owner != nullptr ? owner->screen() : dialog->screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // The frame a window manager adds is not known before the dialog is
  // mapped: room is kept for a title bar and borders.
  constexpr int FRAME_X = 16;
  constexpr int FRAME_Y = 48;
  const QSize room(std::max(1, available.width() - FRAME_X), std::max(1, available.height() - FRAME_Y));
  QSize size = dialog->size().isValid() && dialog->testAttribute(Qt::WA_Resized) ? dialog->size()
                                                                                   : dialog->sizeHint();
  size = size.boundedTo(room);
  dialog->resize(size);
  size = dialog->size().boundedTo(room);
  QPoint at = available.topLeft();
  if (owner != nullptr) {
    const QRect frame = owner->window()->frameGeometry();
    at = frame.center() - QPoint(size.width() / 2, size.height() / 2);
  }
  const QPoint last(available.right() + 1 - size.width() - FRAME_X, available.bottom() + 1 - size.height() - FRAME_Y);
  at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), last.x())));
  at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), last.y())));
  dialog->move(at);
}

ViewerDialogs default_dialogs() { return {show_error_box, ask_csv_save_path, ask_folder}; }

}  // namespace brelwick
