#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QStackedLayout;

namespace quenlark::ui::sound_board {

// The board's message panel: one container, reused for every message, each message drawn
// over the theme's background colour. On the UI thread.
class StatePanel {
 public:
  explicit StatePanel(std::function<void()> onOpenCollectionEditor);
  ~StatePanel();
  StatePanel(const StatePanel&) = delete;
  StatePanel& operator=(const StatePanel&) = delete;

  void ShowLoading();
  void ShowLoadingProgress(const std::string& message);
  void ShowSelectCollection();
  void ShowNoCollections();
  void ShowNoSounds();
  void Hide();
  QWidget* GetContainer() const { return container; }

  // Inspection: the message shown and its button (nullptr for a message without one).
  QString MessageText() const;
  QPushButton* Button() const { return button; }

  std::function<void()> OnOpenCollectionEditor;
  // The no-collections and no-sounds buttons call these when set, OnOpenCollectionEditor when not.
  std::function<void()> OnCreateCollection;
  std::function<void()> OnAddSound;

 private:
  void showMessage(const QString& text);
  void createStatePanelWithButton(const QString& messageText, const QString& buttonText,
                                  std::function<void()> action);
  void setContent(QWidget* content);

  QPointer<QWidget> container;
  QStackedLayout* stack = nullptr;
  QPointer<QWidget> content;
  QPointer<QLabel> label;
  QPointer<QPushButton> button;
};

std::unique_ptr<StatePanel> NewStatePanel(std::function<void()> onOpenCollectionEditor);

}  // namespace quenlark::ui::sound_board
