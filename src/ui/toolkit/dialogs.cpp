#include "ui/toolkit/dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenlark::ui::toolkit {

namespace {

QMessageBox* NewBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  return box;
}

// Takes a dialog's completion lists down with it. Each list is a window of its own (a child of
// its field, but a top-level one), so hiding the dialog leaves it on screen, over whatever is
// below, until the next click.
class CompletionGuard final : public QObject {
 public:
  explicit CompletionGuard(QDialog* dialog) : QObject(dialog), dialog_(dialog) { dialog->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == dialog_ && event->type() == QEvent::Hide) {
      for (QCompleter* c : dialog_->findChildren<QCompleter*>()) {
        if (c->popup() && c->popup()->isVisible()) c->popup()->hide();
      }
    }
    return false;
  }

 private:
  QDialog* dialog_;
};

}  // namespace

void CloseCompletionsWithDialog(QDialog* dialog) {
  if (!dialog) return;
  // No meta-object of its own, so findChild would take any child for one.
  for (QObject* child : dialog->children()) {
    if (dynamic_cast<CompletionGuard*>(child)) return;
  }
  new CompletionGuard(dialog);
}

QFileDialog* NewFileDialog(const QString& title, QWidget* parent) {
  auto* dlg = new QFileDialog(parent, title);
  // Qt's own dialog: a native one ignores the size it is given and may not be there at all.
  dlg->setOption(QFileDialog::DontUseNativeDialog);
  CloseCompletionsWithDialog(dlg);
  return dlg;
}

QString CapitalizeFirst(const QString& text) {
  if (text.isEmpty()) return text;
  // Upper-case the first code point, which may be a surrogate pair.
  const qsizetype len = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
  return text.left(len).toUpper() + text.mid(len);
}

QMessageBox* ShowInformation(const QString& title, const QString& message, QWidget* parent) {
  auto* box = NewBox(QMessageBox::Information, title, message, parent);
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box->open();
  return box;
}

QMessageBox* ShowError(const Error& err, QWidget* parent) {
  auto* box = NewBox(QMessageBox::Critical, QStringLiteral("Error"),
                     CapitalizeFirst(QString::fromStdString(err.message())), parent);
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box->open();
  return box;
}

QMessageBox* ShowConfirm(const QString& title, const QString& message, std::function<void(bool)> callback,
                         QWidget* parent) {
  auto* box = NewBox(QMessageBox::Question, title, message, parent);
  QPushButton* no = box->addButton(QStringLiteral("No"), QMessageBox::RejectRole);
  QPushButton* yes = box->addButton(QStringLiteral("Yes"), QMessageBox::AcceptRole);
  box->setDefaultButton(yes);
  box->setEscapeButton(no);
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, cb = std::move(callback)](int) {
    if (cb) cb(box->clickedButton() == yes);
  });
  box->open();
  return box;
}

QDialog* ShowCustom(const QString& title, const QString& dismiss, QWidget* content, QWidget* parent) {
  auto* dlg = new QDialog(parent);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(title);
  dlg->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(dlg);
  if (content) layout->addWidget(content);
  auto* buttons = new QDialogButtonBox(dlg);
  QPushButton* close = buttons->addButton(dismiss, QDialogButtonBox::RejectRole);
  QObject::connect(close, &QPushButton::clicked, dlg, &QDialog::reject);
  layout->addWidget(buttons);
  dlg->open();
  return dlg;
}

QDialog* NewCustomWithoutButtons(const QString& title, QWidget* content, QWidget* parent) {
  auto* dlg = new QDialog(parent);
  dlg->setWindowTitle(title);
  dlg->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(dlg);
  if (content) layout->addWidget(content);
  return dlg;
}

}  // namespace quenlark::ui::toolkit
