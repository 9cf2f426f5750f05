/*
 * Drives a colour entry widget through its text field, its setters and its picker dialog, then
 * checks the text, the parsed colour, the indicator fill and the OnChanged calls that result. The
 * entry tests share a Fixture, which owns the host window and appends reported colours to calls;
 * where a count matters, the list is cleared just before the step being measured. Parsing and
 * validation are checked apart, because some text yields a colour and still fails validation. The
 * last test covers SquareLayout alone, without the fixture.
 */
#include "ui/widgets/color_entry_widget.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <vector>

#include "ui/toolkit/theme.h"
#include "ui/widgets/color_picker.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace tk = quenlark::ui::toolkit;
using quenlark::Color;

namespace {

const Color kRed = Color::RGBA(255, 0, 0, 255);
const Color kWhite = Color::RGBA(255, 255, 255, 255);

// An entry on a host window whose OnChanged calls are recorded.
struct Fixture {
  // The application has to exist before the first QWidget, so App() runs ahead of the host. The
  // OnChanged lambda captures this, so a Fixture must stay where it was built.
  explicit Fixture(Color def = Color(), bool withParent = true) {
    w::testing::App();
    host = std::make_unique<QWidget>();
    w::ColorEntryWidgetOptions opts;
    opts.DefaultColor = def;
    opts.OnChanged = [this](Color c) { calls.push_back(c); };
    opts.Parent = withParent ? host.get() : nullptr;
    entry = w::NewColorEntryWidget(opts);
    // The host adopts the entry even when withParent is false and the Parent option was null, so
    // the raw entry pointer stays valid as long as the host does.
    entry->setParent(host.get());
  }
  // Empties the field before clearing calls, so the notification for the emptied text is not
  // counted. The keys arrive one by one and partial text can be reported on the way, which is why
  // tests that type look at calls.back() and not at the count.
  void Type(const QString& text) {
    entry->Entry->clear();
    calls.clear();
    QTest::keyClicks(entry->Entry, text);
  }
  std::unique_ptr<QWidget> host;
  w::ColorEntryWidget* entry = nullptr;
  std::vector<Color> calls;
};

TEST(ColorEntryWidget, ConstructionShowsDefaultWithoutNotifying) {
  Fixture f(Color::RGBA(0x78, 0x43, 0x90, 0xFF));
  EXPECT_EQ(f.entry->Text, "#784390FF");
  EXPECT_EQ(f.entry->Entry->text(), "#784390FF");
  EXPECT_EQ(f.entry->Entry->placeholderText(), "#RRGGBBAA");
  EXPECT_EQ(f.entry->ColorIndicatorRect()->FillColor(), QColor(0x78, 0x43, 0x90, 0xFF));
  EXPECT_TRUE(f.calls.empty());

  // Color() means no colour: the text is empty and the indicator fully transparent, yet validation
  // passes, so an empty field is acceptable.
  Fixture empty;
  EXPECT_EQ(empty.entry->Text, "");
  EXPECT_TRUE(empty.entry->GetColor().IsNone());
  EXPECT_EQ(empty.entry->ColorIndicatorRect()->FillColor().alpha(), 0);
  EXPECT_TRUE(empty.entry->Validate().has_value());
}

TEST(ColorEntryWidget, SixDigitsParseButFailValidation) {
  Fixture f;
  f.Type("#FF0000");
  ASSERT_FALSE(f.calls.empty());
  EXPECT_EQ(f.calls.back(), kRed);
  EXPECT_EQ(f.entry->GetColor(), kRed);
  // The string is built with the alpha filled in as FF, while the field still holds six digits.
  // Validation wants all eight, so the entry has a usable colour and is invalid at the same time.
  EXPECT_EQ(f.entry->GetColorString(), "#FF0000FF");
  auto st = f.entry->Validate();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "Color must be in format #RRGGBBAA (e.g., #FF0000FF)");
  // The failure is published on the line edit as the dynamic property "invalid" and as its
  // tooltip. The valid text typed next has to take the property back.
  EXPECT_TRUE(f.entry->Entry->property("invalid").toBool());
  EXPECT_EQ(f.entry->Entry->toolTip(), "Color must be in format #RRGGBBAA (e.g., #FF0000FF)");

  f.Type("#FF0000FF");
  EXPECT_TRUE(f.entry->Validate().has_value());
  EXPECT_FALSE(f.entry->Entry->property("invalid").toBool());
}

