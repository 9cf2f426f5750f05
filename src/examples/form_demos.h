#pragma once

#include <QLayout>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quenlark::config {
struct Sound;
}
namespace quenlark::ui::collection_editor {
class SoundForm;
}
namespace quenlark::ui::widgets {
class ValidatingEntry;
}

namespace quenlark::examples {

// A validator for ValidatingEntry: the whole text must match pattern (characters, not bytes,
// count for "."), else message.
std::function<Status(const std::string&)> PatternValidator(const std::string& pattern, const std::string& message);
// A text entry with a placeholder and a validator that runs on every change; hidden text for a
// password.
ui::widgets::ValidatingEntry* NewValidatedEntry(const char* placeholder, std::function<Status(const std::string&)> v,
                                                bool password = false);
// Runs each entry's validator on its text; true when all pass.
bool ValidateAll(std::initializer_list<ui::widgets::ValidatingEntry*> entries);
// The number of characters (code points) of a UTF-8 text.
size_t CharacterCount(const std::string& text);

// The checks of "form_validations": the message of a failing check, or "" when it passes.
std::string ValidateName(const std::string& name);
std::string ValidateEmail(const std::string& email);
std::string ValidatePassword(const std::string& password);

class EntryWithButton;

// Places the entry and the button side by side over the widget's full height: the button at
// its preferred width, the entry taking the rest.
class EntryWithButtonRenderer : public QLayout {
 public:
  explicit EntryWithButtonRenderer(EntryWithButton* widget);
  ~EntryWithButtonRenderer() override;

  void Layout(QSize size);
  QSize MinSize() const;
  // The entry, then the button.
  std::vector<QWidget*> Objects() const;
  void Refresh();
  void Destroy() {}

  // QLayout
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override;
  QLayoutItem* takeAt(int i) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override { return MinSize(); }
  void setGeometry(const QRect& r) override;

 private:
  EntryWithButton* widget_;
  std::vector<QLayoutItem*> items_;
};

// A text entry with a button beside it.
class EntryWithButton : public QWidget {
 public:
  ui::widgets::ValidatingEntry* Entry = nullptr;
  QPushButton* Button = nullptr;
  EntryWithButtonRenderer* CreateRenderer() const { return renderer_; }

 private:
  friend EntryWithButton* NewEntryWithButton(const std::string& label, std::function<void()> tapped);
  EntryWithButton() = default;
  EntryWithButtonRenderer* renderer_ = nullptr;
};

EntryWithButton* NewEntryWithButton(const std::string& label, std::function<void()> tapped);

// The windows, built and not shown.
std::unique_ptr<QWidget> NewFormWindow();
std::unique_ptr<QWidget> NewFormValidationWindow();
std::unique_ptr<QWidget> NewFormValidationsWindow();
std::unique_ptr<QWidget> NewLoginFormWindow();

// The sample sound of the sound-form demonstration, and a record as "%+v" prints it:
// "{ID:example-sound-1 Label:Example Sound ... Volume:0.7 ...}".
config::Sound SampleSound();
std::string SoundRecordText(const config::Sound& s);

// The "sound_form" window with its form (declared first: the window goes first).
struct SoundFormWindow {
  std::shared_ptr<ui::collection_editor::SoundForm> form;
  std::unique_ptr<QWidget> window;
};
SoundFormWindow NewSoundFormWindow();

}  // namespace quenlark::examples
