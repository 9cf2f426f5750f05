/*
 * A form input for one colour, kept in step as text, as a swatch and in a picker dialog. Typing
 * goes through the entry's textChanged signal, which first marks the text as valid or not and then
 * parses it into colorValue, repaints the swatch and calls OnChanged. SetColor and SetText write
 * to the entry too, so a differing text runs that same handler nested inside them before they
 * finish. The picker keeps its choice aside in selectedColor until OK passes it through
 * NormalizeColorAlpha to SetColor. The swatch is two widgets laid on one square, a checkerboard
 * with the colour painted over it.
 */
#include "ui/widgets/color_entry_widget.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include <fmt/format.h>

#include "logger/logger.h"
#include "ui/color_utils/color_utils.h"
#include "ui/resources/resources.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/color_picker.h"
#include "ui/widgets/theme_icon_button.h"

namespace quenlark::ui::widgets {
namespace {

constexpr const char* kFormatError = "Color must be in format #RRGGBBAA (e.g., #FF0000FF)";
constexpr qreal kSwatchRadius = 4;
// Side in pixels, also used as the least height of the entry and the palette button so that the
// row lines up.
constexpr int kMinSwatch = 32;

// A colour as the log shows it: "{R G B A}" for straight colours, the premultiplied
// components for other kinds, "<nil>" for none.
struct LoggedColor {
  Color c;
};
LoggedColor ColorLog(Color c) { return {c}; }

// Gives the logger two forms of one colour, plain and JSON: opaque red becomes {255 0 0 255} and
// {"R":255,"G":0,"B":0,"A":255}. Doubled braces in the format strings are fmt's escape for a
// single one.
logger::Value ToLogValue(const LoggedColor& lc) {
  const Color c = lc.c;
  switch (c.kind()) {
    case Color::Kind::None:
      return logger::NilValue();
    case Color::Kind::RGBA8:
      return logger::OtherValue(fmt::format("{{{} {} {} {}}}", c.R(), c.G(), c.B(), c.A()),
                                fmt::format(R"({{"R":{},"G":{},"B":{},"A":{}}})", c.R(), c.G(), c.B(), c.A()));
    case Color::Kind::Premultiplied16: {
      const auto p = c.Premultiplied16();
      return logger::OtherValue(fmt::format("{{{} {} {} {}}}", p.r, p.g, p.b, p.a),
                                fmt::format(R"({{"R":{},"G":{},"B":{},"A":{}}})", p.r, p.g, p.b, p.a));
    }
  }
  // Reached only when kind() holds a value outside the three cases.
  return logger::NilValue();
}

// Accepts the empty text, which stands for no colour, or # with exactly eight hex digits in either
// case. "#FF0000" fails because the alpha digits are required. The expression is static, so it is
// built once and not on each keystroke.
Status ColorTextValidator(const std::string& text) {
  static const QRegularExpression re(QStringLiteral("^$|^#[0-9A-Fa-f]{8}$"));
  if (re.match(QString::fromStdString(text)).hasMatch()) return {};
  return Fail(kFormatError);
}

// The selector tests the dynamic property that ShowState sets, so the frame turns to the error
// colour (%1) only while "invalid" is true.
QString InvalidStyle() { return QStringLiteral("QLineEdit[invalid=\"true\"] { border: 1px solid %1; }"); }

}  // namespace

// ---- ValidatingEntry ----

ValidatingEntry::ValidatingEntry(QWidget* parent) : QLineEdit(parent) {}

// A new validator does not judge the text already there; that waits for the next ValidateText.
// Removing the validator takes the error mark away, since nothing could clear it on a verdict any
// more.
void ValidatingEntry::SetValidator(Validator v) {
  validator_ = std::move(v);
  if (!validator_) ShowState(false);
}

// Judges the text passed in, which need not be what the entry shows, and updates frame, message
// and tool tip together. The status also goes back to the caller.
Status ValidatingEntry::ValidateText(const std::string& text) {
  Status st = validator_ ? validator_(text) : Status{};
  ShowState(!st.has_value());
  error_ = st ? std::string() : st.error().message();
  setToolTip(QString::fromStdString(error_));
  return st;
}

void ValidatingEntry::ShowState(bool invalid) {
  // Leaves early when the state is unchanged, which spares a restyle on each keystroke. The style
  // sheet is still empty on the first call, so that call goes on even for a valid text and
  // installs the style.
  if (property("invalid").toBool() == invalid && !styleSheet().isEmpty()) return;
  // Must precede ApplyStyle: Qt does not re-evaluate property selectors when a property changes,
  // but setting the style sheet again does.
  setProperty("invalid", invalid);
  ApplyStyle();
  if (!invalid) {
    error_.clear();
    setToolTip({});
  }
}

void ValidatingEntry::ApplyStyle() {
  styling_ = true;  // a new style sheet sends palette changes of its own
  setStyleSheet(InvalidStyle().arg(toolkit::CurrentQColor("error").name()));
  styling_ = false;
}

void ValidatingEntry::changeEvent(QEvent* e) {
  QLineEdit::changeEvent(e);
  // Before the first validation there is no style sheet and so no colour to renew. Without the
  // styling_ test, ApplyStyle would call itself through the palette change it causes.
  if (e->type() == QEvent::PaletteChange && !styling_ && !styleSheet().isEmpty()) ApplyStyle();  // new theme
}

// ---- SquareLayout ----

SquareLayout::~SquareLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

QLayoutItem* SquareLayout::itemAt(int i) const {
  return i >= 0 && i < count() ? items_[static_cast<size_t>(i)] : nullptr;
}

// Ownership of the item passes to the caller. The null for an index out of range is also what ends
// the destructor's loop.
QLayoutItem* SquareLayout::takeAt(int i) {
  if (i < 0 || i >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<size_t>(i)];
  items_.erase(items_.begin() + i);
  return item;
}

// Only the children's minimum heights count, not their widths: heights of 20 and 40 give max(32,
// 20, 40), a 40 × 40 square.
QSize SquareLayout::minimumSize() const {
  if (items_.empty()) return {0, 0};
  int side = kMinSwatch;
  for (auto* item : items_) side = std::max(side, item->minimumSize().height());
  return {side, side};
}

// All children get the same rectangle and so overlap; which one is on top follows from the
// widgets' stacking order, not from the layout. A 50 × 32 box gives a side of 32 and leaves 18
// pixels free on the right.
void SquareLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  if (items_.empty()) return;
  const int side = std::min(r.width(), r.height());
  for (auto* item : items_) item->setGeometry(QRect(r.topLeft(), QSize(side, side)));
}

