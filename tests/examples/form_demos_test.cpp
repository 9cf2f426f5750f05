// The form demonstrations: their checks, submits and the entry with a button.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "config/config.h"
#include "examples/form_demos.h"
#include "examples/gallery_test_support.h"
#include "ui/collection_editor/sound_form.h"
#include "ui/widgets/color_entry_widget.h"

namespace quenlark::examples {
namespace {

using testing_support::Button;
using testing_support::ChildOf;
using testing_support::ChildrenOf;
using testing_support::Named;
using testing_support::ProcessEvents;
using testing_support::TakeMessage;

// Drives the form demo windows the way a user would: fields are found by object name and buttons
// by caption, then the label texts, messages and captured output are compared with what is
// expected. The plain check functions come first, without a window; the later tests build the
// window or widget they need and share no state. Within a test the steps do build on each other,
// because a field keeps its text until the next change. Named and Button record a failure and
// return null when nothing matches, and most results are used without a further check.
TEST(FormValidationsChecks, MessagesForEachField) {
  struct Case {
    // A check returns its message, or an empty string for valid text, so one table can cover all
    // three functions.
    std::string (*check)(const std::string&);
    std::string text;
    std::string message;
  };
  const std::string nameMsg = "El nombre no puede estar vacío";
  const std::string emailMsg = "Email inválido";
  const std::string passMsg = "La contraseña debe tener al menos 6 caracteres";
  // The limits show in neighbouring rows. U+3000 is a space outside ASCII and still counts as
  // blank. An email needs both a dot and an @, in no set order, so ".@" passes. Passwords are
  // counted in characters: "12345" fails, "123456" passes, and so does "ññññññ" with six
  // characters in twelve bytes.
  const Case cases[] = {
      {ValidateName, "", nameMsg},
      {ValidateName, "   \t ", nameMsg},
      {ValidateName, "\u3000", nameMsg},
      {ValidateName, " Ana ", ""},
      {ValidateEmail, "", emailMsg},
      {ValidateEmail, "ana@example", emailMsg},
      {ValidateEmail, "ana.example", emailMsg},
      {ValidateEmail, ".@", ""},
      {ValidateEmail, "a.b@c", ""},
      {ValidatePassword, "", passMsg},
      {ValidatePassword, "ñññ", passMsg},  // six bytes, three characters
      {ValidatePassword, "12345", passMsg},
      {ValidatePassword, "123456", ""},
      {ValidatePassword, "ññññññ", ""},
  };
  for (const Case& c : cases) {
    // Several rows expect the same message, so the trace is what tells which input failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.check(c.text), c.message);
  }
}

TEST(FormValidationsWindow, LabelsFollowChangesAndTheSubmit) {
  auto window = NewFormValidationsWindow();
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Formulario con Validación"));
  EXPECT_EQ(window->size(), QSize(400, 300));
  auto* name = Named(window.get(), "name");
  auto* email = Named(window.get(), "email");
  auto* password = Named(window.get(), "password");
  auto* nameError = Named<QLabel>(window.get(), "nameError");
  auto* emailError = Named<QLabel>(window.get(), "emailError");
  auto* passwordError = Named<QLabel>(window.get(), "passwordError");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(nameError->font().italic());
  EXPECT_EQ(nameError->text(), "");

  // Name and password stay untouched here, so the submit itself has to check them; their labels
  // were never set by a change.
  email->setText(QStringLiteral("x@y.z"));
  Button(window.get(), "Enviar")->click();
  EXPECT_EQ(nameError->text(), QString::fromUtf8("El nombre no puede estar vacío"));
  EXPECT_EQ(emailError->text(), "");
  EXPECT_EQ(passwordError->text(), QString::fromUtf8("La contraseña debe tener al menos 6 caracteres"));
  EXPECT_EQ(TakeMessage(window.get()), "");

  // Typed keys make QLineEdit emit textEdited and textChanged, while setText emits only
  // textChanged. Using both routes shows that the labels follow either kind of change.
  QTest::keyClicks(name, QStringLiteral("a"));
  EXPECT_EQ(nameError->text(), "");
  password->setText(QString::fromUtf8("ñññ"));
  EXPECT_EQ(passwordError->text(), QString::fromUtf8("La contraseña debe tener al menos 6 caracteres"));
  // The label goes from empty to the error without a click on the button, so the change alone runs
  // the check.
  email->setText(QStringLiteral("xy"));
  EXPECT_EQ(emailError->text(), QString::fromUtf8("Email inválido"));
  email->setText(QStringLiteral("x@y.z"));
  password->setText(QString::fromUtf8("ññññññ"));
  Button(window.get(), "Enviar")->click();
  QString title;
  EXPECT_EQ(TakeMessage(window.get(), &title), "Formulario enviado correctamente");
  EXPECT_EQ(title, QString::fromUtf8("Éxito"));
}

TEST(FormValidationWindow, SubmitShowsTheDialogOnlyForValidFields) {
  auto window = NewFormValidationWindow();
  EXPECT_THAT(window->windowTitle().toStdString(), testing::HasSubstr("Qt"));
  EXPECT_EQ(window->size(), QSize(400, 200));
  auto* name = Named(window.get(), "name");
  auto* email = Named(window.get(), "email");
  auto* color = ChildOf<ui::widgets::ColorEntryWidget>(window.get());
  // Stops the test here, because the loop below dereferences color on each row.
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(name->placeholderText(), "Your name");
  EXPECT_EQ(email->placeholderText(), "Your email");
  struct Case {
    const char* name;
    const char* email;
    const char* color;
    bool dialog;
  };
  // Each refused row spoils a single field, so the refusal can only come from that one. Names of
  // two characters fail and names of three pass; the email needs a dot after the @ part has begun
  // and no space; the color may be left empty, but "#12345" with five digits is refused.
  const Case cases[] = {
      {"ab", "a@b.c", "", false},
      {"ñña", "a@b.c", "", true},
      {"abc", "a@bc", "", false},
      {"abc", "a b@c.d", "", false},
      {"abc", "a@b.c", "#12345", false},
      {"abc", "a@b.c", "#112233FF", true},
  };
  // The rows share one window, so all three fields are set each time; otherwise a bad value from
  // one row would spoil the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.email + " " + c.color);
    name->setText(QString::fromUtf8(c.name));
    email->setText(QString::fromUtf8(c.email));
    color->SetText(c.color);
    Button(window.get(), "Submit")->click();
    QString title;
    EXPECT_EQ(TakeMessage(window.get(), &title), c.dialog ? "Form submitted!" : "");
    if (c.dialog) {
      EXPECT_EQ(title, "OK");
    }
  }
}

TEST(LoginForm, SubmitLogsTheUserNameAndNeverThePassword) {
  auto window = NewLoginFormWindow();
  EXPECT_EQ(window->windowTitle(), "Form Validation Example");
  auto* username = Named(window.get(), "username");
  auto* password = Named(window.get(), "password");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);

