// The price settings dialog: per model of the current price table, and per
// model seen in the data that has no price yet, either one blended price or
// a price per kind of token (input, cached input, output); saving writes the
// whole table to the price file and lets the main window refresh with the
// new prices.
#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "viewer_dialogs.h"

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QScrollArea;

namespace brelwick {

class PriceDialog : public QDialog {
  Q_OBJECT

 public:
  // One model's row: its price as one number or, with `by_kind` checked, as
  // three (`price` then holds the input price; an empty cached input or
  // output entry leaves that kind out, so that it costs what input costs).
  struct Row {
    std::string model;
    bool unpriced = false;  // seen in the data, not in the price table
    QLineEdit* price = nullptr;
    QCheckBox* by_kind = nullptr;
    QLineEdit* cached_input = nullptr;
    QLineEdit* output = nullptr;
  };

  // Builds the dialog over `owner` from the price table of `app_dir` and the
  // models of `seen_models` that the table lacks (listed first, marked "未计价");
  // it still has to be shown, and then puts the keyboard focus in the row of
  // `focus_model` when there is one. `refresh` runs after a successful save.
  PriceDialog(QWidget* owner, std::filesystem::path app_dir, std::function<void()> refresh,
              ViewerDialogs dialogs, const std::vector<std::string>& seen_models = {},
              std::string focus_model = {});

  // Checks every row, writes the price file, closes and refreshes; on a bad
  // row or a failed write it reports the problem and stays open. A row of an
  // unpriced model left empty stays unpriced and is not written.
  void save();

  // Model name and its (first) price entry, in row order.
  const std::vector<std::pair<std::string, QLineEdit*>>& entries() const { return entries_; }
  const std::vector<Row>& rows() const { return rows_; }
  // The entry that gets the focus when the dialog is shown, if any.
  QLineEdit* focus_entry() const { return focus_entry_; }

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
  std::vector<Row> rows_;
  std::string focus_model_;
  QLineEdit* focus_entry_ = nullptr;
};

}  // namespace brelwick
