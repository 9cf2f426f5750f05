#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace quenlark::ui::sound_board {

struct collectionSelectorOption {
  std::string id;
  std::string displayName;
};

// The drop-down of collections by name. Of two collections with the same name the first is
// the one chosen. On the UI thread.
class collectionSelector : public QWidget {
 public:
  collectionSelector(std::vector<collectionSelectorOption> options, std::function<void(const std::string&)> onChanged);

  // The ID of the first option named as the shown entry, or "".
  std::string selected() const;
  // Shows the first option with that ID and reports it like a choice of the user.
  void setSelected(const std::string& id);
  // Replaces the entries; the shown entry stays as it was, even when no entry has its name.
  void UpdateOptions(std::vector<collectionSelectorOption> newOptions);

  // What the user's choice of an entry by name does.
  void onSelectChanged(const std::string& collectionName);

  // Inspection.
  QComboBox* SelectBox() const { return selectBox; }
  const std::string& ShownName() const { return shown; }
  std::vector<std::string> Entries() const;
  bool Initialized() const { return initialized; }

 private:
  friend collectionSelector* newCollectionSelector(std::vector<collectionSelectorOption> options,
                                                   std::function<void(const std::string&)> onChanged,
                                                   const std::string& selectedValue);
  void showName(const std::string& name);
  void fillEntries();

  std::vector<collectionSelectorOption> options;
  std::function<void(const std::string&)> onChanged;
  QComboBox* selectBox = nullptr;
  bool initialized = false;
  std::string shown;  // the name the drop-down shows; "" for its placeholder
};

collectionSelector* newCollectionSelector(std::vector<collectionSelectorOption> options,
                                          std::function<void(const std::string&)> onChanged,
                                          const std::string& selectedValue);

}  // namespace quenlark::ui::sound_board
