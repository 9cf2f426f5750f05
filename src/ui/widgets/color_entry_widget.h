#pragma once

#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/error.h"

class QDialog;
class QPushButton;
class QToolButton;

namespace quenlark::ui::widgets {

class ColorPicker;

// A one-line text entry with an optional validator whose result it shows: a failing text
// gets the theme's error colour on its frame and the error's text as its tool tip.
class ValidatingEntry : public QLineEdit {
 public:
  using Validator = std::function<Status(const std::string&)>;

  explicit ValidatingEntry(QWidget* parent = nullptr);

  void SetValidator(Validator v);
  bool HasValidator() const { return static_cast<bool>(validator_); }
  // Runs the validator on text and shows the result; success without a validator.
  Status ValidateText(const std::string& text);
  // ValidateText on what the entry shows.
  Status Validate() { return ValidateText(text().toStdString()); }
  // The message shown for the last failing validation, empty while valid.
  const std::string& ValidationError() const { return error_; }

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void ShowState(bool invalid);
  void ApplyStyle();
  Validator validator_;
  std::string error_;
  bool styling_ = false;
};

// Lays every child out at its top-left corner as the same square, as large as the box's
// smaller side; at least 32 × 32 (or the tallest child's minimum height) when it has a child.
class SquareLayout : public QLayout {
 public:
  explicit SquareLayout(QWidget* parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~SquareLayout() override;

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override;
  QLayoutItem* takeAt(int i) override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;
  void setGeometry(const QRect& r) override;

 private:
  std::vector<QLayoutItem*> items_;
};

// The swatch's checkerboard: the picture stretched over the area, corners rounded.
class CheckerboardImage : public QWidget {
 public:
  explicit CheckerboardImage(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

// The swatch's colour: a rounded rectangle outlined in the theme's foreground colour.
class ColorIndicator : public QWidget {
 public:
  explicit ColorIndicator(QWidget* parent = nullptr);
  // The fill; fully transparent shows the checkerboard alone.
  void SetFillColor(const QColor& c);
  const QColor& FillColor() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_;
};

struct ColorEntryWidgetOptions {
  Color DefaultColor;                      // the starting colour; none for an empty entry
  std::function<void(Color)> OnChanged;    // every change, see SetColor and SetText
  QWidget* Parent = nullptr;               // hosts the picker dialog; without it the palette button does nothing
};

// The input for one colour text "#RRGGBBAA": a swatch over a checkerboard, the entry and a
// palette button that opens a picker dialog. An empty entry means no colour.
class ColorEntryWidget : public QWidget {
 public:
  ~ColorEntryWidget() override;

  // The inner text entry.
  ValidatingEntry* Entry = nullptr;
  // The last text set or typed.
  std::string Text;

  Color GetColor() const { return colorValue; }
  // "#RRGGBBAA" in upper case, or empty for no colour: what the forms store.
  std::string GetColorString() const;
  // OnChanged is called once when the entry already showed c's text, twice when it changed
  // (first with the colour parsed back from the new text, then with c).
  void SetColor(Color c);
  // Takes the text as typed; OnChanged as for SetColor, the second call with the parsed colour.
  void SetText(const std::string& text);
  // The entry's validator on Text (not on what the entry shows now).
  Status Validate();

  // The parts, for layouts built around the widget and for tests.
  QToolButton* PaletteButton() const { return button; }
  QWidget* ColorIndicatorContainer() const { return colorIndicatorContainer; }
  ColorIndicator* ColorIndicatorRect() const { return colorIndicator; }
  // The "Select Color" dialog and its parts; nullptr without a parent.
  QDialog* PickerDialog() const { return dialog.data(); }
  ColorPicker* Picker() const { return picker; }
  QPushButton* OkButton() const { return okButton; }
  QPushButton* CancelButton() const { return cancelButton; }
  // The colour the dialog's "OK" would take.
  Color SelectedColor() const { return selectedColor; }

 private:
  friend ColorEntryWidget* NewColorEntryWidget(const ColorEntryWidgetOptions& options);
  explicit ColorEntryWidget(const ColorEntryWidgetOptions& options);

  void initColorIndicator();
  void updateColorIndicator();
  void handleTextInput(const std::string& text);
  void createPickerDialog();
  void openPicker();
  void onOk();
  // Shows text in the entry; the entry's change handler runs only when it differs.
  void setEntryText(const std::string& text);

  QToolButton* button = nullptr;
  Color colorValue;
  std::function<void(Color)> onChanged;
  QWidget* parent = nullptr;
  QPointer<QDialog> dialog;
  ColorPicker* picker = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
  Color selectedColor;
  ColorIndicator* colorIndicator = nullptr;
  CheckerboardImage* checkerboardImage = nullptr;
  QWidget* colorIndicatorContainer = nullptr;
};

// Builds the widget (no parent; the layout it is placed in takes it). No OnChanged call here.
ColorEntryWidget* NewColorEntryWidget(const ColorEntryWidgetOptions& options);

// The dialog's rule for a picked colour: alpha above 0 is kept; transparent black is no
// colour; any other colour with alpha 0 becomes opaque. Colours of another kind are read
// through the high bytes of their premultiplied 16-bit components.
Color NormalizeColorAlpha(Color c);

}  // namespace quenlark::ui::widgets
