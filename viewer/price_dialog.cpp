#include "price_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

#include "failure_text.h"
#include "formats/number_format.h"
#include "formats/text_rules.h"
#include "prices/price_file.h"
#include "prices/price_location.h"
#include "qt_text.h"
#include "table_colors.h"
#include "viewer_fonts.h"

namespace brelwick {

namespace {

constexpr int ENTRY_CHARS = 18;
constexpr int KIND_ENTRY_CHARS = 10;

// Width of an entry that shows `chars` digits, frame and margins included.
int entry_width(QLineEdit* edit, int chars) {
  const int text = edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
  const QMargins margins = edit->textMargins();
  const QSize contents(text + margins.left() + margins.right() + 4, edit->sizeHint().height());
  return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, edit).width();
}

// An empty grid row of a fixed height: the gaps between the dialog's rows.
void add_gap(QGridLayout* grid, int& row, int height) {
  grid->setRowMinimumHeight(row, height);
  ++row;
}

// What an optional kind's entry shows: nothing when the price leaves the kind
// out (it then costs what input costs).
QString kind_text(const std::optional<double>& price) {
  return price ? qtext(format_six_significant(*price)) : QString();
}

// The number a price entry holds, its text trimmed; nothing for a text that
// is no number.
std::optional<double> entry_number(const QString& typed) { return parse_number_text(trim(typed.toStdString())); }

}  // namespace

