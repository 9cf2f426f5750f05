#pragma once

#include <QLayout>
#include <QRectF>
#include <QSizeF>
#include <vector>

namespace quenlark::examples {

// Cells of one aspect ratio (width / height) in Cols columns, Padding apart in both directions;
// the cell width follows the container's width. A cell is at least 100 wide for MinSize.
class AspectGridLayout : public QLayout {
 public:
  AspectGridLayout(int cols, float aspect, float padding, QWidget* parent = nullptr);
  ~AspectGridLayout() override;

  int Cols;
  float Aspect;
  float Padding;

  // Where count objects go in a container of this size (the height is not used).
  std::vector<QRectF> Layout(int count, QSizeF size) const;
  QSizeF MinSize(int count) const;

  // QLayout
  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override { return static_cast<int>(items_.size()); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

  // Each object's place after the last layout, in order.
  const std::vector<QRectF>& Placements() const { return placements_; }

 private:
  int cols() const { return Cols > 0 ? Cols : 1; }
  std::vector<QLayoutItem*> items_;
  std::vector<QRectF> placements_;
};

}  // namespace quenlark::examples