// ---- swatch parts ----

CheckerboardImage::CheckerboardImage(QWidget* parent) : QWidget(parent) {
  image_.loadFromData(resources::ResourceCheckerboardPng.Bytes());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CheckerboardImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  // Same radius as the colour's rounded rectangle, so the board's corners do not show outside it.
  clip.addRoundedRect(QRectF(rect()), kSwatchRadius, kSwatchRadius);
  p.setClipPath(clip);
  p.drawImage(QRectF(rect()), image_);
}

ColorIndicator::ColorIndicator(QWidget* parent) : QWidget(parent), fill_(255, 255, 255) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ColorIndicator::SetFillColor(const QColor& c) {
  fill_ = c;
  update();
}

void ColorIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(toolkit::CurrentQColor("foreground"), 1));
  p.setBrush(fill_);
  // A pen one pixel wide is centred on its path, so half a pixel of inset keeps it inside: for 32
  // × 32 the path runs from 0.5 to 31.5 and the stroke covers 0 to 32.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kSwatchRadius, kSwatchRadius);
}

// ---- ColorEntryWidget ----

Color NormalizeColorAlpha(Color c) {
  if (c.IsNone()) return c;
  // Straight components survive alpha 0, so the hue can be recovered: (255, 0, 0, 0) becomes
  // opaque red, while (0, 0, 0, 0) becomes no colour.
  if (c.IsRGBA8()) {
    if (c.A() > 0) return c;
    if (c.R() == 0 && c.G() == 0 && c.B() == 0) {
      logger::Debug("normalizeColorAlpha: detected transparent black, returning nil");
      return Color();
    }
    logger::Debug("normalizeColorAlpha: color has alpha=0, setting to 255", "originalColor", ColorLog(c));
    return Color::RGBA(c.R(), c.G(), c.B(), 255);
  }
  // The shift keeps the high byte, so a 16-bit alpha below 256 counts as 0: 0x0080 >> 8 is 0.
  // Premultiplied components normally do not exceed alpha, so such a colour has zero bytes
  // throughout and ends as no colour; the last return is for components larger than their alpha.
  const auto p = c.Premultiplied16();
  const auto r = static_cast<uint8_t>(p.r >> 8), g = static_cast<uint8_t>(p.g >> 8),
             b = static_cast<uint8_t>(p.b >> 8), a = static_cast<uint8_t>(p.a >> 8);
  if (a > 0) return c;
  if (r == 0 && g == 0 && b == 0) {
    logger::Debug("normalizeColorAlpha: detected transparent black (RGBA), returning nil");
    return Color();
  }
  logger::Debug("normalizeColorAlpha: color has alpha=0, setting to 255", "originalColor", ColorLog(c));
  return Color::RGBA(r, g, b, 255);
}

