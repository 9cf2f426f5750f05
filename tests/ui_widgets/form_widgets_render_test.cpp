// The colour entry, its "Select Color" dialog, the picker styles and the volume and file-upload
// widgets are drawn in the theme's colours, in both themes; `make screenshots` keeps them as
// ui_widgets/<what>_<theme>.png for a look by eye.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/color_utils/color_utils.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/color_entry_widget.h"
#include "ui/widgets/color_picker.h"
#include "ui/widgets/file_upload_widget.h"
#include "ui/widgets/volumen_widget.h"
#include "support/qt_screenshots.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace tk = quenlark::ui::toolkit;
using quenlark::Color;

namespace {

// The parameter is the theme's name. SetUp picks the theme by it and Check ends the picture's name
// with it, so the dark and light runs keep separate pictures.
class FormWidgetsRender : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    auto app = w::testing::App();
    app->GetSettings().SetTheme(std::string(GetParam()) == "dark" ? tk::DarkTheme() : tk::LightTheme());
    w::testing::Drain();
  }
  // The picture is in the theme's colours; it is kept under what.
  void Check(QWidget* w, const char* what) const {
    const QImage img = quenlark::test_support::Grab(w);
    // An EXPECT, not an ASSERT, so a picture that fails the check is still kept below for a look.
    EXPECT_TRUE(quenlark::test_support::LooksDrawn(img, tk::CurrentQColor("background")));
    quenlark::test_support::KeepScreenshot(img, QStringLiteral("ui_widgets/%1_%2").arg(what, GetParam()));
  }
};

w::ColorEntryWidget* Entry(QWidget* parent, const char* text) {
  w::ColorEntryWidgetOptions o;
  o.Parent = parent;
  auto* e = w::NewColorEntryWidget(o);
  // Empty text leaves the entry as it was built, as in the progress bar row. The text is
  // dereferenced here, so it must not be null.
  if (*text) e->SetText(text);
  return e;
}

TEST_P(FormWidgetsRender, FormWidgets) {
  QWidget frame;
  frame.setAutoFillBackground(true);
  auto* form = new QFormLayout(&frame);
  form->setContentsMargins(16, 16, 16, 16);
  form->addRow("Background Color:", Entry(&frame, "#784390FF"));
  form->addRow("Text Color:", Entry(&frame, "#00A0FF80"));
  form->addRow("Progress Bar Color:", Entry(&frame, ""));
  form->addRow("Soundwave Color:", Entry(&frame, "#FF0000"));
  w::VolumeWidgetOptions v;
  v.Volume = 0.7;
  // The options name no parent: addRow hands the widget to the frame, which then owns it.
  form->addRow("Volume:", w::NewVolumeWidget(v));
  w::FileUploadWidgetOptions f;
  f.BasePath = "/cfg";
  f.AllowedFormats = {".mp3"};
  f.CurrentFile = "sounds/airhorn.mp3";
  f.Parent = &frame;
  form->addRow("File:", w::NewFileUploadWidget(f));
  // Only the current file changes, so the second row shows the same widget with no file chosen.
  f.CurrentFile = "";
  form->addRow("File:", w::NewFileUploadWidget(f));
  // The height comes from the size hint, so it must be read after the last row is added.
  frame.resize(480, frame.sizeHint().height());
  frame.show();
  w::testing::Drain();
  Check(&frame, "form_widgets");
}

TEST_P(FormWidgetsRender, ColorDialog) {
  QWidget host;
  host.resize(600, 500);
  host.show();
  auto* e = Entry(&host, "#2E86DEC0");
  e->setParent(&host);
  // click() needs an enabled button, not a visible one. Its return with the dialog still open also
  // shows that opening does not block in a loop of its own.
  e->PaletteButton()->click();
  QDialog* dlg = e->PickerDialog();
  ASSERT_TRUE(dlg->isVisible());
  w::testing::Drain();
  Check(dlg, "color_dialog");
}

TEST_P(FormWidgetsRender, PickerStyles) {
  QWidget frame;
  frame.setAutoFillBackground(true);
  auto* grid = new QGridLayout(&frame);
  // The index picks both the caption and, by the cast below, the style, so the names must stand in
  // the order of PickerStyle's values.
  const char* names[] = {"StyleHue", "StyleHueCircle", "StyleValue", "StyleSaturation"};
  for (int i = 0; i < 4; ++i) {
    auto* box = new QVBoxLayout;
    auto* picker = new w::ColorPicker(200, static_cast<w::PickerStyle>(i));
    auto* label = new QLabel(names[i]);
    picker->SetOnChanged([label, i, names](Color c) {
      label->setText(QStringLiteral("%1  %2").arg(names[i]).arg(QString::fromStdString(quenlark::ui::color_utils::ColorToHex(c))));
    });
    // Set after the callback, so that a change reported by SetColor reaches the label. Pickers 1
    // and 3 stay red; 0 and 2 get another colour.
    picker->SetColor(Color::RGBA(255, 0, 0, 255));
    if (i == 0) picker->SetColor(Color::RGBA(0x2E, 0x86, 0xDE, 0xC0));
    if (i == 2) picker->SetColor(Color::RGBA(0x80, 0x40, 0x20, 0xFF));
    box->addWidget(picker);
    box->addWidget(label);
    // Two per row: i = 2 goes to row 1, column 0.
    grid->addLayout(box, i / 2, i % 2);
  }
  frame.show();
  w::testing::Drain();
  Check(&frame, "picker_styles");
}

INSTANTIATE_TEST_SUITE_P(Themes, FormWidgetsRender, ::testing::Values("dark", "light"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