TEST(ColorEntryWidget, ValidationStateFollowsTheTheme) {
  auto app = w::testing::App();
  app->GetSettings().SetTheme(tk::LightTheme());
  Fixture f;
  f.Type("#FF0000");
  // CurrentQColor answers for the theme in force, so the light error colour must be read before
  // the switch and the dark one after it.
  const QString light = tk::CurrentQColor("error").name();
  EXPECT_TRUE(f.entry->Entry->styleSheet().contains(light));
  app->GetSettings().SetTheme(tk::DarkTheme());
  // The new theme may reach the field through queued events, so these get several rounds before
  // the style sheet is read.
  for (int i = 0; i < 5; ++i) w::testing::Drain();
  const QString dark = tk::CurrentQColor("error").name();
  EXPECT_TRUE(f.entry->Entry->styleSheet().contains(dark)) << dark.toStdString();
}

TEST(ColorEntryWidget, TextThatIsNoColourClearsTheColour) {
  Fixture f(kRed);
  f.Type("#GG");
  ASSERT_FALSE(f.calls.empty());
  EXPECT_TRUE(f.calls.back().IsNone());
  EXPECT_TRUE(f.entry->GetColor().IsNone());
  EXPECT_EQ(f.entry->ColorIndicatorRect()->FillColor().alpha(), 0);
  EXPECT_FALSE(f.entry->Validate().has_value());

  f.calls.clear();
  f.entry->Entry->clear();
  // Notification follows the text and not the colour: going from "#GG" to empty text is one change
  // and one call, although the colour was none before and after.
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_TRUE(f.calls[0].IsNone());
  EXPECT_EQ(f.entry->GetColorString(), "");
  EXPECT_TRUE(f.entry->Validate().has_value());
}

TEST(ColorEntryWidget, SetColorCallsOnChangedTwiceWhenTheTextChanges) {
  Fixture f;
  f.entry->SetColor(kRed);
  // The first call comes from the line edit, whose new text is parsed back into a colour; the
  // second passes on the very colour given to SetColor.
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0], kRed);  // parsed back from "#FF0000FF"
  EXPECT_EQ(f.calls[1], kRed);
  EXPECT_EQ(f.entry->Text, "#FF0000FF");

  f.calls.clear();
  // The text is already "#FF0000FF", so the line edit reports no change and one call is left.
  f.entry->SetColor(kRed);
  EXPECT_EQ(f.calls.size(), 1u);

  // A colour of another kind: the parsed one first, then the one passed.
  f.calls.clear();
  // 0x8080 out of 0xFFFF is 0x80 in eight bits, so the parsed colour is the straight RGBA(0, 0x80,
  // 0, 0xFF). The second call keeps the premultiplied value, which is how the two can be told
  // apart.
  const Color other = Color::Premultiplied(0, 0x8080, 0, 0xFFFF);
  f.entry->SetColor(other);
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0], Color::RGBA(0, 0x80, 0, 0xFF));
  EXPECT_EQ(f.calls[1], other);

  f.calls.clear();
  f.entry->SetColor(Color());
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_TRUE(f.calls[0].IsNone() && f.calls[1].IsNone());
  EXPECT_EQ(f.entry->Text, "");
}

TEST(ColorEntryWidget, SetTextCountsAndKeepsWhatWasGiven) {
  Fixture f;
  f.entry->SetText("#00FF0080");
  // The same pair as for SetColor: one call for the changed text, one from the setter. Setting the
  // identical text again below drops the first of them.
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[1], Color::RGBA(0, 255, 0, 0x80));
  EXPECT_EQ(f.entry->GetColorString(), "#00FF0080");  // alpha digits kept
  EXPECT_EQ(f.entry->ColorIndicatorRect()->FillColor().alpha(), 0x80);

  f.calls.clear();
  f.entry->SetText("#00FF0080");
  EXPECT_EQ(f.calls.size(), 1u);

  f.calls.clear();
  f.entry->SetText("nonsense");
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_TRUE(f.calls[1].IsNone());
  // Text that does not parse is kept as given; it is the colour that becomes none.
  EXPECT_EQ(f.entry->Text, "nonsense");
}

TEST(ColorEntryWidget, ValidateChecksTextNotTheEntry) {
  Fixture f;
  f.entry->SetText("#FF0000FF");
  // Writes the Text member directly, leaving the line edit at "#FF0000FF". Validate reads Text, so
  // the six digits fail although the field still shows eight.
  f.entry->Text = "#FF0000";  // as the forms could leave it
  EXPECT_FALSE(f.entry->Validate().has_value());
}