ColorEntryWidget* NewColorEntryWidget(const ColorEntryWidgetOptions& options) {
  return new ColorEntryWidget(options);
}

// options.Parent only hosts the dialog; the widget itself starts without a Qt parent.
ColorEntryWidget::ColorEntryWidget(const ColorEntryWidgetOptions& options) : QWidget(nullptr) {
  logger::Debug("Creating new ColorEntryWidget", "hasDefaultColor", !options.DefaultColor.IsNone(), "hasParent",
                options.Parent != nullptr, "hasOnChanged", static_cast<bool>(options.OnChanged));
  colorValue = options.DefaultColor;
  onChanged = options.OnChanged;
  parent = options.Parent;
  Entry = new ValidatingEntry(this);

  if (!colorValue.IsNone()) {
    // If the conversion fails, the entry starts empty although colorValue keeps the default
    // colour.
    auto hex = color_utils::ColorToHexWithAlpha(colorValue, true);
    if (hex) {
      Text = *hex;
      logger::Debug("ColorEntryWidget initialized with default color", "hex", *hex, "colorValue",
                    ColorLog(colorValue));
    } else {
      logger::Debug("ColorEntryWidget initialized with default color but failed to convert to hex", "error",
                    hex.error());
    }
  } else {
    logger::Debug("ColorEntryWidget initialized without default color", "colorValue", ColorLog(colorValue));
  }
  // Set before textChanged is connected, so the starting text neither calls OnChanged nor gets
  // validated.
  Entry->setText(QString::fromStdString(Text));

  Entry->setPlaceholderText(QStringLiteral("#RRGGBBAA"));
  Entry->SetValidator(ColorTextValidator);
  QObject::connect(Entry, &QLineEdit::textChanged, this, [this](const QString& t) {
    const std::string text = t.toStdString();
    logger::Debug("Entry text changed", "text", text);
    // The entry marks a rejected text itself (border, tooltip); handleTextInput sets the colour.
    (void)Entry->ValidateText(text);
    handleTextInput(text);
  });

  button = new ThemeIconButton("colorPalette", this);
  QObject::connect(button, &QToolButton::clicked, this, [this] { openPicker(); });

  // Creates the container that the row takes below and the parts that updateColorIndicator paints,
  // so it has to come first.
  initColorIndicator();
  updateColorIndicator();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(toolkit::Padding()));
  row->addWidget(colorIndicatorContainer);
  row->addWidget(Entry, 1);
  row->addWidget(button);
  // The button becomes a square as high as the entry: a hint of 26 gives 32, a hint of 40 stays
  // 40.
  const int h = std::max(kMinSwatch, Entry->sizeHint().height());
  button->setFixedSize(h, h);
  Entry->setMinimumHeight(h);
  setFocusProxy(Entry);  // typing goes to the inner entry

  // Comes after colorValue is set, because the dialog starts from it. Without a host, dialog,
  // picker and both dialog buttons stay null.
  if (parent) createPickerDialog();
  logger::Debug("ColorEntryWidget created successfully", "initialText", Text, "initialColorValue",
                ColorLog(colorValue));
}

