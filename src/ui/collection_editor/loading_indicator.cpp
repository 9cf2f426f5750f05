/*
 * Builds an opaque overlay widget with a centred message and switches it on and off.
 * NewLoadingIndicator leaves it hidden and without a parent, for a caller to place; Show and Hide
 * then only change its visibility and log it.
 */
#include "ui/collection_editor/loading_indicator.h"

#include <QLabel>
#include <QVBoxLayout>

#include "logger/logger.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::collection_editor {

LoadingIndicator::~LoadingIndicator() {
  if (container && !container->parent()) delete container.data();
}

void LoadingIndicator::Show() {
  logger::Debug("LoadingIndicator show requested");
  if (container) {
    container->show();
    // Showing alone keeps the stacking order, so siblings higher in the stack would still cover
    // the overlay; raise puts it above them.
    container->raise();
  }
  logger::Debug("LoadingIndicator visible", "isVisible", true);
}

void LoadingIndicator::Hide() {
  logger::Debug("LoadingIndicator hide requested");
  if (container) container->hide();
  logger::Debug("LoadingIndicator hidden", "isVisible", false);
}

std::unique_ptr<LoadingIndicator> NewLoadingIndicator() {
  logger::Debug("LoadingIndicator creation started");
  std::unique_ptr<LoadingIndicator> li(new LoadingIndicator());
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("loadingIndicator"));
  // Read once: the overlay keeps the colour of the theme it was built under, and it is opaque
  // so that nothing underneath shows through while loading.
  QPalette pal = root->palette();
  pal.setColor(QPalette::Window, toolkit::CurrentQColor("background"));
  root->setPalette(pal);
  // A plain child widget does not paint its window colour by itself; without this the palette set
  // above would have no visible effect.
  root->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(root);
  auto* label = new QLabel(QStringLiteral("Loading collection..."), root);
  label->setAlignment(Qt::AlignCenter);
  layout->addStretch(1);
  layout->addWidget(label, 0, Qt::AlignCenter);
  layout->addStretch(1);
  root->hide();
  li->container = root;
  logger::Debug("LoadingIndicator created", "isVisible", false);
  return li;
}

}  // namespace quenlark::ui::collection_editor