TEST(ColorEntryWidget, NormalizeColorAlpha) {
  struct Case {
    Color in, want;
  };
  // With alpha 0 the other channels decide: red 18 is worth keeping and becomes opaque, while all
  // zeros become no colour. A non-zero alpha is left alone, even 1, and a premultiplied colour
  // stays premultiplied.
  const Case cases[] = {
      {Color::RGBA(18, 0, 0, 0), Color::RGBA(18, 0, 0, 255)},
      {Color::RGBA(0, 0, 0, 0), Color()},
      {Color::RGBA(1, 2, 3, 1), Color::RGBA(1, 2, 3, 1)},
      {Color::RGBA(0, 0, 0, 255), Color::RGBA(0, 0, 0, 255)},
      {Color::Premultiplied(0, 0, 0, 0), Color()},
      {Color::Premultiplied(0x1000, 0, 0, 0x2000), Color::Premultiplied(0x1000, 0, 0, 0x2000)},
  };
  for (const auto& c : cases) EXPECT_EQ(w::NormalizeColorAlpha(c.in), c.want);
}

TEST(ColorEntryWidget, DialogOkNormalisesAndCancelChangesNothing) {
  Fixture f(kRed);
  // The dialog exists before the palette button is first pressed, and the same one is shown again
  // at each opening below.
  QDialog* dlg = f.entry->PickerDialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->windowTitle(), "Select Color");
  EXPECT_EQ(f.entry->OkButton()->text(), "OK");
  EXPECT_EQ(f.entry->CancelButton()->text(), "Cancel");

  f.entry->PaletteButton()->click();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(f.entry->Picker()->GetColor(), kRed);
  EXPECT_EQ(f.entry->SelectedColor(), kRed);

  // Cancel: nothing changes.
  f.calls.clear();
  // Changing the picker does not touch the entry; the colour is carried over by OK, so Cancel has
  // nothing to undo.
  f.entry->Picker()->SetColor(Color::RGBA(0, 0, 255, 255));
  f.entry->CancelButton()->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.entry->GetColor(), kRed);

  // Alpha 0 with red 18: opaque.
  f.entry->PaletteButton()->click();
  f.entry->Picker()->SetColor(Color::RGBA(18, 0, 0, 0));
  f.entry->OkButton()->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(f.entry->GetColor(), Color::RGBA(18, 0, 0, 255));
  // 18 is 0x12, and the raised alpha gives the closing FF.
  EXPECT_EQ(f.entry->Text, "#120000FF");

  // Transparent black: cleared.
  f.entry->PaletteButton()->click();
  f.entry->Picker()->SetColor(Color::RGBA(0, 0, 0, 0));
  f.entry->OkButton()->click();
  EXPECT_TRUE(f.entry->GetColor().IsNone());
  EXPECT_EQ(f.entry->Text, "");
  EXPECT_EQ(f.entry->Entry->text(), "");
}

TEST(ColorEntryWidget, PickerOpensAtWhiteWithoutAColour) {
  Fixture f;
  f.entry->PaletteButton()->click();
  EXPECT_EQ(f.entry->Picker()->GetColor(), kWhite);
  EXPECT_EQ(f.entry->SelectedColor(), kWhite);
  // Accepting the starting white without touching the picker still sets it, so OK turns an empty
  // entry into "#FFFFFFFF".
  f.entry->OkButton()->click();
  EXPECT_EQ(f.entry->Text, "#FFFFFFFF");
}

TEST(ColorEntryWidget, WithoutParentThePaletteButtonDoesNothing) {
  Fixture f(kRed, /*withParent=*/false);
  // Without a parent there is no dialog to open, so the click has to cope with a null one and
  // leave the colour as it was.
  EXPECT_EQ(f.entry->PickerDialog(), nullptr);
  f.entry->PaletteButton()->click();
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.entry->GetColor(), kRed);
}

TEST(SquareLayout, LaysChildrenOutAsSquares) {
  w::testing::App();
  QWidget box;
  auto* layout = new w::SquareLayout(&box);
  EXPECT_EQ(layout->minimumSize(), QSize(0, 0));
  auto* a = new QWidget;
  auto* b = new QWidget;
  // Adding a widget to the layout makes box its parent, so the two raw pointers are deleted along
  // with box.
  layout->addWidget(a);
  layout->addWidget(b);
  EXPECT_EQ(layout->minimumSize(), QSize(32, 32));
  layout->setGeometry(QRect(0, 0, 40, 24));
  // The side is the shorter edge, min(40, 24) = 24, and both children get the same square, one on
  // top of the other.
  EXPECT_EQ(a->geometry(), QRect(0, 0, 24, 24));
  EXPECT_EQ(b->geometry(), QRect(0, 0, 24, 24));
  b->setMinimumHeight(44);
  // A child minimum of 44 outgrows the 32 seen above. invalidate() drops any cached sizes before
  // the minimum is asked for again.
  layout->invalidate();
  EXPECT_EQ(layout->minimumSize(), QSize(44, 44));
}

}  // namespace
