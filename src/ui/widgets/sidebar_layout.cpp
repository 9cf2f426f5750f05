/*
 * Builds a window frame from a foldable button column and a swappable content area. The factory
 * creates the widgets and then calls Rebuild, which the toggle calls again after flipping
 * collapsed_; that one flag decides labels, arrow and column width. Content swaps touch just the
 * outer layout and leave the column alone. Ownership follows Qt parents, so the destructor first
 * looks at whether the container still exists and has a parent.
 */
#include "ui/widgets/sidebar_layout.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "logger/logger.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::widgets {

namespace {
constexpr int kCollapsedWidth = 50;
constexpr int kExpandedWidth = 180;
const char* const kButtonStyle = "QPushButton { text-align: left; padding: 6px 8px; }";
}  // namespace

std::unique_ptr<SidebarLayout> NewSidebarLayout(const SidebarLayoutOptions& options) {
  std::unique_ptr<SidebarLayout> layout(new SidebarLayout());
  const int pad = static_cast<int>(std::lround(toolkit::Padding()));
  layout->collapsed_ = options.InitialCollapsed;
  layout->items_ = options.Items;

  layout->container_ = new QWidget();
  layout->outer_ = new QHBoxLayout(layout->container_);
  layout->outer_->setContentsMargins(0, 0, 0, 0);
  layout->outer_->setSpacing(0);

  layout->column_ = new QWidget(layout->container_);
  layout->columnBox_ = new QVBoxLayout(layout->column_);
  layout->columnBox_->setContentsMargins(pad / 2, pad, pad / 2, pad);
  layout->columnBox_->setSpacing(pad);
  layout->toggle_ = new QPushButton(layout->column_);
  layout->toggle_->setAccessibleName(QStringLiteral("Toggle sidebar"));
  layout->toggle_->setStyleSheet(kButtonStyle);
  // The lambda holds a raw pointer to the layout object. Using column_ as the context gives the
  // destructor a receiver by which it can cut this connection.
  QObject::connect(layout->toggle_, &QPushButton::clicked, layout->column_, [l = layout.get()] {
    l->collapsed_ = !l->collapsed_;
    l->Rebuild();
  });
  layout->Rebuild();

  layout->outer_->addWidget(layout->column_, 0);
  layout->mainContent_ = options.MainContent;
  if (options.MainContent) layout->outer_->addWidget(options.MainContent, 1);
  return layout;
}

SidebarLayout::~SidebarLayout() {
  if (!container_) return;
  // A container never placed in a window has no other owner.
  if (!container_->parent()) {
    // Takes the column, the toggle and the main content with it, as they are children of the
    // container.
    delete container_.data();
    return;
  }
  // The window keeps the container: its toggle must no longer reach this object.
  QObject::disconnect(toggle_, &QPushButton::clicked, column_, nullptr);
}

QPushButton* SidebarLayout::NewItemButton(const SidebarItem& item) {
  auto* button = new QPushButton(column_);
  if (item.Icon) button->setIcon(toolkit::ResourceIcon(*item.Icon));
  button->setIconSize(QSize(20, 20));
  // When folded, the label is left out of the button but stays available as its tooltip and
  // accessible name.
  if (!collapsed_) button->setText(QString::fromStdString(item.Text));
  button->setToolTip(QString::fromStdString(item.Text));
  button->setAccessibleName(QString::fromStdString(item.Text));
  button->setStyleSheet(kButtonStyle);
  button->setMinimumWidth(0);
  button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // OnTap is copied into the connection, so a click does not depend on the item or on this object;
  // an empty function is skipped.
  QObject::connect(button, &QPushButton::clicked, button, [fn = item.OnTap] {
    if (fn) fn();
  });
  return button;
}

void SidebarLayout::Rebuild() {
  // Empty the column; the toggle is kept, the item buttons are made anew.
  while (QLayoutItem* entry = columnBox_->takeAt(0)) {
    if (QWidget* w = entry->widget(); w && w != toggle_) {
      // deleteLater waits for the event loop, so the old button is hidden now to keep it from
      // showing among the new ones.
      w->hide();
      w->deleteLater();
    }
    // takeAt hands over the layout entry; deleting it leaves the widget itself alive, which is
    // what keeps the toggle.
    delete entry;
  }
  topButtons_.clear();
  bottomButtons_.clear();

  std::vector<const SidebarItem*> top, bottom;
  // The pointers refer into items_, which must not change until both groups are built. Order
  // within a group follows items_.
  for (const SidebarItem& item : items_) (item.Position == "bottom" ? bottom : top).push_back(&item);

  toggleIcon_ = collapsed_ ? "arrowForward" : "arrowBack";
  toggle_->setIcon(toolkit::ThemeIcon(toggleIcon_));
  toggle_->setIconSize(QSize(20, 20));
  toggle_->update();

  columnBox_->addWidget(toggle_);
  for (const SidebarItem* item : top) {
    topButtons_.push_back(NewItemButton(*item));
    columnBox_->addWidget(topButtons_.back());
  }
  hasSpacer_ = !bottom.empty();
  // The stretch between the groups pushes the bottom one down.
  if (hasSpacer_) columnBox_->addStretch(1);
  for (const SidebarItem* item : bottom) {
    bottomButtons_.push_back(NewItemButton(*item));
    columnBox_->addWidget(bottomButtons_.back());
  }
  if (!hasSpacer_) columnBox_->addStretch(1);  // keep the buttons under the toggle, at the top
  column_->setFixedWidth(collapsed_ ? kCollapsedWidth : kExpandedWidth);
}

int SidebarLayout::ColumnWidth() const {
  // Before the column is shown its width is not yet laid out, so the minimum set by setFixedWidth
  // is reported: 50 or 180.
  return column_->width() > 0 && column_->isVisible() ? column_->width() : column_->minimumWidth();
}

void SidebarLayout::UpdateMainContent(QWidget* newContent) {
  if (!newContent) {
    logger::Warn("Attempted to update sidebar with nil content");
    return;
  }
  logger::Debug("Updating sidebar main content");
  if (mainContent_ && mainContent_ != newContent) {
    // removeWidget leaves the old content a child of the container, so it can be passed in again
    // later.
    outer_->removeWidget(mainContent_);
    mainContent_->hide();
  }
  mainContent_ = newContent;
  // Passing the content already in place does not add it to the layout twice.
  if (outer_->indexOf(newContent) < 0) outer_->addWidget(newContent, 1);
  newContent->show();
  container_->update();
  logger::Debug("Sidebar main content updated successfully");
}

}  // namespace quenlark::ui::widgets
