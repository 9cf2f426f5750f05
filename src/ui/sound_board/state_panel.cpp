/*
 * Shows one centred message at a time, with or without a button, inside a container that is
 * reused. Each message is built as a fresh background widget with its own label, and setContent
 * swaps it in and disposes of the one before. The label and button members are guarded pointers
 * into the current content, which the container owns through its layout.
 */
#include "ui/sound_board/state_panel.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "logger/logger.h"
#include "ui/sound_board/sound_board.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::sound_board {

namespace {

// The message's background: the theme's colour at the time the message is shown.
QWidget* newMessageBackground() {
  auto* w = new QWidget();
  // Without this a child widget does not paint its palette background, and the colour set below
  // would not show.
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, toolkit::CurrentQColor("background"));
  w->setPalette(p);
  return w;
}

// A message as wide as it needs and no wider than its place: a long one (a sound's label in
// the loading message) is elided instead of widening the window.
class ElidingLabel final : public QLabel {
 public:
  explicit ElidingLabel(const QString& text) : QLabel(text) {}
  // The zero width lets a layout squeeze the label below its text; the size hint still asks for
  // the full text.
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Elided at each paint to the width of the moment, so text() keeps the whole message and a
    // wider window shows more of it.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
  }
};

QLabel* newCenteredLabel(const QString& text) {
  auto* l = new ElidingLabel(text);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

}  // namespace

StatePanel::StatePanel(std::function<void()> onOpenCollectionEditor)
    : OnOpenCollectionEditor(std::move(onOpenCollectionEditor)) {
  container = new QWidget();
  stack = new QStackedLayout(container);
  stack->setContentsMargins(0, 0, 0, 0);
  container->hide();
}

StatePanel::~StatePanel() {
  // Once placed in a window the container belongs to its parent. If that parent has already
  // deleted it, the guarded pointer is null and nothing is left to do.
  if (container && !container->parent()) delete container.data();
}

// Takes ownership of next through the layout. The new widget becomes current before the old one is
// removed, and the old one must be hidden by hand, since removeWidget neither hides nor deletes
// it.
void StatePanel::setContent(QWidget* next) {
  QPointer<QWidget> old = content;
  content = next;
  stack->addWidget(next);
  stack->setCurrentWidget(next);
  if (old) {
    stack->removeWidget(old);
    old->hide();
    old->deleteLater();  // may be the button whose click led here
  }
  container->setVisible(true);
  container->update();
}

void StatePanel::showMessage(const QString& text) {
  auto* bg = newMessageBackground();
  auto* layout = new QVBoxLayout(bg);
  label = newCenteredLabel(text);
  layout->addWidget(label, 0, Qt::AlignCenter);
  // The old button lives on until its deferred deletion, so the guarded pointer would not be null
  // yet and Button() would still return it.
  button = nullptr;
  setContent(bg);
}

void StatePanel::ShowLoading() { showMessage(QStringLiteral("Loading...")); }

void StatePanel::ShowLoadingProgress(const std::string& message) {
  logger::Debug("Showing loading progress", "message", message);
  showMessage(QString::fromStdString(message));
  logger::Debug("Loading progress displayed", "message", message);
}

void StatePanel::ShowSelectCollection() { showMessage(QStringLiteral("Select a collection from the dropdown above.")); }

// The action is settled when the message is shown: changing OnCreateCollection, OnAddSound or
// OnOpenCollectionEditor later does not affect a button already there. With neither an action nor
// the fallback set, a click does nothing.
void StatePanel::createStatePanelWithButton(const QString& messageText, const QString& buttonText,
                                            std::function<void()> action) {
  auto* bg = newMessageBackground();
  auto* outer = new QVBoxLayout(bg);
  auto* box = new QWidget();
  auto* v = new QVBoxLayout(box);
  label = newCenteredLabel(messageText);
  v->addWidget(label, 0, Qt::AlignHCenter);
  auto* b = new QPushButton(buttonText);
  b->setFixedSize(NoCollectionButtonWidth, NoCollectionButtonHeight);
  // A copy: the button may outlive the panel inside the window.
  QObject::connect(b, &QPushButton::clicked, b, [fn = action ? std::move(action) : OnOpenCollectionEditor] {
    if (fn) fn();
  });
  v->addWidget(b, 0, Qt::AlignHCenter);
  button = b;
  outer->addWidget(box, 0, Qt::AlignCenter);
  setContent(bg);
}

void StatePanel::ShowNoCollections() {
  createStatePanelWithButton(QStringLiteral("Ups!!! You don't have any collections yet"),
                             QStringLiteral("Create a collection"), OnCreateCollection);
}

void StatePanel::ShowNoSounds() {
  createStatePanelWithButton(QStringLiteral("Ups!!! You don't have sounds in this collection yet"),
                             QStringLiteral("Add a new sound"), OnAddSound);
}

// The content stays in place, so MessageText() still returns the last message while the panel is
// hidden.
void StatePanel::Hide() {
  if (container) container->hide();
}

QString StatePanel::MessageText() const { return label ? label->text() : QString(); }

std::unique_ptr<StatePanel> NewStatePanel(std::function<void()> onOpenCollectionEditor) {
  return std::make_unique<StatePanel>(std::move(onOpenCollectionEditor));
}

}  // namespace quenlark::ui::sound_board
