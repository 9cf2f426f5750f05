#pragma once

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace quenlark::ui::collection_editor {

// A one-line label that never asks for more width than it gets: a text too long for it ends in
// "…", and the whole text is its tool tip. A long sound label would otherwise widen the form
// past the view and push its buttons out of sight.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    SetFullText(text);
  }
  void SetFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    QLabel::setText(width() > 0 ? ShownText() : full_);
    updateGeometry();
    update();
  }
  const QString& FullText() const { return full_; }
  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QStringLiteral("W…")), QLabel::minimumSizeHint().height()};
  }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_) + 2 * margin(), minimumSizeHint().height()};
  }
  // The text as it fits the label's width now.
  QString ShownText() const { return fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    QLabel::setText(ShownText());
  }

 private:
  QString full_;
};

// A titled frame around a form's content.
class Card : public QFrame {
 public:
  explicit Card(const QString& title, QWidget* parent = nullptr) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    titleLabel_ = new ElidedLabel(title, this);
    QFont f = titleLabel_->font();
    f.setBold(true);
    // The theme may size fonts in pixels, leaving no point size to scale.
    if (f.pointSizeF() > 0) {
      f.setPointSizeF(f.pointSizeF() * 1.4);
    } else if (f.pixelSize() > 0) {
      f.setPixelSize(f.pixelSize() * 7 / 5);
    }
    titleLabel_->setFont(f);
    titleLabel_->SetFullText(title);
    layout->addWidget(titleLabel_);
  }
  void SetContent(QWidget* content) { static_cast<QVBoxLayout*>(layout())->addWidget(content, 1); }
  void SetTitle(const QString& title) {
    titleLabel_->SetFullText(title);
    update();
  }
  QString Title() const { return titleLabel_->FullText(); }
  ElidedLabel* TitleLabel() const { return titleLabel_; }

 private:
  ElidedLabel* titleLabel_;
};

}  // namespace quenlark::ui::collection_editor
