#pragma once

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace quenlark::ui::collection_editor {

// A titled frame around a form's content.
class Card : public QFrame {
 public:
  explicit Card(const QString& title, QWidget* parent = nullptr) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    titleLabel_ = new QLabel(title, this);
    QFont f = titleLabel_->font();
    f.setBold(true);
    // The theme may size fonts in pixels, leaving no point size to scale.
    if (f.pointSizeF() > 0) {
      f.setPointSizeF(f.pointSizeF() * 1.4);
    } else if (f.pixelSize() > 0) {
      f.setPixelSize(f.pixelSize() * 7 / 5);
    }
    titleLabel_->setFont(f);
    layout->addWidget(titleLabel_);
  }
  void SetContent(QWidget* content) { static_cast<QVBoxLayout*>(layout())->addWidget(content, 1); }
  void SetTitle(const QString& title) {
    titleLabel_->setText(title);
    update();
  }
  QString Title() const { return titleLabel_->text(); }

 private:
  QLabel* titleLabel_;
};

}  // namespace quenlark::ui::collection_editor
