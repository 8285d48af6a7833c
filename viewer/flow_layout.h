// A layout that puts its items side by side, left to right, and starts a
// new line where the next one does not fit, so that a bar of controls stays
// whole in a narrow window or at a large scale instead of overlapping or
// cutting them. Each item is centred in its line's height; an item wider
// than a whole line gets the line's width and the height it needs there.
#pragma once

#include <QLayout>
#include <QList>

namespace brelwick {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int horizontal_gap = 12, int vertical_gap = 4);
  ~FlowLayout() override;
  FlowLayout(const FlowLayout&) = delete;
  FlowLayout& operator=(const FlowLayout&) = delete;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Lays the items out in `rect` (moving them when `apply`); returns the
  // height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int horizontal_gap_;
  int vertical_gap_;
};

}  // namespace brelwick
