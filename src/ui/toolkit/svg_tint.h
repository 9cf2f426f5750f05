#pragma once

#include <QByteArray>
#include <string_view>

namespace quenlark::ui::toolkit {

// Re-colours a single-colour SVG text: every <path> tag without a fill gets fill="<hex>" (only
// where its tag is spelled "<path" in lower case), then every double-quoted fill attribute
// anywhere (root, groups, paths) becomes fill="<hex>". Strokes, styles, single-quoted fills
// and other elements are left as they are.
QByteArray TintSvg(const QByteArray& svg, std::string_view hex);

}  // namespace quenlark::ui::toolkit