PriceDialog::PriceDialog(QWidget* owner, std::filesystem::path app_dir,
                         std::function<void()> refresh, ViewerDialogs dialogs,
                         const std::vector<std::string>& seen_models, std::string focus_model)
    : QDialog(owner),
      app_dir_(std::move(app_dir)),
      refresh_(std::move(refresh)),
      dialogs_(std::move(dialogs)),
      focus_model_(std::move(focus_model)) {
  setObjectName(QStringLiteral("price_dialog"));
  setWindowTitle(QStringLiteral("价格设置"));
  // The whole application is blocked, not just the owner, while the event
  // loop keeps running for the refresh timer behind the dialog.
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_DeleteOnClose);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  outer->addWidget(frame);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);

  int row = 0;
  auto* heading = new QLabel(QStringLiteral("模型有效单价(元 / 百万 tokens,已按缓存命中折算)"), frame);
  heading->setObjectName(QStringLiteral("price_heading"));
  heading->setFont(viewer_font(10, true));
  grid->addWidget(heading, row++, 0, 1, 2, Qt::AlignLeft);

  // When the price file cannot be read the dialog keeps just its heading;
  // the main window's next refresh reports the same failure.
  PriceTable prices;
  try {
    prices = load_prices(app_dir_);
  } catch (const std::exception&) {
    return;
  }

  std::vector<PriceTable::Entry> sorted(prices.begin(), prices.end());
  // std::string compares bytes as unsigned, which is code point order for
  // UTF-8.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The models of the data without a price come first, so that they are
  // seen; they have no price yet.
  std::vector<std::string> unpriced;
  for (const std::string& model : seen_models)
    if (!prices.contains(model)) unpriced.push_back(model);
  std::sort(unpriced.begin(), unpriced.end());
  unpriced.erase(std::unique(unpriced.begin(), unpriced.end()), unpriced.end());

  // The model rows scroll, so that the hint and the buttons below them stay
  // on screen whatever the number of models; the dialog is fitted to the
  // screen when it is shown.
  add_gap(grid, row, 8);
  rows_view_ = new QScrollArea(frame);
  rows_view_->setObjectName(QStringLiteral("price_rows"));
  rows_view_->setFrameShape(QFrame::NoFrame);
  rows_view_->setWidgetResizable(true);
  rows_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* rows = new QWidget(rows_view_);
  auto* rows_grid = new QGridLayout(rows);
  rows_grid->setContentsMargins(0, 0, 0, 0);
  rows_grid->setHorizontalSpacing(0);
  rows_grid->setVerticalSpacing(0);
  rows_grid->setHorizontalSpacing(8);
  int entry_row = 0;
  // Column titles: a row holds one price, or with 分项 checked the input
  // price and the two other kinds.
  const auto title = [&](const QString& text, int column) {
    auto* label = new QLabel(text, rows);
    label->setObjectName(QStringLiteral("price_column"));
    label->setStyleSheet(QStringLiteral("color: #666666;"));
    rows_grid->addWidget(label, entry_row, column, Qt::AlignLeft);
  };
  title(QStringLiteral("模型"), 0);
  title(QStringLiteral("单价 / 输入"), 1);
  title(QStringLiteral("缓存输入"), 3);
  title(QStringLiteral("输出"), 4);
  ++entry_row;
  add_gap(rows_grid, entry_row, 2);

  const auto add_row = [&](const std::string& model, const std::optional<ModelPrice>& price) {
    if (!rows_.empty()) add_gap(rows_grid, entry_row, 2 + 2);
    Row line;
    line.model = model;
    line.unpriced = !price;
    auto* name = new QLabel(line.unpriced ? qtext(model) + QStringLiteral("  [未计价]") : qtext(model), rows);
    name->setObjectName(line.unpriced ? QStringLiteral("price_model_unpriced") : QStringLiteral("price_model"));
    if (line.unpriced) {
      name->setStyleSheet(QStringLiteral("color: #b00000;"));
      name->setToolTip(QStringLiteral("数据中出现,但没有价格:费用按 0 计。填写后保存即可计价。"));
    }
    line.price = new QLineEdit(price ? qtext(format_six_significant(price->input)) : QString(), rows);
    line.price->setObjectName(QStringLiteral("price_entry"));
    line.price->setProperty("model", qtext(model));
    line.price->setFixedWidth(entry_width(line.price, ENTRY_CHARS));
    line.by_kind = new QCheckBox(QStringLiteral("分项"), rows);
    line.by_kind->setObjectName(QStringLiteral("price_by_kind"));
    line.by_kind->setToolTip(QStringLiteral("按输入、缓存输入、输出分别计价"));
    line.by_kind->setChecked(price && price->by_kind);
    line.cached_input = new QLineEdit(price ? kind_text(price->cached_input) : QString(), rows);
    line.cached_input->setObjectName(QStringLiteral("price_cached_input"));
    line.output = new QLineEdit(price ? kind_text(price->output) : QString(), rows);
    line.output->setObjectName(QStringLiteral("price_output"));
    for (QLineEdit* kind : {line.cached_input, line.output}) {
      kind->setProperty("model", qtext(model));
      kind->setPlaceholderText(QStringLiteral("同输入"));
      kind->setFixedWidth(entry_width(kind, KIND_ENTRY_CHARS));
      kind->setEnabled(line.by_kind->isChecked());
      connect(line.by_kind, &QCheckBox::toggled, kind, &QWidget::setEnabled);
    }
    rows_grid->addWidget(name, entry_row, 0, Qt::AlignLeft);
    rows_grid->addWidget(line.price, entry_row, 1, Qt::AlignLeft);
    rows_grid->addWidget(line.by_kind, entry_row, 2, Qt::AlignLeft);
    rows_grid->addWidget(line.cached_input, entry_row, 3, Qt::AlignLeft);
    rows_grid->addWidget(line.output, entry_row, 4, Qt::AlignLeft);
    ++entry_row;
    if (model == focus_model_) focus_entry_ = line.price;
    entries_.emplace_back(model, line.price);
    rows_.push_back(line);
  };
  for (const std::string& model : unpriced) add_row(model, std::nullopt);
  for (const auto& [model, price] : sorted) add_row(model, price);
  if (!entries_.empty()) add_gap(rows_grid, entry_row, 2);
  rows_grid->setColumnStretch(5, 1);
  rows_grid->setRowStretch(entry_row, 1);
  rows_view_->setWidget(rows);
  grid->addWidget(rows_view_, row++, 0, 1, 2);
  add_gap(grid, row, 8);

  auto* hint = new QLabel(QStringLiteral("提示:DeepSeek 缓存命中输入仅 0.02 元/百万,编码会话大多命中缓存,\n"
                                         "所以有效价远低于标价。请以你的真实账单为准。"),
                          frame);
  hint->setObjectName(QStringLiteral("price_hint"));
  hint->setStyleSheet(QStringLiteral("color: %1;").arg(table_colors(palette()).muted_text.name()));
  grid->addWidget(hint, row++, 0, 1, 2, Qt::AlignLeft);
  auto* kind_hint = new QLabel(QStringLiteral("勾选\"分项\"可分别填写输入、缓存输入、输出单价;留空的类别按输入单价计。"),
                               frame);
  kind_hint->setObjectName(QStringLiteral("price_kind_hint"));
  kind_hint->setStyleSheet(QStringLiteral("color: #666666;"));
  grid->addWidget(kind_hint, row++, 0, 1, 2, Qt::AlignLeft);
  add_gap(grid, row, 4 + 10);

  auto* buttons = new QWidget(frame);
  auto* button_row = new QHBoxLayout(buttons);
  button_row->setContentsMargins(4, 0, 4, 0);
  button_row->setSpacing(8);
  auto* save_button = new QPushButton(QStringLiteral("保存"), buttons);
  save_button->setObjectName(QStringLiteral("price_save"));
  save_button->setAutoDefault(false);
  // Enter in a price field saves; Esc cancels (the dialog's own).
  save_button->setDefault(true);
  auto* cancel_button = new QPushButton(QStringLiteral("取消"), buttons);
  cancel_button->setObjectName(QStringLiteral("price_cancel"));
  cancel_button->setAutoDefault(false);
  button_row->addWidget(save_button);
  button_row->addWidget(cancel_button);
  grid->addWidget(buttons, row++, 0, 1, 2, Qt::AlignRight);

  connect(save_button, &QPushButton::clicked, this, [this] { save(); });
  connect(cancel_button, &QPushButton::clicked, this, [this] { reject(); });
}