ColorEntryWidget::~ColorEntryWidget() {
  // The dialog lives under the host window; it must not outlive the widget that handles it.
  delete dialog;
}

// Built from colorValue and not from Text, so a text that could not be parsed is not handed out.
std::string ColorEntryWidget::GetColorString() const { return color_utils::ColorToHex(colorValue); }

void ColorEntryWidget::initColorIndicator() {
  logger::Debug("Initializing color indicator components");
  colorIndicatorContainer = new QWidget(this);
  colorIndicatorContainer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* box = new SquareLayout(colorIndicatorContainer);
  checkerboardImage = new CheckerboardImage(colorIndicatorContainer);
  // Siblings created later are stacked higher, so swapping these two creations would hide the
  // colour behind the board.
  colorIndicator = new ColorIndicator(colorIndicatorContainer);  // above the checkerboard
  box->addWidget(checkerboardImage);
  box->addWidget(colorIndicator);
  logger::Debug("Color indicator components initialized", "hasColorIndicator", colorIndicator != nullptr,
                "hasCheckerboardImage", checkerboardImage != nullptr, "hasContainer",
                colorIndicatorContainer != nullptr);
}

void ColorEntryWidget::updateColorIndicator() {
  logger::Debug("updateColorIndicator called", "colorValue", ColorLog(colorValue), "hasColorIndicator",
                colorIndicator != nullptr, "hasCheckerboardImage", checkerboardImage != nullptr);
  if (!colorIndicator || !checkerboardImage) {
    logger::Debug("updateColorIndicator: missing components, skipping update");
    return;
  }
  if (colorValue.IsNone()) {
    logger::Debug("Updating color indicator to empty state", "colorValue", ColorLog(colorValue));
    // Alpha 0 lets the board show through; the indicator still draws its outline.
    colorIndicator->SetFillColor(QColor(0, 0, 0, 0));
    logger::Debug("Color indicator updated: checkerboard visible, color transparent");
    return;
  }
  colorIndicator->SetFillColor(toolkit::ToQColor(colorValue));
}

// Runs inside the entry's textChanged signal. The colour follows HexToColor and not the
// validator's verdict, which affects only the entry's look. A text that does not parse resets the
// colour to none and still calls OnChanged, so listeners do not keep the previous colour.
void ColorEntryWidget::handleTextInput(const std::string& text) {
  logger::Debug("handleTextInput called", "text", text, "previousColorValue", ColorLog(colorValue));
  Text = text;
  auto parsed = color_utils::HexToColor(text);
  if (!parsed) {
    logger::Debug("handleTextInput: invalid hex color", "text", text, "error", parsed.error());
    colorValue = Color();
    updateColorIndicator();
    if (onChanged) onChanged(Color());
    return;
  }
  logger::Debug("handleTextInput: valid hex color parsed", "parsedColor", ColorLog(*parsed), "text", text);
  colorValue = *parsed;
  updateColorIndicator();
  if (onChanged) onChanged(colorValue);
  logger::Debug("handleTextInput: color updated successfully", "colorValue", ColorLog(colorValue));
}

// Qt emits textChanged during setText, so handleTextInput has already replaced Text and colorValue
// and called OnChanged when this returns.
void ColorEntryWidget::setEntryText(const std::string& text) {
  const QString q = QString::fromStdString(text);
  if (Entry->text() != q) Entry->setText(q);
}

void ColorEntryWidget::SetColor(Color c) {
  logger::Debug("SetColor called", "newColor", ColorLog(c), "previousColorValue", ColorLog(colorValue));
  colorValue = c;
  auto hex = color_utils::ColorToHexWithAlpha(c, true);
  if (!hex) {
    logger::Debug("SetColor: failed to convert color to hex", "error", hex.error());
    Text.clear();
  } else {
    logger::Debug("SetColor: color converted to hex successfully", "hex", *hex);
    Text = *hex;
  }
  // When the text differs, the nested handler sets colorValue to the colour read back from the
  // text, while the OnChanged call below still passes c.
  setEntryText(Text);
  updateColorIndicator();
  if (onChanged) onChanged(c);
  logger::Debug("SetColor completed", "colorValue", ColorLog(colorValue), "text", Text);
}

