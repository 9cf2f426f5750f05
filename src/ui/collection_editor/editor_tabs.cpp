/*
 * Lays out the editor's centre as layers in one place and switches between them by showing and
 * hiding. At the bottom are the tabs with a prompt in the same cell, above them the new-collection
 * form, and on top the loading indicator, which is switched independently of the rest.
 * NewEditorTabs puts the containers of the parts it is given into this tree, so Qt parents them
 * from then on, while the part objects stay with the caller.
 */
#include "ui/collection_editor/editor_tabs.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>

#include "logger/logger.h"
#include "ui/collection_editor/collection_form.h"
#include "ui/collection_editor/loading_indicator.h"
#include "ui/collection_editor/sound_form.h"
#include "ui/collection_editor/sound_list_sidebar.h"

namespace quenlark::ui::collection_editor {

namespace {

// Children added to the same cell lie on top of each other, later ones above.
QGridLayout* Stack(QWidget* host) {
  auto* g = new QGridLayout(host);
  g->setContentsMargins(0, 0, 0, 0);
  return g;
}

// The area takes over content as a Qt child. Without widgetResizable the form would keep its own
// size instead of following the width of the tab.
QWidget* Scrolled(QWidget* content) {
  auto* area = new QScrollArea();
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  return area;
}

}  // namespace

// Once the container has a Qt parent, that parent deletes it; the delete here is for a tree nobody
// took. It also removes the part containers inside the tree.
EditorTabs::~EditorTabs() {
  if (container && !container->parent()) delete container.data();
}

// Leaves the new-collection form as it is, so while that form is open the tabs shown here lie
// beneath it.
void EditorTabs::ShowTabs() {
  if (tabContainer) tabContainer->show();
  if (noCollectionMessage) noCollectionMessage->hide();
}

void EditorTabs::HideTabs() {
  if (tabContainer) tabContainer->hide();
  if (noCollectionMessage) noCollectionMessage->show();
}

// Tabs and prompt are both hidden, and which of them was showing is not remembered.
void EditorTabs::ShowNewCollectionForm() {
  logger::Debug("EditorTabs show new collection form requested");
  if (tabContainer) {
    tabContainer->hide();
    logger::Debug("EditorTabs tab container hidden", "isVisible", false);
  }
  if (noCollectionMessage) noCollectionMessage->hide();
  if (formContainer) {
    formContainer->show();
    logger::Debug("EditorTabs form container visible", "isVisible", true);
  }
  if (container) container->update();
  isFormVisible = true;
  logger::Debug("EditorTabs form visibility state updated", "isFormVisible", isFormVisible);
}

// Ends on the tabs, not on the prompt; a caller with no collection selected has to call HideTabs
// afterwards.
void EditorTabs::HideNewCollectionForm() {
  logger::Debug("EditorTabs hide new collection form requested");
  if (formContainer) {
    formContainer->hide();
    logger::Debug("EditorTabs form container hidden", "isVisible", false);
  }
  ShowTabs();
  if (container) container->update();
  isFormVisible = false;
  logger::Debug("EditorTabs form visibility state updated", "isFormVisible", isFormVisible);
}

// The indexes here and in the next two methods follow the order of the addTab calls in
// NewEditorTabs, so a tab inserted in front would shift them.
void EditorTabs::SelectCollectionConfigTab() {
  if (tabContainer) tabContainer->setCurrentIndex(0);
}
void EditorTabs::SelectSoundsTab() {
  if (tabContainer) tabContainer->setCurrentIndex(1);
}
void EditorTabs::SelectAddSoundTab() {
  if (tabContainer) tabContainer->setCurrentIndex(2);
}

void EditorTabs::ShowLoading() {
  logger::Debug("EditorTabs show loading requested");
  if (loadingIndicator) {
    loadingIndicator->Show();
    logger::Debug("EditorTabs loading indicator visible", "isVisible", true);
  }
}

void EditorTabs::HideLoading() {
  logger::Debug("EditorTabs hide loading requested");
  if (loadingIndicator) {
    loadingIndicator->Hide();
    logger::Debug("EditorTabs loading indicator hidden", "isVisible", false);
  }
}

std::unique_ptr<EditorTabs> NewEditorTabs(CollectionForm* editCollectionForm, CollectionForm* newCollectionForm,
                                          SoundListSidebar* soundListSidebar, SoundForm* addSoundForm,
                                          LoadingIndicator* loadingIndicator) {
  std::unique_ptr<EditorTabs> t(new EditorTabs());
  t->editCollectionForm = editCollectionForm;
  t->newCollectionForm = newCollectionForm;
  t->soundListSidebar = soundListSidebar;
  t->addSoundForm = addSoundForm;
  t->loadingIndicator = loadingIndicator;

  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("editorTabs"));
  t->container = root;

  t->tabContainer = new QTabWidget();
  // A missing part gets an empty page, which keeps the indexes fixed: without a sidebar "Add
  // sound" is still at 2.
  t->tabContainer->addTab(editCollectionForm ? Scrolled(editCollectionForm->GetContainer()) : new QWidget(),
                          QStringLiteral("Collection Config"));
  t->tabContainer->addTab(soundListSidebar ? soundListSidebar->GetContainer() : new QWidget(),
                          QStringLiteral("Sounds"));
  t->tabContainer->addTab(addSoundForm ? Scrolled(addSoundForm->GetContainer()) : new QWidget(),
                          QStringLiteral("Add sound"));
  t->tabContainer->setCurrentIndex(0);

  t->noCollectionMessage = new QLabel(QStringLiteral("Please select a collection to edit"));
  QFont bold = t->noCollectionMessage->font();
  bold.setBold(true);
  t->noCollectionMessage->setFont(bold);
  t->noCollectionMessage->setAlignment(Qt::AlignCenter);
  t->noCollectionMessage->hide();

  auto* tabsStack = new QWidget();
  QGridLayout* ts = Stack(tabsStack);
  ts->addWidget(t->tabContainer, 0, 0);
  ts->addWidget(t->noCollectionMessage, 0, 0, Qt::AlignCenter);

  t->formContainer = new QWidget();
  auto* fl = Stack(t->formContainer);
  if (newCollectionForm) fl->addWidget(Scrolled(newCollectionForm->GetContainer()), 0, 0);
  t->formContainer->hide();

  auto* centre = new QWidget();
  QGridLayout* cs = Stack(centre);
  // The form above the tabs' stack: an empty stack must not take the form's clicks.
  cs->addWidget(tabsStack, 0, 0);
  cs->addWidget(t->formContainer, 0, 0);

  QGridLayout* rs = Stack(root);
  rs->addWidget(centre, 0, 0);
  if (loadingIndicator && loadingIndicator->GetContainer()) {
    rs->addWidget(loadingIndicator->GetContainer(), 0, 0);
    // Raised above the centre, so the indicator lies over the tabs and the form, whichever is
    // showing.
    loadingIndicator->GetContainer()->raise();
  }

  t->isFormVisible = false;
  // isHidden reads each widget's own hidden state; isVisible would be false for both while no
  // window is shown yet.
  logger::Debug("EditorTabs initialized", "isFormVisible", t->isFormVisible, "formContainerVisible",
                !t->formContainer->isHidden(), "tabContainerVisible", !t->tabContainer->isHidden());
  return t;
}

}  // namespace quenlark::ui::collection_editor
