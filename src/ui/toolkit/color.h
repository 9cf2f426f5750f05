#pragma once

#include <QColor>
#include <string>

#include "core/color.h"

namespace quenlark::ui::toolkit {

// The program's colour value as Qt paints it: no colour gives an invalid QColor, a colour
// known by premultiplied components is un-premultiplied.
QColor ToQColor(Color c);
// A valid QColor as a straight 8-bit colour; an invalid one as no colour.
Color FromQColor(const QColor& c);

// "#rrggbb" from the high bytes of the premultiplied 16-bit components (lower case, alpha
// dropped, so a translucent colour gives a darker text); black for no colour.
std::string TintHex(Color c);

}  // namespace quenlark::ui::toolkit
