#pragma once

// Parts the collection form and the sound form are both made of: the four colour entries, shown
// under the same labels and read into the record fields of the same names, and the line
// between a form's entries and its buttons.

#include <QFormLayout>
#include <QFrame>

#include "ui/widgets/color_entry_widget.h"

namespace quenlark::ui::collection_editor {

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
