#include "ui/application_window/application_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "logger/logger.h"
#include "ui/collection_editor/collection_editor.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::application_window {

namespace {

// The collection editor seen through the window's view interface.
class collectionEditorAdapter final : public CollectionEditorView {
 public:
  explicit collectionEditorAdapter(std::shared_ptr<collection_editor::CollectionEditor> e) : editor(std::move(e)) {}
  Status Initialize() override { return editor->Initialize(); }
  QWidget* GetContainer() const override { return editor->GetContainer(); }
  void OpenAddSound(const std::string& collectionID) override { editor->OpenAddSound(collectionID); }
  void OpenNewCollectionForm() override { editor->OpenNewCollectionForm(); }

 private:
  std::shared_ptr<collection_editor::CollectionEditor> editor;
};

// The place itself while the window's frame there meets a screen; else the nearest place with
// the whole frame on the primary screen (the screen that held it is gone, unplugged while the
// window was hidden). frame: how far the frame reaches beyond the contents.
QPoint OnAScreen(QPoint place, QSize size, QMargins frame) {
  const QRect at = QRect(place, size).marginsAdded(frame);
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(at)) return place;
  }
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return place;
  const QRect room = primary->availableGeometry();
  const QPoint corner(std::clamp(at.left(), room.left(), std::max(room.left(), room.right() + 1 - at.width())),
                      std::clamp(at.top(), room.top(), std::max(room.top(), room.bottom() + 1 - at.height())));
  return corner + QPoint(frame.left(), frame.top());
}

}  // namespace

void MainWindowWidget::CloseForGood() {
  closing = true;
  close();
  closing = false;
}

void MainWindowWidget::closeEvent(QCloseEvent* event) {
  if (closing || !closeIntercept) {
    event->accept();
    return;
  }
  event->ignore();
  closeIntercept();
}

ApplicationWindow::~ApplicationWindow() {
  // The views' widgets live inside the window: take it down before the objects behind them.
  window.reset();
  sidebarLayout.reset();
  collectionEditorView.reset();
  soundBoardView.reset();
}

void ApplicationWindow::Show() {
  logger::Debug("Application window show requested", "currentVisibility", isVisible);
  // Whatever happened to it before (hidden, minimised, restored by the window manager), it
  // comes back mapped, in front and active.
  if (!window->isVisible()) {
    toolkit::PrepareToShowNormal(window.get());
    // Mapped again, a window is placed by the window manager as a new one (openbox and icewm
    // both move it) unless it asks for its place itself. Qt still holds the old place, so a
    // move to it would change nothing: the window asks through its platform window, for its
    // contents' place (the frame's size is not known while it is unmapped).
    if (placeWhenHidden && window->windowHandle()) {
      // The frame as it was when last mapped.
      const QRect frame = window->frameGeometry(), contents = window->geometry();
      const QMargins margins(contents.left() - frame.left(), contents.top() - frame.top(),
                             frame.right() - contents.right(), frame.bottom() - contents.bottom());
      const QPoint place = OnAScreen(*placeWhenHidden, window->size(), margins);
      if (place == *placeWhenHidden) {
        window->windowHandle()->setPosition(place);
      } else {
        // A place Qt does not hold yet: an ordinary move, which is of the frame.
        window->move(place - QPoint(margins.left(), margins.top()));
      }
    }
  }
  placeWhenHidden.reset();
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
  isVisible = window->isVisible() && !window->isMinimized();
  logger::Debug("Application window visible", "isVisible", isVisible);
}

void ApplicationWindow::Hide() {
  logger::Debug("Application window hide requested", "currentVisibility", isVisible);
  // Minimised, it still has its place on the desktop (kept apart from a maximised size).
  if (window->isVisible()) {
    placeWhenHidden = (window->isMinimized() && window->normalGeometry().isValid() ? window->normalGeometry()
                                                                                   : window->geometry())
                          .topLeft();
  }
  window->hide();
  isVisible = false;
  logger::Debug("Application window hidden", "isVisible", isVisible);
}

void ApplicationWindow::Close() {
  logger::Debug("Application window close requested");
  window->CloseForGood();
  isVisible = false;
  logger::Debug("Application window closed");
}

void ApplicationWindow::SetCloseIntercept(std::function<void()> intercept) {
  window->SetCloseIntercept(std::move(intercept));
}

void ApplicationWindow::ShowSoundBoard() {
  logger::Debug("Showing Soundboard view");
  Show();
  showSoundBoards();
}

void ApplicationWindow::ShowCollections() {
  logger::Debug("Showing Collections view");
  Show();
  QWidget* editor = collectionEditorView ? collectionEditorView->GetContainer() : nullptr;
  currentContent = editor;
  // Without editor content the sidebar keeps the previous view (and warns).
  sidebarLayout->UpdateMainContent(editor);
}

void ApplicationWindow::ShowCollectionsToAddSound(const std::string& collectionID) {
  ShowCollections();
  if (collectionEditorView) collectionEditorView->OpenAddSound(collectionID);
}

void ApplicationWindow::ShowCollectionsToCreate() {
  ShowCollections();
  if (collectionEditorView) collectionEditorView->OpenNewCollectionForm();
}

