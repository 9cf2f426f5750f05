/*
 * Builds a fixed arrangement of a coloured background with a centred column of logo, name, version
 * and credit lines on top. NewAboutWindow does all the work and returns the window unshown;
 * WhiteText makes each text label. The child widgets have Qt parents, so they are destroyed with
 * the window.
 */
#include "ui/about_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "ui/resources/resources.h"
#include "ui/toolkit/theme.h"
#include "version/version.h"

namespace quenlark::ui {

namespace {

QLabel* WhiteText(const QString& text, int pixelSize, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignHCenter);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 255); background: transparent;"));
  label->setContentsMargins(0, 0, 0, 0);
  return label;
}

}  // namespace

std::unique_ptr<AboutWindow> NewAboutWindow(const std::shared_ptr<toolkit::Application>&) {
  // The constructor is private and open to this friend function only, so make_unique couldn't call
  // it.
  std::unique_ptr<AboutWindow> window(new AboutWindow());
  window->setWindowTitle(QStringLiteral("About"));
  window->resize(400, 250);

  auto* stack = new QGridLayout(window.get());
  stack->setContentsMargins(0, 0, 0, 0);

  // The brand colour #77438FFF behind everything.
  auto* background = new QWidget(window.get());
  background->setObjectName(QStringLiteral("aboutBackground"));
  // A plain child widget doesn't paint its palette's Window colour unless this is set.
  background->setAutoFillBackground(true);
  QPalette palette = background->palette();
  palette.setColor(QPalette::Window, QColor(119, 67, 143, 255));
  background->setPalette(palette);
  // Shares cell 0,0 with content. Of two siblings the one created later is drawn on top, so
  // background must be created first.
  stack->addWidget(background, 0, 0);

  // Logo, name and five lines fill 250 pixels only without the layout's default gaps; the
  // empty spacer labels take no height of their own.
  auto* content = new QWidget(window.get());
  auto* box = new QVBoxLayout(content);
  box->setAlignment(Qt::AlignCenter);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto spacer = [content] {
    auto* label = new QLabel(QString(), content);
    label->setFixedHeight(0);
    return label;
  };
  box->addWidget(spacer());
  auto* logo = new QLabel(content);
  logo->setObjectName(QStringLiteral("aboutLogo"));
  QPixmap pixmap;
  pixmap.loadFromData(resources::ResourceQuenlarklogoaboutPng.Bytes());
  logo->setPixmap(pixmap);
  // Pins the label to the image's own size; if the data can't be decoded, the pixmap is null and
  // the label shrinks to 0 by 0.
  logo->setFixedSize(pixmap.size());
  box->addWidget(logo, 0, Qt::AlignHCenter);
  // Rounded because setPixelSize takes whole pixels.
  const int textSize = qRound(toolkit::TextSize());
  box->addWidget(WhiteText(QStringLiteral("Quenlark"), 25, true, content));
  box->addWidget(WhiteText(QString::fromUtf8(version::Version), textSize, false, content));
  for (const char* line : kAboutCreditLines) box->addWidget(WhiteText(QString::fromUtf8(line), textSize, false, content));
  box->addWidget(spacer());
  stack->addWidget(content, 0, 0, Qt::AlignCenter);
  return window;
}

}  // namespace quenlark::ui