  // The password is valid throughout this loop, so only the user name can stop the submit: a
  // space, a hyphen and an empty name.
  for (const char* bad : {"ana maria", "ana-maria", ""}) {
    SCOPED_TRACE(bad);
    username->setText(QString::fromUtf8(bad));
    password->setText(QStringLiteral("secret99"));
    // GoogleTest allows one stderr capture at a time, so each one must be ended by
    // GetCapturedStderr before the next begins.
    testing::internal::CaptureStderr();
    Button(window.get(), "Submit")->click();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // The roles are swapped: a good name with a password of five characters, which must also log
  // nothing.
  username->setText(QStringLiteral("ana42"));
  password->setText(QStringLiteral("12345"));
  testing::internal::CaptureStderr();
  Button(window.get(), "Submit")->click();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  password->setText(QStringLiteral("secret99"));
  testing::internal::CaptureStderr();
  Button(window.get(), "Submit")->click();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::HasSubstr("Form submitted successfully!\n"));
  EXPECT_THAT(err, testing::HasSubstr("ana42"));
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("secret99")));

  auto* search = ChildOf<EntryWithButton>(window.get());
  ASSERT_NE(search, nullptr);
  testing::internal::CaptureStderr();
  // Nothing was typed into this entry, so the line ends right after the colon.
  search->Button->click();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Texto actual:\n");
}

