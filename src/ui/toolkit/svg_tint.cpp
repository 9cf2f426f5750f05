/*
 * Recolours SVG text in two passes: the first copies the text piece by piece and adds a fill to
 * path tags that have none, the second rewrites the double-quoted fill values, those just added
 * included.
 */
#include "ui/toolkit/svg_tint.h"

#include <QRegularExpression>
#include <QString>

namespace quenlark::ui::toolkit {

QByteArray TintSvg(const QByteArray& svg, std::string_view hex) {
  static const QRegularExpression pathTag(QStringLiteral("(?i)<path([^>]*)>"));
  static const QRegularExpression fillAttr(QStringLiteral("(?i)fill=\"[^\"]*\""));
  const QString h = QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size()));
  const QString fill = QStringLiteral("fill=\"") + h + QStringLiteral("\"");
  const QString text = QString::fromUtf8(svg);

  QString withFills;
  withFills.reserve(text.size() + 64);
  qsizetype last = 0;
  auto it = pathTag.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    withFills += QStringView(text).mid(last, m.capturedStart() - last);
    QString tag = m.captured(0);
    if (!tag.toLower().contains(QStringLiteral("fill="))) {
      const qsizetype at = tag.indexOf(QStringLiteral("<path"));  // case-sensitive on purpose
      // Only the tag's first five characters are replaced, so its other attributes follow the new
      // fill.
      if (at >= 0) tag.replace(at, 5, QStringLiteral("<path ") + fill);
    }
    withFills += tag;
    last = m.capturedEnd();
  }
  // With no match, last is still 0 and this copies the whole text.
  withFills += QStringView(text).mid(last);

  withFills.replace(fillAttr, fill);
  return withFills.toUtf8();
}

}  // namespace quenlark::ui::toolkit
