#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/resources/resources.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace quenlark::ui::widgets {

struct SidebarItem {
  resources::ResourcePtr Icon;  // normally a theme icon (toolkit::ThemeIconResource)
  std::string Text;             // shown when the column is unfolded
  std::function<void()> OnTap;
  std::string Position;  // exactly "bottom": the bottom group; anything else: the top group
};

struct SidebarLayoutOptions {
  std::vector<SidebarItem> Items;
  QWidget* MainContent = nullptr;
  bool InitialCollapsed = false;
};

// The frame of the main window: a column of navigation buttons at the left, folded to icons
// (50 wide) or unfolded to icons with labels (180 wide) by its toggle, and a main area whose
// content the window swaps. A plain object that hands out its container; keep it as long as
// the container is shown (the toggle acts on it).
class SidebarLayout {
 public:
  ~SidebarLayout();
  SidebarLayout(const SidebarLayout&) = delete;
  SidebarLayout& operator=(const SidebarLayout&) = delete;

  // The outer container: the column at the left, the main content filling the rest.
  QWidget* GetContainer() const { return container_; }
  // Shows newContent in the main area; the previous content is hidden, not destroyed.
  void UpdateMainContent(QWidget* newContent);
  QWidget* MainContent() const { return mainContent_; }

  // Inspection.
  bool IsCollapsed() const { return collapsed_; }
  QPushButton* Toggle() const { return toggle_; }
  const std::string& ToggleIconName() const { return toggleIcon_; }
  QWidget* Column() const { return column_; }
  int ColumnWidth() const;
  std::vector<QPushButton*> TopButtons() const { return topButtons_; }
  std::vector<QPushButton*> BottomButtons() const { return bottomButtons_; }
  bool HasSpacer() const { return hasSpacer_; }

 private:
  friend std::unique_ptr<SidebarLayout> NewSidebarLayout(const SidebarLayoutOptions& options);
  SidebarLayout() = default;
  void Rebuild();
  QPushButton* NewItemButton(const SidebarItem& item);

  // The column.
  bool collapsed_ = false;
  std::vector<SidebarItem> items_;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnBox_ = nullptr;
  QPushButton* toggle_ = nullptr;
  std::string toggleIcon_;
  std::vector<QPushButton*> topButtons_;
  std::vector<QPushButton*> bottomButtons_;
  bool hasSpacer_ = false;

  QPointer<QWidget> mainContent_;
  QPointer<QWidget> container_;
  QHBoxLayout* outer_ = nullptr;
};

std::unique_ptr<SidebarLayout> NewSidebarLayout(const SidebarLayoutOptions& options);

}  // namespace quenlark::ui::widgets
