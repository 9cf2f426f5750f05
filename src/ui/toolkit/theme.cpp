/*
 * Turns the theme's named colours and sizes into what Qt draws with: a style, a palette, a font, a
 * style sheet, images and icons. An icon's SVG is tinted with the foreground colour of the running
 * application's settings, then rendered once per icon size. ApplyTheme takes its colours from the
 * theme and variant it is given instead. The system's appearance is read from the application's
 * palette, so it has to be judged before ApplyTheme puts its own palette there.
 */
#include "ui/toolkit/theme.h"

#include <atomic>
#include <fmt/format.h>
#include <mutex>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <QSvgRenderer>

#include "ui/toolkit/application.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/svg_tint.h"

namespace quenlark::ui::toolkit {

namespace {

// Puts its own variant in place of the caller's, so CurrentColor gets dark colours from DarkTheme
// even while the settings ask for the light variant.
class FixedVariantTheme final : public theme::Theme {
 public:
  explicit FixedVariantTheme(int variant) : variant_(variant) {}
  Color ColorNamed(std::string_view name, int) const override { return theme::LookupColor(name, variant_); }

 private:
  int variant_;
};

QColor Q(const theme::Theme& t, std::string_view name, int variant) { return ToQColor(t.ColorNamed(name, variant)); }

// Alpha is written from 0 to 255 like the channels: opaque white gives rgba(255, 255, 255, 255).
std::string StyleSheetColor(const QColor& c) {
  return fmt::format("rgba({}, {}, {}, {})", c.red(), c.green(), c.blue(), c.alpha());
}

// Fusion draws the edges of check boxes, radio buttons and button-like frames a shade off the
// window colour, which on these palettes leaves them barely visible; this draws them again over
// Fusion's in the theme's input border colour.
class EdgeStyle final : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of base, so the caller must not delete it.
  EdgeStyle(QStyle* base, QColor edge) : QProxyStyle(base), edge_(edge) {}

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    QProxyStyle::drawPrimitive(pe, opt, p, w);
    if (!opt || !p || !(opt->state & State_Enabled)) return;
    // Fusion's keyboard focus ring takes the place of the edge.
    if ((opt->state & State_HasFocus) && (opt->state & State_KeyboardFocusChange)) return;
    const QRect r = opt->rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(edge_));
    switch (pe) {
      case PE_IndicatorCheckBox:
        // A one-pixel pen is centred on its path, so the half-pixel shift puts it on whole pixels.
        // A box 16 wide at 0 becomes a path from 0.5 to 15.5, which covers pixels 0 to 15; without
        // the -1 it would spill over to pixel 16.
        p->translate(0.5, 0.5);
        p->drawRect(r.adjusted(0, 0, -1, -1));
        break;
      case PE_IndicatorRadioButton: {
        // The remainder rounds an even width up to an odd one. Width 14 at 0 gives 15 / 2.0 - 1 =
        // 6.5 around a centre of 6 + 1 = 7, so the path runs from 0.5 to 13.5, inside the
        // indicator.
        const qreal radius = (r.width() + (r.width() + 1) % 2) / 2.0 - 1;
        p->drawEllipse(QPointF(r.center() + QPoint(1, 1)), radius, radius);
        break;
      }
      case PE_PanelButtonCommand:
        // Reaches the same half-pixel outline by another route: at height 20 the top is 1 - 0.5 =
        // 0.5 and the bottom 20 - 0.5 = 19.5.
        p->translate(0.5, -0.5);
        p->drawRoundedRect(r.adjusted(0, 1, -1, 0), 2.0, 2.0);
        break;
      case PE_FrameLineEdit:
        p->translate(0.5, 0.5);
        p->drawRoundedRect(r.adjusted(0, 0, -1, -1), 2.0, 2.0);
        break;
      default:
        break;
    }
    p->restore();
  }

  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w) const override {
    // The cast gives null for an option of another type, and such controls go to the base style
    // unchanged, as do disabled sliders.
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(opt);
    if (cc != CC_Slider || !slider || !p || !(slider->subControls & SC_SliderGroove) ||
        !(slider->state & State_Enabled)) {
      QProxyStyle::drawComplexControl(cc, opt, p, w);
      return;
    }
    // The groove's edge goes between the groove and the handle, which stays on top.
    QStyleOptionSlider under = *slider;
    // Works on a copy because the option belongs to the caller, and the handle's flag is needed
    // again below.
    under.subControls &= ~SubControls(SC_SliderHandle);
    QProxyStyle::drawComplexControl(cc, &under, p, w);
    const QRect groove = subControlRect(CC_Slider, slider, SC_SliderGroove, w);
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(edge_));
    p->translate(0.5, 0.5);
    // Lies one pixel inside the groove: for a width of 100 from 0, the path runs from 1.5 to 98.5.
    p->drawRoundedRect(groove.adjusted(1, 1, -2, -2), 1, 1);
    p->restore();
    if (slider->subControls & SC_SliderHandle) {
      QStyleOptionSlider handle = *slider;
      // The handle alone; with the groove still set, this second pass would paint over the edge
      // just drawn.
      handle.subControls = SC_SliderHandle;
      QProxyStyle::drawComplexControl(cc, &handle, p, w);
    }
  }

 private:
  QColor edge_;
};

}  // namespace

