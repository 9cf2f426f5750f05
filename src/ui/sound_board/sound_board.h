#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/core_audio_system.h"
#include "collection/collection_service.h"
#include "collection/sound_info_provider.h"
#include "config/config.h"
#include "core/error.h"
#include "ui/color_utils/default_colors.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/background_tasks.h"
#include "ui/toolkit/shared_pictures.h"

class QStackedLayout;


namespace quenlark::ui::sound_board {

class collectionSelector;
class StatePanel;
class SoundGrid;
class ColorResolver;
class PlaybackController;
class SoundPanelFactory;

inline constexpr int NoCollectionButtonWidth = 200;
inline constexpr int NoCollectionButtonHeight = 40;

struct SoundBoardOptions {
  std::shared_ptr<toolkit::Application> App;
  std::shared_ptr<audio::CoreAudioSystemInterface> CoreAudioSystem;
  std::shared_ptr<collection::SoundInfoProvider> SoundInfoProvider;
  std::shared_ptr<collection::CollectionService> CollectionService;
  // Accepted and never called.
  std::function<void(const std::string& collectionID)> OnSelectCollection;
  // The buttons "Create a collection" and "Add a new sound"; may be empty.
  std::function<void()> OnOpenCollectionEditor;
  // When set, they are called instead: "Add a new sound" with the collection whose no-sounds
  // view shows it, "Create a collection" without arguments.
  std::function<void(const std::string& collectionID)> OnAddSoundToCollection;
  std::function<void()> OnCreateCollection;
};

// Decoded waveform pictures by file path.
using PicturesByFile = std::unordered_map<std::string, toolkit::PicturePtr>;

// The first view of the main window: the collection drop-down and, below it, a message or the
// grid of sound buttons of the chosen collection. Lives on the UI thread; a load runs on a
// background worker that only posts to the UI thread. A load that another choice has
// superseded stops before its next sound, and what it posts is dropped.
class SoundBoard : public std::enable_shared_from_this<SoundBoard> {
  struct Token {};

 public:
  SoundBoard(Token, SoundBoardOptions options);
  ~SoundBoard();
  SoundBoard(const SoundBoard&) = delete;
  SoundBoard& operator=(const SoundBoard&) = delete;

  friend std::shared_ptr<SoundBoard> NewSoundBoard(SoundBoardOptions options);

  // Reloads the collection list; a chosen collection that still exists is loaded again.
  void RefreshCollections();
  // The stack container that holds the current view. Whoever shows it takes it over as a Qt
  // child; until then the board deletes it with itself.
  QWidget* GetContainer() const;
  // Selects the collection as if the user had chosen it, which loads it.
  void SelectCollection(const std::string& collectionID);
  // The loading procedure; runs on a worker thread (refresh starts one) and posts its views.
  void BuildColection(const std::string& collectionID);

  // Inspection (tests, the main window).
  collectionSelector* Selector() const;
  StatePanel* GetStatePanel() const { return statePanel.get(); }
  const std::shared_ptr<SoundGrid>& GetSoundGrid() const { return soundGrid; }
  const std::shared_ptr<PlaybackController>& GetPlaybackController() const { return playbackController; }
  // The view that is the only object of the main container.
  QWidget* CurrentView() const { return currentView; }
  // The load's progress at the grid's edge while a board shown in parts still loads; null or
  // hidden otherwise.
  QLabel* LoadingStrip() const { return loadingStrip.data(); }

 private:
  void buildUI();
  void onSelectCollection(const std::string& collectionID);
  void refresh(const std::string& collectionID);
  // What a load needs, held by the load itself.
  struct LoadJob {
    std::weak_ptr<SoundBoard> board;
    std::shared_ptr<audio::CoreAudioSystemInterface> audioSystem;
    std::shared_ptr<collection::SoundInfoProvider> soundInfoProvider;
    std::shared_ptr<collection::CollectionService> collectionService;
    // The pictures of the grid shown before, held until the load has found those it shows
    // again, so that a reload decodes none of them.
    std::shared_ptr<const PicturesByFile> previousPictures;
  };
  LoadJob loadJob();
  static void buildCollection(LoadJob job, const std::string& collectionID,
                              const toolkit::BackgroundTasks::Ticket& ticket);
  static Result<config::Collection> getCollection(collection::CollectionService* collectionService,
                                                  const std::string& collectionID);
  // Makes the buttons' data, then the grid the content with its first buttons, and adds the
  // rest, all in slices; onBuilt runs once every button is in. moreToCome: the rest of the
  // board is still loading, which the view says until showLoadDone.
  void buildSoundPanel(config::Collection col, std::vector<collection::SoundInfo> sounds,
                       std::function<void()> onBuilt, bool moreToCome);
  // The buttons of more sounds after those of the grid shown, in slices; onAppended once they
  // are all in.
  void appendSoundPanel(config::Collection col, std::vector<collection::SoundInfo> sounds,
                        std::function<void()> onAppended);
  void setContent(QWidget* view);
  QWidget* withSelector(QWidget* center, bool loadStrip = false);
  // Every progress message of a load: the message panel's, and the strip of a board shown
  // while it loads.
  void showLoadingProgress(const std::string& message);
  void showLoadDone();
  void showLoading();
  void showNoCollections();
  void showSelectCollection();
  void showNoSounds(const std::string& collectionID = {});

  std::shared_ptr<toolkit::Application> app;
  std::shared_ptr<audio::CoreAudioSystemInterface> audioSystem;
  std::shared_ptr<collection::SoundInfoProvider> soundInfoProvider;
  std::shared_ptr<collection::CollectionService> collectionService;
  QPointer<collectionSelector> selector;
  std::unique_ptr<StatePanel> statePanel;
  std::shared_ptr<SoundGrid> soundGrid;
  std::function<void()> onOpenCollectionEditor;
  std::function<void(const std::string&)> onAddSoundToCollection;
  std::function<void()> onCreateCollection;
  // The collection of the no-sounds view shown last.
  std::string noSoundsCollectionID;
  QPointer<QWidget> mainContainer;
  std::shared_ptr<const color_utils::DefaultColors> defaultColors;
  std::shared_ptr<ColorResolver> colorResolver;
  std::shared_ptr<PlaybackController> playbackController;
  std::shared_ptr<SoundPanelFactory> soundPanelFactory;

  QStackedLayout* mainStack = nullptr;
  // The progress of the load at the edge of a grid shown before the load is over.
  QPointer<QLabel> loadingStrip;
  QPointer<QWidget> currentView;
  // The decoded pictures of the grid shown or being built (its buttons share them).
  std::shared_ptr<const PicturesByFile> shownPictures;
  // The loads: each choice supersedes the one before, whose posts are then dropped.
  std::unique_ptr<toolkit::BackgroundTasks> loads;
};

// Builds the board and shows its first view (no collections, or "select a collection");
// reads the collection list once. On the UI thread.
std::shared_ptr<SoundBoard> NewSoundBoard(SoundBoardOptions options);

}  // namespace quenlark::ui::sound_board
