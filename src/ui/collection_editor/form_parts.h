#pragma once

// Parts the collection form and the sound form are both made of: the titled card that holds a
// form, the four colour entries, shown under the same labels and read into the record fields of
// the same names, and the line between a form's entries and its buttons.

#include <QFormLayout>
#include <QFrame>
#include <QPointer>
#include <string>

#include "ui/collection_editor/card.h"
#include "ui/widgets/color_entry_widget.h"

namespace quenlark::ui::collection_editor {

// A form's top widget and the card that shows its title. The widget is the form's to delete
// until a layout takes it over.
struct FormFrame {
  FormFrame() = default;
  FormFrame(const FormFrame&) = delete;
  FormFrame& operator=(const FormFrame&) = delete;
  ~FormFrame() {
    if (container && !container->parent()) delete container.data();
  }
  QString Title() const { return card ? card->Title() : QString(); }
  void SetTitle(const std::string& title) {
    if (card) card->SetTitle(QString::fromStdString(title));
  }

  QPointer<QWidget> container;
  Card* card = nullptr;
};

struct ColorEntries {
  widgets::ColorEntryWidget* background = nullptr;
  widgets::ColorEntryWidget* text = nullptr;
  widgets::ColorEntryWidget* progressBar = nullptr;
  widgets::ColorEntryWidget* soundwave = nullptr;

  void AddRows(QFormLayout* form) const {
    form->addRow(QStringLiteral("Background Color:"), background);
    form->addRow(QStringLiteral("Text Color:"), text);
    form->addRow(QStringLiteral("Progress Bar Color:"), progressBar);
    form->addRow(QStringLiteral("Soundwave Color:"), soundwave);
  }
  // Record is config::Collection or config::Sound.
  template <typename Record>
  void ReadInto(Record& r) const {
    r.BackgroundColor = background->GetColorString();
    r.TextColor = text->GetColorString();
    r.ProgressBarColor = progressBar->GetColorString();
    r.SoundWaveColor = soundwave->GetColorString();
  }
};

inline QFrame* Separator() {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace quenlark::ui::collection_editor