TEST(EntryWithButton, RendererPlacesTheEntryThenTheButton) {
  bool tapped = false;
  EntryWithButton* w = NewEntryWithButton("Go", [&] { tapped = true; });
  // Declared after tapped, so the widget and its callback, which refers to tapped, are destroyed
  // first.
  std::unique_ptr<QWidget> owner(w);
  EXPECT_EQ(w->Button->text(), "Go");
  EXPECT_EQ(w->Entry->placeholderText(), "Enter search text...");
  EXPECT_FALSE(w->Entry->ValidateText("a b"));
  EXPECT_EQ(w->Entry->ValidationError(), "Only letters and numbers are allowed");
  EXPECT_TRUE(w->Entry->ValidateText("abc123"));

  EntryWithButtonRenderer* r = w->CreateRenderer();
  EXPECT_THAT(r->Objects(), testing::ElementsAre(w->Entry, w->Button));
  const QSize e = w->Entry->minimumSizeHint(), b = w->Button->minimumSizeHint();
  // Widths add up and the larger height wins: an entry of 60x20 beside a button of 40x30 would
  // need 100x30.
  EXPECT_EQ(r->MinSize(), QSize(e.width() + b.width(), std::max(e.height(), b.height())));

  testing::internal::CaptureStderr();
  r->Layout(QSize(300, 40));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::EndsWith(" Layout {300 40}\n"));
  EXPECT_EQ(w->Entry->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(w->Entry->height(), 40);
  EXPECT_EQ(w->Button->height(), 40);
  // The split between the two is left open; they only have to fill the 300 together, with the
  // button starting where the entry ends.
  EXPECT_EQ(w->Entry->width() + w->Button->width(), 300);
  EXPECT_EQ(w->Button->x(), w->Entry->width());
  w->Button->click();
  EXPECT_TRUE(tapped);
}

TEST(FormWindow, CancelarClosesTheWindow) {
  auto window = NewFormWindow();
  EXPECT_EQ(window->windowTitle(), "Formulario Horizontal");
  EXPECT_EQ(window->size(), QSize(400, 200));
  // A window that was never shown is not visible either, so without this the last check would pass
  // whatever Cancelar did.
  window->show();
  ProcessEvents();
  Button(window.get(), "Guardar")->click();
  EXPECT_TRUE(window->isVisible());
  Button(window.get(), "Cancelar")->click();
  EXPECT_FALSE(window->isVisible());
}

TEST(SoundFormWindow, SavePrintsTheRecordInFieldForm) {
  // Values are printed without quotes, so the label "Example Sound" runs straight on to the next
  // field, File.
  EXPECT_EQ(SoundRecordText(SampleSound()),
            "{ID:example-sound-1 Label:Example Sound File:path/to/sound.mp3 Loop:false MultiShoot:false Volume:0.7 "
            "Position:0 BackgroundColor:#FF0000FF TextColor:#FFFFFFFF ProgressBarColor:#00FF00FF "
            "SoundWaveColor:#0000FFFF}");
  SoundFormWindow w = NewSoundFormWindow();
  ASSERT_NE(w.form, nullptr);
  EXPECT_EQ(w.window->windowTitle(), "SoundForm Example");
  EXPECT_EQ(w.window->size(), QSize(600, 700));
  // Unchanged, the form hands over the sample sound as it is.
  EXPECT_EQ(SoundRecordText(w.form->EditedSound()), SoundRecordText(SampleSound()));
  ASSERT_NE(w.form->DeleteButton(), nullptr);

  w.form->LabelEntry()->setText(QStringLiteral("Renamed"));
  ProcessEvents();
  testing::internal::CaptureStdout();
  w.form->SaveButton()->click();
  ProcessEvents();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::HasSubstr("Save successful! Sound: {ID:example-sound-1 Label:Renamed "));
  EXPECT_THAT(out, testing::HasSubstr(" Volume:0.7 "));
  // Closes any dialog still visible after the save, so that the delete step starts with none on
  // the screen.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible()) d->close();
  }
  ProcessEvents();

  w.form->DeleteButton()->click();
  ProcessEvents();
  auto* question = qobject_cast<QMessageBox*>(w.form->LastDialog().dialog.data());
  ASSERT_NE(question, nullptr);
  QAbstractButton* yes = nullptr;
  for (QAbstractButton* b : question->buttons()) {
    // The caption must match exactly; a text with a mnemonic, such as "&Yes", would not be found.
    if (b->text() == "Yes") yes = b;
  }
  ASSERT_NE(yes, nullptr);
  // Capturing starts once the question is up, so the exact match covers just what confirming
  // prints.
  testing::internal::CaptureStdout();
  yes->click();
  ProcessEvents();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Delete sound: example-sound-1\n");
}

}  // namespace
}  // namespace quenlark::examples
