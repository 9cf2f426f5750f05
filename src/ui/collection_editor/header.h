#pragma once

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quenlark::ui::collection_editor {

// The strip at the top of the editor: the collection drop-down with "New collection" and
// "Delete collection". Its selected text is the editor's selected collection.
class Header {
 public:
  ~Header();

  QWidget* GetContainer() const { return container.data(); }
  // An empty list becomes ["Empty / None"]; the selected text is left as it is.
  void SetCollectionOptions(const std::vector<std::string>& names);
  // Selects the name when it is an option; the change handler then runs once with the name
  // whether or not it was.
  void SetSelectedCollection(const std::string& name);
  std::string GetSelectedCollection() const;
  std::vector<std::string> GetCollectionOptions() const;
  // "Delete collection" is enabled only while a real collection is selected.
  void UpdateButtonStates();

  std::function<void(const std::string&)> OnCollectionSelected;
  std::function<void()> OnNewCollectionTapped;
  std::function<void()> OnDeleteCollectionTapped;

  // The parts, for tests.
  QComboBox* CollectionSelector() const { return collectionSelector.data(); }
  QPushButton* NewCollectionButton() const { return newCollectionButton.data(); }
  QPushButton* DeleteCollectionButton() const { return deleteCollectionButton.data(); }

 private:
  friend std::unique_ptr<Header> NewHeader(const std::vector<std::string>& names);
  Header() = default;
  // The drop-down shows the selected text when it is an option, else its placeholder.
  void showSelected();
  void onSelectorChanged();

  QPointer<QComboBox> collectionSelector;
  QPointer<QPushButton> newCollectionButton;
  QPointer<QPushButton> deleteCollectionButton;
  QPointer<QWidget> container;
  std::vector<std::string> options;
  // The drop-down's selected text; it may name no option (after the options were replaced).
  std::string selected;
};

// The first option is selected while the header is built, before any handler is set.
std::unique_ptr<Header> NewHeader(const std::vector<std::string>& names);

}  // namespace quenlark::ui::collection_editor