void ApplicationWindow::showSoundBoards() {
  logger::Debug("Showing Sound Boards view");
  QWidget* board = soundBoardView->GetContainer();
  currentContent = board;
  logger::Debug("Refreshing soundboard collections on view");
  soundBoardView->RefreshCollections();
  sidebarLayout->UpdateMainContent(board);
}

void ApplicationWindow::closeApplication() {
  logger::Info("Closing application");
  window->CloseForGood();
  isVisible = false;
  if (app) app->Quit();
}

void ApplicationWindow::onCloseRequested() {
  logger::Debug("Application window close intercepted, hiding window instead of closing");
  if (hasSystemTray()) {
    Hide();
    return;
  }
  // Hidden without a tray icon, the window could never be brought back.
  logger::Info("No system tray available, minimizing window instead of hiding");
  window->showMinimized();
}

void ApplicationWindow::attachCollectionEditor(const ApplicationWindowOptions& options) {
  auto editor = collection_editor::NewCollectionEditor(options.App, options.CollectionService);
  // Its dialogs and colour pickers belong over this window.
  editor->SetParentWindow(window.get());
  // A sound the editor deleted has no button left to stop it: stop it here, every instance.
  // The editor only reports the IDs; it need not know the engine.
  if (std::shared_ptr<audio::CoreAudioSystemInterface> engine = options.CoreAudioSystem) {
    editor->SetOnSoundsDeleted([engine](const std::vector<std::string>& soundIDs) {
      for (const auto& id : soundIDs) engine->StopAllInstancesBySoundID(id);
    });
  }
  collectionEditorView = std::make_unique<collectionEditorAdapter>(std::move(editor));
  if (Status st = collectionEditorView->Initialize(); !st) {
    logger::Error("Failed to initialize collection editor", "error", st.error());
  }
}

std::unique_ptr<ApplicationWindow> NewApplicationWindow(ApplicationWindowOptions options) {
  logger::Debug("Application window creation started", "windowTitle", options.WindowTitle);
  std::unique_ptr<ApplicationWindow> w(new ApplicationWindow());
  w->app = options.App;
  w->hasSystemTray = options.HasSystemTray;
  if (!w->hasSystemTray) {
    std::shared_ptr<toolkit::Application> app = options.App;
    // Only an icon of ours that the tray really shows can bring the window back: a tray host
    // that appeared after start-up has none until one is installed.
    w->hasSystemTray = [app] {
      if (!app || !app->IsDesktopDriver() || !app->HasSystemTray()) return false;
      const QSystemTrayIcon* icon = app->SystemTray();
      return icon && icon->isVisible() && !icon->icon().isNull();
    };
  }

  w->window = std::make_unique<MainWindowWidget>();
  w->window->setWindowTitle(QString::fromStdString(options.WindowTitle));
  w->window->resize(800, 600);
  w->isVisible = false;

  ApplicationWindow* self = w.get();
  w->soundBoardView = sound_board::NewSoundBoard(sound_board::SoundBoardOptions{
      .App = options.App,
      .CoreAudioSystem = options.CoreAudioSystem,
      .SoundInfoProvider = options.SoundInfoProvider,
      .CollectionService = options.CollectionService,
      .OnSelectCollection = nullptr,
      .OnOpenCollectionEditor =
          [self] {
            logger::Debug("Open collection editor callback triggered");
            self->ShowCollections();
          },
      .OnAddSoundToCollection =
          [self](const std::string& collectionID) {
            logger::Debug("Add sound requested from the board", "collectionID", collectionID);
            self->ShowCollectionsToAddSound(collectionID);
          },
      .OnCreateCollection =
          [self] {
            logger::Debug("Create collection requested from the board");
            self->ShowCollectionsToCreate();
          },
  });

  w->attachCollectionEditor(options);

  w->sidebarItems = {
      widgets::SidebarItem{.Icon = toolkit::ThemeIconResource("mediaMusic"),
                           .Text = "Sound Boards",
                           .OnTap =
                               [self] {
                                 logger::Debug("Sound Boards sidebar item tapped");
                                 self->showSoundBoards();
                               },
                           .Position = ""},
      widgets::SidebarItem{.Icon = toolkit::ThemeIconResource("folder"),
                           .Text = "Collections",
                           .OnTap =
                               [self] {
                                 logger::Debug("Collections sidebar item tapped");
                                 self->ShowCollections();
                               },
                           .Position = ""},
      widgets::SidebarItem{.Icon = toolkit::ThemeIconResource("cancel"),
                           .Text = "Close",
                           .OnTap =
                               [self] {
                                 logger::Debug("Close sidebar item tapped");
                                 self->closeApplication();
                               },
                           .Position = "bottom"},
  };
  logger::Debug("Building sidebar layout");
  w->sidebarLayout = widgets::NewSidebarLayout(widgets::SidebarLayoutOptions{
      .Items = w->sidebarItems,
      .MainContent = w->soundBoardView->GetContainer(),
      .InitialCollapsed = true,
  });

  auto* content = new QVBoxLayout(w->window.get());
  content->setContentsMargins(0, 0, 0, 0);
  content->addWidget(w->sidebarLayout->GetContainer());
  w->showSoundBoards();

  w->window->SetCloseIntercept([self] { self->onCloseRequested(); });
  logger::Debug("Application window created", "windowTitle", options.WindowTitle);
  return w;
}

}  // namespace quenlark::ui::application_window
