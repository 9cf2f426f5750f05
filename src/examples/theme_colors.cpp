/*
 * Lists the named colours of a theme as swatches with their hex values and switches between the
 * light and dark theme at the press of a button. currentTheme drives the display: the constructor
 * and onThemeToggle set it, pass it to the application settings and then call updateColorsDisplay,
 * which builds the rows from ColorTable. Rows are not recoloured in place but discarded and
 * created again.
 */
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/widget_demos.h"
#include "logger/logger.h"
#include "ui/theme/palette.h"

namespace quenlark::examples {

namespace {

QFrame* Separator() {
  auto* s = new QFrame;
  s->setFrameShape(QFrame::HLine);
  return s;
}

QLabel* Subdued(const QString& text) {
  auto* l = new QLabel(text);
  // Uses a palette role instead of a fixed colour, so the text follows when the palette changes
  // with the theme.
  l->setForegroundRole(QPalette::PlaceholderText);
  return l;
}

}  // namespace

std::string colorToHex(Color c) {
  const Color::RGBA64 p = c.Premultiplied16();
  // Shifting by 8 keeps the high byte of each 16-bit channel, so 0x8040 prints as 80. The order is
  // red, green, blue, alpha, and the colour channels are the premultiplied ones.
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", p.r >> 8, p.g >> 8, p.b >> 8, p.a >> 8);
}

const std::vector<std::pair<std::string, std::string>>& themeColorsExample::ColorTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Each pair is a caption and the name used to look the colour up; their order is the
  // order of the rows.
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"Background", "background"},   {"Button", "button"},
      {"Disabled", "disabled"},       {"Disabled Button", "disabledButton"},
      {"Error", "error"},             {"Focus", "focus"},
      {"Foreground", "foreground"},   {"Hover", "hover"},
      {"Input Background", "inputBackground"},
      {"Input Border", "inputBorder"}, {"Placeholder", "placeholder"},
      {"Pressed", "pressed"},         {"Primary", "primary"},
      {"Scroll Bar", "scrollBar"},    {"Selection", "selection"},
      {"Separator", "separator"},     {"Shadow", "shadow"},
      {"Success", "success"},         {"Warning", "warning"},
  };
  return table;
}

themeColorsExample::themeColorsExample(std::shared_ptr<ui::toolkit::Application> application)
    : app(std::move(application)), window(std::make_unique<QWidget>()) {
  logger::Debug("Theme colors example started");
  currentTheme = ui::toolkit::LightTheme();
  // The parameter was moved from in the initialiser list and is empty now, so the body has to use
  // the member app.
  app->GetSettings().SetTheme(currentTheme);

  window->setWindowTitle(QStringLiteral("Qt Theme Colors - Light & Dark Mode"));
  auto* header = new QLabel(QStringLiteral("Qt Theme Colors"));
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  header->setAlignment(Qt::AlignCenter);

  themeButton = new QPushButton(QStringLiteral("Switch to Dark Mode"));
  QObject::connect(themeButton, &QPushButton::clicked, window.get(), [this] { onThemeToggle(); });

  colorsContainer = new QWidget;
  colorsLayout = new QVBoxLayout(colorsContainer);
  scrollContainer = new QScrollArea;
  scrollContainer->setWidget(colorsContainer);
  scrollContainer->setWidgetResizable(true);
  scrollContainer->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollContainer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollContainer->setMinimumSize(780, 550);
  // Needs currentTheme and colorsLayout, which is why both are set before this call.
  updateColorsDisplay();

  auto* box = new QVBoxLayout(window.get());
  box->addWidget(header);
  box->addWidget(Separator());
  box->addWidget(themeButton);
  box->addWidget(Separator());
  box->addWidget(scrollContainer, 1);
  window->resize(800, 600);
  logger::Debug("Theme colors example window created", "theme", "Light");
}

themeColorsExample::~themeColorsExample() = default;

int themeColorsExample::Variant() const {
  // Compares with what DarkTheme() returns, so that must be the same object on each call. Any
  // other theme counts as light.
  return currentTheme == ui::toolkit::DarkTheme() ? ui::theme::kVariantDark : ui::theme::kVariantLight;
}

// The button's text names the mode a click leads to, while the window title names the one in
// force. The theme has to be switched before the rows are rebuilt, since they read their colours
// from currentTheme.
void themeColorsExample::onThemeToggle() {
  logger::Debug("Theme toggle requested");
  if (currentTheme == ui::toolkit::LightTheme()) {
    currentTheme = ui::toolkit::DarkTheme();
    app->GetSettings().SetTheme(currentTheme);
    themeButton->setText(QStringLiteral("Switch to Light Mode"));
    window->setWindowTitle(QStringLiteral("Qt Theme Colors - Dark Mode"));
    logger::Debug("Theme switched to Dark");
  } else {
    currentTheme = ui::toolkit::LightTheme();
    app->GetSettings().SetTheme(currentTheme);
    themeButton->setText(QStringLiteral("Switch to Dark Mode"));
    window->setWindowTitle(QStringLiteral("Qt Theme Colors - Light Mode"));
    logger::Debug("Theme switched to Light");
  }
  window->update();
  updateColorsDisplay();
}

void themeColorsExample::updateColorsDisplay() {
  logger::Debug("Updating colors display");
  // takeAt only detaches an item: the row would remain a child of the container, so both the
  // widget and its item are deleted. An empty layout yields null and ends the loop.
  while (QLayoutItem* item = colorsLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) delete w;
    delete item;
  }
  for (const auto& [caption, name] : ColorTable()) {
    colorsLayout->addWidget(createColorBox(caption, name, currentTheme->ColorNamed(name, Variant())));
  }
  colorsContainer->update();
  logger::Debug("Colors display updated", "colorCount", static_cast<int>(ColorTable().size()));
}

// The parts are created without parents and come to belong to row through its layout. The row
// itself has none until the caller adds it to a layout.
QWidget* themeColorsExample::createColorBox(const std::string& caption, const std::string& name, Color color) {
  auto* row = new QWidget;
  auto* rect = new ColorRect;
  rect->SetFillColor(color);
  rect->setMinimumSize(100, 50);
  // The outline keeps a swatch recognisable when its fill matches the background behind it.
  rect->SetStroke(currentTheme->ColorNamed("inputBorder", Variant()), 1);

  auto* labels = new QVBoxLayout;
  labels->setSpacing(0);
  labels->addWidget(new QLabel(QString::fromStdString(fmt::format("{}:", caption))));
  labels->addWidget(Subdued(QString::fromStdString(colorToHex(color))));
  labels->addWidget(Subdued(QString::fromStdString(name)));

  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(rect);
  box->addLayout(labels, 1);
  return row;
}

void ThemeColorsExample() {
  auto app = ExampleApp();
  // The constructor already applies a theme through the application, so app must exist first.
  themeColorsExample demo(app);
  RunUntilClosed(*app, demo.window);
}

}  // namespace quenlark::examples