// Made on the first call and shared from then on, so each call returns the same object.
ThemePtr DarkTheme() {
  static const ThemePtr t = std::make_shared<const FixedVariantTheme>(theme::kVariantDark);
  return t;
}

ThemePtr LightTheme() {
  static const ThemePtr t = std::make_shared<const FixedVariantTheme>(theme::kVariantLight);
  return t;
}

ThemePtr SystemDefaultTheme() { return theme::SharedBuiltinTheme(); }

int SystemThemeVariant() {
  // Judged once there is an application; before that the answer is dark and not kept.
  static std::atomic<int> judged{-1};
  static std::mutex mu;
  // Once judged, the answer is read without the lock; -1 means not judged yet.
  if (const int v = judged.load(); v >= 0) return v;
  if (!QGuiApplication::instance()) return theme::kVariantDark;
  std::lock_guard lock(mu);
  // Looked at again under the lock: a thread that waited here must keep the first answer, not
  // judge anew from a palette that may have changed since.
  if (judged.load() < 0) {
    // Light unless one of two tests says dark. Without the GTK_THEME suffix the palette decides: a
    // window grey of 48 is below 128, the middle of the 0 to 255 range, and counts as dark.
    int v = theme::kVariantLight;
    // GTK desktops name a dark preference in GTK_THEME ("Adwaita:dark").
    if (qEnvironmentVariable("GTK_THEME").endsWith(QStringLiteral(":dark"), Qt::CaseInsensitive) ||
        QGuiApplication::palette().color(QPalette::Window).lightness() < 128) {
      v = theme::kVariantDark;
    }
    judged.store(v);
  }
  return judged.load();
}

Color CurrentColor(std::string_view name) {
  if (auto app = Application::Current()) {
    const auto theme = app->GetSettings().Theme();
    // Settings without a theme give a default Color, not the built-in theme's.
    return theme ? theme->ColorNamed(name, app->GetSettings().ThemeVariant()) : Color();
  }
  return theme::SharedBuiltinTheme()->ColorNamed(name, theme::kVariantDark);
}

QColor CurrentQColor(std::string_view name) { return ToQColor(CurrentColor(name)); }

float ThemeSize(std::string_view name) { return theme::Size(name); }

resources::ResourcePtr ThemeIconResource(std::string_view name) {
  const resources::Resource* svg = resources::ThemeIconSvg(name);
  if (!svg) return nullptr;
  // The tint is fixed at this call, so a change of theme needs a new resource. The colour in the
  // name keeps the tints apart: mediaMusic in #f0f0f0 becomes mediaMusic_f0f0f0.svg, with
  // substr(1) dropping the sign.
  const std::string hex = TintHex(CurrentColor("foreground"));
  return resources::NewResource(fmt::format("{}_{}.svg", name, hex.substr(1)), TintSvg(svg->Bytes(), hex));
}

