/*
 * Converts between the program's colour value and QColor, and formats a colour as hex text.
 */
#include "ui/toolkit/color.h"

#include <fmt/format.h>

#include <QRgba64>

namespace quenlark::ui::toolkit {

QColor ToQColor(Color c) {
  switch (c.kind()) {
    case Color::Kind::None:
      return QColor();
    case Color::Kind::RGBA8:
      return QColor(c.R(), c.G(), c.B(), c.A());
    case Color::Kind::Premultiplied16: {
      const auto p = c.Premultiplied16();
      return QColor(QRgba64::fromRgba64(p.r, p.g, p.b, p.a).unpremultiplied());
    }
  }
  return QColor();
}

// Converting to RGB first lets a QColor held in another model, such as HSV, be read by its red,
// green and blue.
Color FromQColor(const QColor& c) {
  if (!c.isValid()) return Color();
  const QColor rgb = c.toRgb();
  return Color::RGBA(static_cast<uint8_t>(rgb.red()), static_cast<uint8_t>(rgb.green()),
                     static_cast<uint8_t>(rgb.blue()), static_cast<uint8_t>(rgb.alpha()));
}

std::string TintHex(Color c) {
  const auto p = c.Premultiplied16();
  // The shift truncates: a component of 0x80ff gives "80".
  return fmt::format("#{:02x}{:02x}{:02x}", p.r >> 8, p.g >> 8, p.b >> 8);
}

}  // namespace quenlark::ui::toolkit