void ColorEntryWidget::SetText(const std::string& text) {
  logger::Debug("SetText called", "text", text, "previousText", Text, "previousColorValue", ColorLog(colorValue));
  Text = text;
  setEntryText(text);
  // Parsed here as well because the handler does not run when the entry already showed this text.
  auto parsed = color_utils::HexToColor(text);
  if (!parsed) {
    logger::Debug("SetText: invalid hex color, setting colorValue to nil", "text", text, "error", parsed.error());
    colorValue = Color();
  } else {
    logger::Debug("SetText: valid hex color parsed", "parsedColor", ColorLog(*parsed), "text", text);
    colorValue = *parsed;
    logger::Debug("SetText: color updated successfully", "colorValue", ColorLog(colorValue));
  }
  updateColorIndicator();
  if (onChanged) onChanged(colorValue);
}

// Also marks the entry, which is how a starting text can get its first verdict.
Status ColorEntryWidget::Validate() { return Entry->ValidateText(Text); }

void ColorEntryWidget::createPickerDialog() {
  picker = new ColorPicker(200, PickerStyle::Hue);
  if (colorValue.IsNone()) {
    const Color white = Color::RGBA(255, 255, 255, 255);
    logger::Debug("Color picker starting at white, no color set", "defaultColor", ColorLog(white));
    // White is just where the picker starts. The callback is not connected yet, so selectedColor
    // is set below from colorValue and stays none when there is no colour.
    picker->SetColor(white);
  } else {
    picker->SetColor(colorValue);
  }
  selectedColor = colorValue;
  // Moves in the picker change selectedColor alone; the entry, the swatch and OnChanged wait for
  // OK.
  picker->SetOnChanged([this](Color c) {
    logger::Debug("Color picker changed", "selectedColor", ColorLog(c));
    selectedColor = c;
  });

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(picker, 1);
  auto* buttons = new QHBoxLayout;
  cancelButton = new QPushButton(QStringLiteral("Cancel"));
  okButton = new QPushButton(QStringLiteral("OK"));
  okButton->setDefault(true);
  buttons->addWidget(cancelButton);
  buttons->addWidget(okButton);
  column->addLayout(buttons);

  dialog = toolkit::NewCustomWithoutButtons(QStringLiteral("Select Color"), content, parent);
  dialog->resize(250, 300);
  // Closed rather than only hidden, so the application does not count it as a window still open.
  QObject::connect(cancelButton, &QPushButton::clicked, dialog, [this] { dialog->close(); });
  // With the dialog as context object, the connection ends when the dialog is deleted.
  QObject::connect(okButton, &QPushButton::clicked, dialog, [this] { onOk(); });
}

void ColorEntryWidget::openPicker() {
  // Null without a host, and also once the host window has deleted the dialog. The picker and OK
  // button are plain pointers into that dialog, so this test must come before their use.
  if (!dialog) return;
  logger::Debug("Opening color picker", "currentColorValue", ColorLog(colorValue));
  Color start = colorValue;
  if (start.IsNone()) {
    start = Color::RGBA(255, 255, 255, 255);
    logger::Debug("Opening color picker: colorValue is nil, using white as default", "defaultColor",
                  ColorLog(start));
  }
  picker->SetColor(start);
  // show() returns at once; the result arrives later through onOk.
  dialog->show();
  dialog->raise();
  // Lets the keyboard confirm the choice straight away.
  okButton->setFocus();
}

void ColorEntryWidget::onOk() {
  logger::Debug("Color picker OK pressed", "selectedColor", ColorLog(selectedColor));
  if (selectedColor.IsNone()) {
    logger::Debug("No color selected, clearing entry");
    SetColor(Color());
  } else {
    // A hue picked with alpha 0 would be invisible, so it is made opaque: (0, 128, 255, 0) ends up
    // as #0080FFFF in the entry.
    const Color normalized = NormalizeColorAlpha(selectedColor);
    logger::Debug("Color picker selection normalized", "originalColor", ColorLog(selectedColor), "normalizedColor",
                  ColorLog(normalized));
    SetColor(normalized);
  }
  dialog->close();
}

}  // namespace quenlark::ui::widgets
