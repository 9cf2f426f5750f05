/*
 * Builds the strip with the collection drop-down and its two buttons, and keeps the selection as
 * text beside the widget. options mirrors the drop-down's entries by index, while selected holds
 * the current name, which need not be among them. A user's pick goes through the activated handler
 * to onSelectorChanged; a selection made by code goes through SetSelectedCollection, which reports
 * it itself. Both end in OnCollectionSelected. The buttons only log and forward their clicks to
 * the callbacks.
 */
#include "ui/collection_editor/header.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "logger/logger.h"
#include "ui/collection_editor/dialog_info.h"

namespace quenlark::ui::collection_editor {

namespace {

// The result is never empty: an empty list becomes one entry, kEmptyCollectionOption, so NewHeader
// can take front() of it.
std::vector<std::string> OrSentinel(const std::vector<std::string>& names) {
  if (names.empty()) return {kEmptyCollectionOption};
  return names;
}

}  // namespace

Header::~Header() {
  // Once a layout or parent widget owns the container, that parent deletes it; the QPointer reads
  // null if that has already happened.
  if (container && !container->parent()) delete container.data();
}

// Finds the first option equal to selected and uses its place as the index: with options "Drums",
// "Bass" and selected "Bass" it sets 1, with selected "Horns" it sets -1, which shows the
// placeholder. Signals are blocked so that showing a selection is not taken for a new one.
void Header::showSelected() {
  if (!collectionSelector) return;
  const QSignalBlocker block(collectionSelector.data());
  auto it = std::find(options.begin(), options.end(), selected);
  collectionSelector->setCurrentIndex(it == options.end() ? -1 : static_cast<int>(it - options.begin()));
}

void Header::onSelectorChanged() {
  logger::Debug("Collection selector changed", "selected", selected);
  if (OnCollectionSelected) OnCollectionSelected(selected);
}

// options and the drop-down are refilled in the same order, since the activated handler looks
// names up by index. OnCollectionSelected does not run here.
void Header::SetCollectionOptions(const std::vector<std::string>& names) {
  if (!collectionSelector) return;
  options = OrSentinel(names);
  {
    const QSignalBlocker block(collectionSelector.data());
    collectionSelector->clear();
    for (const auto& n : options) collectionSelector->addItem(QString::fromStdString(n));
  }
  showSelected();
  logger::Debug("Updating collection selector options", "optionsCount", options.size());
}

void Header::SetSelectedCollection(const std::string& name) {
  if (!collectionSelector) return;
  logger::Debug("Setting selected collection", "collectionName", name);
  if (std::find(options.begin(), options.end(), name) != options.end()) {
    selected = name;
    showSelected();
  }
  // Reported once per call, with the name asked for, whether the drop-down changed or not.
  logger::Debug("Collection selector changed", "selected", name);
  if (OnCollectionSelected) OnCollectionSelected(name);
}

std::string Header::GetSelectedCollection() const { return collectionSelector ? selected : std::string(); }

std::vector<std::string> Header::GetCollectionOptions() const {
  return collectionSelector ? options : std::vector<std::string>{};
}

// Nothing in this class calls this, so the delete button follows the selection only when the owner
// calls it after a change.
void Header::UpdateButtonStates() {
  if (!collectionSelector) return;
  const bool hasSelection = !selected.empty() && selected != kEmptyCollectionOption;
  if (deleteCollectionButton) deleteCollectionButton->setEnabled(hasSelection);
  logger::Debug("Button states updated", "hasSelection", hasSelection);
}

std::unique_ptr<Header> NewHeader(const std::vector<std::string>& names) {
  logger::Debug("Header creation started", "optionsCount", names.size());
  std::unique_ptr<Header> h(new Header());
  Header* self = h.get();
  h->options = OrSentinel(names);

  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("editorHeader"));
  auto* combo = new QComboBox(root);
  combo->setPlaceholderText(QStringLiteral("(Select one)"));
  for (const auto& n : h->options) combo->addItem(QString::fromStdString(n));
  h->collectionSelector = combo;
  h->selected = h->options.front();
  h->showSelected();
  // Only what the user picks arrives here; programmatic selections report themselves.
  QObject::connect(combo, &QComboBox::activated, root, [self](int index) {
    if (index < 0 || index >= static_cast<int>(self->options.size())) return;
    const std::string& name = self->options[static_cast<std::size_t>(index)];
    // Picking the entry that is already selected reports nothing.
    if (name == self->selected) return;
    self->selected = name;
    self->onSelectorChanged();
  });

  auto* newButton = new QPushButton(QStringLiteral("New collection"), root);
  auto* deleteButton = new QPushButton(QStringLiteral("Delete collection"), root);
  h->newCollectionButton = newButton;
  h->deleteCollectionButton = deleteButton;
  QObject::connect(newButton, &QPushButton::clicked, root, [self] {
    logger::Debug("New collection button tapped");
    if (self->OnNewCollectionTapped) self->OnNewCollectionTapped();
  });
  QObject::connect(deleteButton, &QPushButton::clicked, root, [self] {
    logger::Debug("Delete collection button tapped");
    if (self->OnDeleteCollectionTapped) self->OnDeleteCollectionTapped();
  });

  auto* outer = new QVBoxLayout(root);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(QStringLiteral("Select Collection:"), root));
  row->addWidget(combo, 1);
  row->addWidget(newButton);
  row->addWidget(deleteButton);
  outer->addLayout(row);
  auto* line = new QFrame(root);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  outer->addWidget(line);
  h->container = root;
  logger::Debug("Header created", "optionsCount", h->options.size());
  return h;
}

}  // namespace quenlark::ui::collection_editor