void PriceDialog::showEvent(QShowEvent* event) {
  if (!fitted_) {
    fitted_ = true;
    fit_to_screen();
  }
  QDialog::showEvent(event);
  if (focus_entry_ != nullptr) {
    rows_view_->ensureWidgetVisible(focus_entry_);
    focus_entry_->setFocus(Qt::OtherFocusReason);
  }
}

void PriceDialog::fit_to_screen() {
  if (rows_view_ == nullptr) return;
  // The dialog has no place of its own yet: it opens on its owner's screen.
  QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // The window manager's frame is not known before the window is mapped;
  // room is kept for a title bar and borders.
  constexpr int FRAME_RESERVE_X = 16;
  constexpr int FRAME_RESERVE_Y = 48;
  const QSize room(available.width() - FRAME_RESERVE_X, available.height() - FRAME_RESERVE_Y);

  // Rows as tall as all models when the screen has room, else as the room
  // left beside the heading, the hint and the buttons.
  QWidget* rows = rows_view_->widget();
  const QSize wanted = rows->sizeHint();
  rows_view_->setMinimumSize(0, 0);
  layout()->invalidate();
  const int others = layout()->sizeHint().height() - rows_view_->sizeHint().height();
  const int scroll_bar = rows_view_->verticalScrollBar()->sizeHint().width();
  const int height = std::max(0, std::min(wanted.height(), room.height() - others));
  const int width = std::min(wanted.width() + (height < wanted.height() ? scroll_bar : 0),
                             room.width() - 2 * 12);
  rows_view_->setMinimumSize(width, height);
  layout()->activate();
  const QSize size = sizeHint().boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
  resize(size);
  // Over the owner, but never past an edge of the screen.
  QPoint at = pos();
  if (QWidget* owner = parentWidget())
    at = owner->frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2);
  const QPoint last(available.right() + 1 - size.width() - FRAME_RESERVE_X,
                    available.bottom() + 1 - size.height() - FRAME_RESERVE_Y);
  at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), last.x())));
  at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), last.y())));
  setScreen(screen);
  move(at);
}

void PriceDialog::save() {
  // Only the first bad entry is reported; the ones after it wait until it
  // is fixed.
  const auto bad = [this](const std::string& model, const QString& what, const QString& typed) {
    dialogs_.show_error(this, QStringLiteral("价格设置"), qtext(model) + what + typed);
  };
  std::vector<PriceTable::Entry> priced;
  for (const Row& row : rows_) {
    const bool by_kind = row.by_kind->isChecked();
    const QString typed = row.price->text();
    // An unpriced model whose row was left empty stays unpriced.
    if (row.unpriced && trim(typed.toStdString()).empty() &&
        (!by_kind || (trim(row.cached_input->text().toStdString()).empty() &&
                      trim(row.output->text().toStdString()).empty())))
      continue;
    const std::optional<double> value = entry_number(typed);
    if (!value) {
      bad(row.model, QStringLiteral(" 的价格不是有效数字:"), typed);
      return;
    }
    if (!by_kind) {
      priced.emplace_back(row.model, *value);
      continue;
    }
    // An empty kind is left out of the price and costs what input costs.
    std::optional<double> kinds[2];
    const std::pair<QLineEdit*, QString> kind_entries[2] = {
        {row.cached_input, QStringLiteral(" 的缓存输入价格不是有效数字:")},
        {row.output, QStringLiteral(" 的输出价格不是有效数字:")}};
    for (std::size_t i = 0; i < 2; ++i) {
      const QString kind_typed = kind_entries[i].first->text();
      if (trim(kind_typed.toStdString()).empty()) continue;
      kinds[i] = entry_number(kind_typed);
      if (!kinds[i]) {
        bad(row.model, kind_entries[i].second, kind_typed);
        return;
      }
    }
    priced.emplace_back(row.model, ModelPrice::kinds(*value, kinds[0], kinds[1]));
  }
  // The file lists the models in name order, newly priced ones among them.
  std::stable_sort(priced.begin(), priced.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  PriceTable out;
  for (const auto& [model, price] : priced) out.set(model, price);
  try {
    prepare_price_dir(app_dir_);
    save_prices(out, app_dir_);
  } catch (const std::exception& e) {
    dialogs_.show_error(this, QStringLiteral("价格设置"),
                        QStringLiteral("保存失败:") + QString::fromUtf8(failure_text(e)));
    return;
  }
  // Deletion on close is deferred, so the members are still there for the
  // refresh that follows.
  accept();
  refresh_();
}

}  // namespace brelwick
