/*
 * Provides the form demonstrations' validation helpers and a search entry with a button at its
 * right. NewEntryWithButton builds the two widgets and then an EntryWithButtonRenderer, a layout
 * that places them through its widget's Entry and Button pointers; its item list answers Qt's
 * questions about what it holds.
 */
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>

#include <fmt/format.h>

#include "examples/form_demos.h"
#include "logger/logger.h"
#include "ui/widgets/color_entry_widget.h"

namespace quenlark::examples {

std::function<Status(const std::string&)> PatternValidator(const std::string& pattern, const std::string& message) {
  // Compiled once and captured by the validator. A match anywhere in the text passes, so a pattern
  // for the whole text needs ^ and $ around it.
  const QRegularExpression re(QString::fromStdString(pattern));
  return [re, message](const std::string& text) -> Status {
    if (re.match(QString::fromStdString(text)).hasMatch()) return {};
    return Fail(message);
  };
}

ui::widgets::ValidatingEntry* NewValidatedEntry(const char* placeholder, std::function<Status(const std::string&)> v,
                                                bool password) {
  auto* entry = new ui::widgets::ValidatingEntry;
  entry->setPlaceholderText(QString::fromUtf8(placeholder));
  if (password) entry->setEchoMode(QLineEdit::Password);
  entry->SetValidator(std::move(v));
  // Validates again after each change. The entry is also the context object, so the connection
  // ends with it.
  QObject::connect(entry, &QLineEdit::textChanged, entry, [entry] { (void)entry->Validate(); });
  return entry;
}

bool ValidateAll(std::initializer_list<ui::widgets::ValidatingEntry*> entries) {
  bool ok = true;
  // Validate stands before ok so that && cannot skip it: each entry is checked even after one has
  // failed.
  for (auto* e : entries) ok = e->Validate().has_value() && ok;
  return ok;
}

size_t CharacterCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Skips UTF-8 continuation bytes, whose top bits are 10: "Botón" has 6 bytes but counts as 5.
    // Code points are counted, so a letter with a separate combining accent counts as 2.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

EntryWithButtonRenderer::EntryWithButtonRenderer(EntryWithButton* widget) : QLayout(widget), widget_(widget) {
  setContentsMargins(0, 0, 0, 0);
}

EntryWithButtonRenderer::~EntryWithButtonRenderer() {
  // Frees the layout items only; the entry and button are children of the widget.
  for (QLayoutItem* item : items_) delete item;
}

void EntryWithButtonRenderer::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* EntryWithButtonRenderer::itemAt(int i) const {
  return i >= 0 && i < count() ? items_[static_cast<size_t>(i)] : nullptr;
}

QLayoutItem* EntryWithButtonRenderer::takeAt(int i) {
  if (i < 0 || i >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<size_t>(i)];
  items_.erase(items_.begin() + i);
  return item;
}

std::vector<QWidget*> EntryWithButtonRenderer::Objects() const { return {widget_->Entry, widget_->Button}; }

QSize EntryWithButtonRenderer::MinSize() const {
  const QSize e = widget_->Entry->minimumSizeHint();
  const QSize b = widget_->Button->minimumSizeHint();
  return {e.width() + b.width(), std::max(e.height(), b.height())};
}

QSize EntryWithButtonRenderer::sizeHint() const {
  const QSize e = widget_->Entry->sizeHint();
  const QSize b = widget_->Button->sizeHint();
  return {e.width() + b.width(), std::max(e.height(), b.height())};
}

void EntryWithButtonRenderer::Layout(QSize size) {
  logger::PlainLog(fmt::format("Layout {{{} {}}}", size.width(), size.height()));
  // The button gets its preferred width first and the entry the rest: with 300 available and a
  // button of 80, the entry takes 220. At a width of 50 the button takes all 50 and the entry 0,
  // never a negative width.
  const int buttonWidth = std::min(widget_->Button->sizeHint().width(), size.width());
  widget_->Entry->setGeometry(0, 0, size.width() - buttonWidth, size.height());
  widget_->Button->setGeometry(size.width() - buttonWidth, 0, buttonWidth, size.height());
}

void EntryWithButtonRenderer::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  Layout(r.size());
}

void EntryWithButtonRenderer::Refresh() {
  widget_->Entry->update();
  widget_->Button->update();
}

EntryWithButton* NewEntryWithButton(const std::string& label, std::function<void()> tapped) {
  auto* w = new EntryWithButton;
  w->Entry = NewValidatedEntry("Enter search text...",
                               PatternValidator("^[a-zA-Z0-9]+$", "Only letters and numbers are allowed"));
  w->Entry->setParent(w);
  w->Button = new QPushButton(QString::fromStdString(label), w);
  QObject::connect(w->Button, &QPushButton::clicked, w, [tapped = std::move(tapped)] {
    // An empty std::function is allowed and makes the button do nothing; calling one would throw.
    if (tapped) tapped();
  });
  // Both pointers must be set by now, because the layout reads them without a null check whenever
  // Qt asks for its size.
  w->renderer_ = new EntryWithButtonRenderer(w);
  w->renderer_->addWidget(w->Entry);
  w->renderer_->addWidget(w->Button);
  return w;
}

}  // namespace quenlark::examples
