/*
 * Shows four colour pickers in a two by two window, one per style, each with a hex readout and a
 * swatch below it. A picker's change callback passes the colour to its own displayColor, which
 * updates the label and the ColorRect together.
 */
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/widget_demos.h"
#include "ui/toolkit/color.h"
#include "ui/widgets/color_picker.h"

namespace quenlark::examples {

void ColorRect::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor fill = ui::toolkit::ToQColor(fill_);
  if (fill.isValid()) p.fillRect(rect(), fill);
  const QColor stroke = ui::toolkit::ToQColor(stroke_);
  if (strokeWidth_ > 0 && stroke.isValid()) {
    p.setPen(QPen(stroke, strokeWidth_));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half of it would fall outside the widget. A stroke of 3
    // moves the path in by 1.5 on each side and stays fully visible.
    const qreal half = strokeWidth_ / 2.0;
    p.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
  }
}

std::string hexColorString(Color c) {
  // A colour that is not plain 8-bit RGBA is shown as transparent black; opaque red gives
  // #FF0000FF, alpha last.
  if (!c.IsRGBA8()) return "#00000000";
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.R(), c.G(), c.B(), c.A());
}

void displayColor::setColor(Color c) {
  label->setText(QString::fromStdString(hexColorString(c)));
  rect->SetFillColor(c);
  label->update();
  rect->update();
}

std::shared_ptr<displayColor> newDisplayColor() {
  auto d = std::make_shared<displayColor>();
  d->label = new QLabel;
  d->label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  d->rect = new ColorRect;
  d->rect->setMinimumSize(30, 20);
  d->rect->SetFillColor(Color::RGBA(0, 0, 0, 0));
  return d;
}

std::string PickerStyleName(int style) {
  switch (style) {
    case 1:
      return "StyleHueCircle";
    case 2:
      return "StyleValue";
    case 3:
      return "StyleSaturation";
    default:
      return "StyleHue";
  }
}

QWidget* createPickerContainer(int size, int style) {
  // The cast relies on PickerStyle giving 1 to 3 the meanings that PickerStyleName lists. Any
  // other number, such as 7, falls back to Hue here and to StyleHue there, so picker and caption
  // agree.
  const auto pickerStyle = style >= 1 && style <= 3 ? static_cast<ui::widgets::PickerStyle>(style)
                                                    : ui::widgets::PickerStyle::Hue;
  auto* container = new QWidget;
  auto* picker = new ui::widgets::ColorPicker(size, pickerStyle);
  std::shared_ptr<displayColor> display = newDisplayColor();
  // The callback's copy of the shared pointer keeps the displayColor alive after this function
  // returns; the label and swatch it points to belong to the container once the row is added to
  // its layout.
  picker->SetOnChanged([display](Color c) { display->setColor(c); });
  picker->SetColor(Color::RGBA(255, 0, 0, 255));

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(display->label);
  row->addWidget(display->rect);
  row->addStretch(1);

  auto* box = new QVBoxLayout(container);
  box->addWidget(picker);
  box->addLayout(row);
  box->addWidget(new QLabel(QString::fromStdString(PickerStyleName(style))));
  return container;
}

std::unique_ptr<QWidget> NewColorPickerWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("color picker sample"));
  auto* top = new QHBoxLayout;
  top->addWidget(createPickerContainer(200, 0));
  top->addWidget(createPickerContainer(200, 1));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(createPickerContainer(200, 2));
  bottom->addWidget(createPickerContainer(200, 3));
  auto* box = new QVBoxLayout(window.get());
  box->addLayout(top);
  box->addLayout(bottom);
  window->adjustSize();
  return window;
}

void ColorPickerExample() { RunExample(NewColorPickerWindow); }

}  // namespace quenlark::examples