QImage ResourceImage(const resources::Resource& res, QSize size) {
  const QByteArray bytes = res.Bytes();
  const std::string_view name = res.Name();
  // The content is searched as well, for SVG under another name, but only in its first 4096 bytes.
  const bool svg = name.ends_with(".svg") || bytes.left(4096).contains("<svg");
  if (!svg) {
    QImage img = QImage::fromData(bytes);
    if (!img.isNull() && size.isValid() && !size.isEmpty() && img.size() != size) {
      // The size is met exactly, whatever the proportions: a 40 by 20 picture asked for at 16 by
      // 16 is squeezed.
      img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return img;
  }
  QSvgRenderer renderer(bytes);
  if (!renderer.isValid()) return QImage();
  if (!size.isValid() || size.isEmpty()) size = renderer.defaultSize();
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, which would show wherever the drawing leaves gaps.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  return img;
}

QIcon ResourceIcon(const resources::Resource& res) {
  QIcon icon;
  // SVG is rendered afresh for each side, so it stays sharp at these sizes. If no image can be
  // read, the icon stays null.
  for (int side : {16, 24, 32, 48, 64}) {
    const QImage img = ResourceImage(res, QSize(side, side));
    if (!img.isNull()) icon.addPixmap(QPixmap::fromImage(img));
  }
  return icon;
}

QIcon ThemeIcon(std::string_view name) {
  const auto res = ThemeIconResource(name);
  return res ? ResourceIcon(*res) : QIcon();
}

void ApplyTheme(QApplication* app, const theme::Theme& t, int variant) {
  if (!app) return;
  const QColor background = Q(t, "background", variant);
  const QColor foreground = Q(t, "foreground", variant);
  const QColor button = Q(t, "button", variant);
  const QColor input = Q(t, "inputBackground", variant);
  const QColor border = Q(t, "inputBorder", variant);
  // The edge colour is fixed when the style is built, so each call makes a new one, which the
  // application then owns. If Fusion cannot be created, the present style stays.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app->setStyle(new EdgeStyle(fusion, border));
  const QColor primary = Q(t, "primary", variant);
  const QColor disabled = Q(t, "disabled", variant);
  const QColor disabledButton = Q(t, "disabledButton", variant);
  const QColor placeholder = Q(t, "placeholder", variant);
  const QColor separator = Q(t, "separator", variant);
  const QColor shadow = Q(t, "shadow", variant);

  QPalette pal;
  pal.setColor(QPalette::Window, background);
  pal.setColor(QPalette::WindowText, foreground);
  pal.setColor(QPalette::Base, input);
  pal.setColor(QPalette::AlternateBase, button);
  pal.setColor(QPalette::ToolTipBase, button);
  pal.setColor(QPalette::ToolTipText, foreground);
  pal.setColor(QPalette::PlaceholderText, placeholder);
  pal.setColor(QPalette::Text, foreground);
  pal.setColor(QPalette::Button, button);
  pal.setColor(QPalette::ButtonText, foreground);
  pal.setColor(QPalette::BrightText, Q(t, "error", variant));
  // The factors are percentages of the HSV value: 100 becomes 130 here and 115 for Midlight, while
  // darker(120) below divides, taking 240 to 200.
  pal.setColor(QPalette::Light, button.lighter(130));
  pal.setColor(QPalette::Midlight, button.lighter(115));
  pal.setColor(QPalette::Mid, border);
  pal.setColor(QPalette::Dark, separator);
  pal.setColor(QPalette::Shadow, shadow);
  pal.setColor(QPalette::Highlight, primary);
  pal.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  pal.setColor(QPalette::Link, primary);
  pal.setColor(QPalette::LinkVisited, primary.darker(120));
  // Has to follow the calls above: setColor without a group writes all groups and would overwrite
  // these disabled colours.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    pal.setColor(QPalette::Disabled, role, disabled);
  }
  pal.setColor(QPalette::Disabled, QPalette::Button, disabledButton);
  pal.setColor(QPalette::Disabled, QPalette::Highlight, disabled);
  app->setPalette(pal);

  QFont font = app->font();
  // Adding 0.5 before the cast rounds to the nearest pixel: 13.5 becomes 14, 13.4 stays 13.
  font.setPixelSize(static_cast<int>(ThemeSize("text") + 0.5f));
  app->setFont(font);

  // The palette does not reach the frames of inputs and tool tips.
  app->setStyleSheet(QString::fromStdString(fmt::format(
      "QToolTip {{ color: {fg}; background-color: {bg}; border: 1px solid {border}; }}\n"
      "QLineEdit, QTextEdit, QPlainTextEdit {{ border: 1px solid {border}; "
      "border-radius: {radius}px; padding: 2px 4px; background-color: {input}; color: {fg}; }}\n"
      "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus {{ border: 1px solid {focus}; }}\n",
      fmt::arg("fg", StyleSheetColor(foreground)), fmt::arg("bg", StyleSheetColor(button)),
      fmt::arg("border", StyleSheetColor(border)), fmt::arg("input", StyleSheetColor(input)),
      fmt::arg("focus", StyleSheetColor(primary)), fmt::arg("radius", static_cast<int>(ThemeSize("inputRadius"))))));
}

}  // namespace quenlark::ui::toolkit
