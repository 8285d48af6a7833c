// The price settings dialog: one editable price per model of the current
// price table; saving writes the whole table to the price file and lets the
// main window refresh with the new prices.
#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "viewer_dialogs.h"

class QGridLayout;
class QLineEdit;
class QScrollArea;

namespace brelwick {

class PriceDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds the dialog over `owner` from the price table of `app_dir`; it
  // still has to be shown. `refresh` runs after a successful save.
  PriceDialog(QWidget* owner, std::filesystem::path app_dir, std::function<void()> refresh,
              ViewerDialogs dialogs);

  // Checks every row, writes the price file, closes and refreshes; on a bad
  // row or a failed write it reports the problem and stays open.
  void save();

  // Model name and its entry field, in row order.
  const std::vector<std::pair<std::string, QLineEdit*>>& entries() const { return entries_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Sizes the dialog to fit the available area of its screen: the model
  // rows scroll when they do not all fit.
  void fit_to_screen();

  QScrollArea* rows_view_ = nullptr;
  bool fitted_ = false;
  std::filesystem::path app_dir_;
  std::function<void()> refresh_;
  ViewerDialogs dialogs_;
  std::vector<std::pair<std::string, QLineEdit*>> entries_;
};

}  // namespace brelwick
