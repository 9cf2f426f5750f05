// A collection made and filled in the editor, its sound file picked through the upload
// widget's dialog, appears on the sound board built on the same configuration and plays; sounds
// the editor deletes stop, those it keeps play on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QFileDialog>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "collection/collection_service.h"
#include "collection/sound_info_provider.h"
#include "config/app_config_service.h"
#include "editor_test_support.h"
#include "support/disk_output.h"
#include "support/qt_events.h"
#include "support/qt_screenshots.h"
#include "ui/application_window/application_window.h"
#include "ui/collection_editor/collection_editor.h"
#include "ui/sound_board/collection_selector.h"
#include "ui/sound_board/sound_board.h"
#include "ui/sound_board/sound_grid.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;
namespace ts = quenlark::test_support;
namespace sb = quenlark::ui::sound_board;
namespace audio = quenlark::audio;

namespace {

using ts::ProcessUntil;

TEST(EditorToBoard, CreatedCollectionAppearsOnTheBoardAndPlays) {
  auto app = t::App();
  ts::TempDir dir;
  const std::string path = dir.File("config.json");
  ASSERT_TRUE(ts::WriteFile(path, quenlark::config::kDefaultConfigContent));
  // The picked file lives outside the configuration's directory, so finding it under "sounds/"
  // later proves that it was copied.
  ts::TempDir music;
  ts::Mp3Options tone;
  tone.seconds = 3.0;
  const std::string picked = music.File("tone.mp3");
  ASSERT_TRUE(ts::GenerateMp3(picked, tone));

  // Editor and board share this one service, so the board gets the collections from the same
  // object the editor saved through.
  std::shared_ptr<quenlark::collection::CollectionService> service(quenlark::collection::NewCollectionService(path));
  auto shown = t::ShowEditor(app, service, QSize(900, 700));
  ASSERT_TRUE(shown);
  QWidget& window = shown->window;
  auto& editor = shown->editor;

  // Saving the new collection also selects it in the header, and the sound added next goes into
  // that selection.
  editor->GetHeader()->NewCollectionButton()->click();
  editor->NewCollectionFormPart()->NameEntry()->setText("Tones");
  editor->NewCollectionFormPart()->SaveButton()->click();
  ASSERT_EQ(editor->GetHeader()->GetSelectedCollection(), "Tones");

  editor->GetEditorTabs()->SelectAddSoundTab();
  ce::SoundForm* add = editor->AddSoundForm();
  add->LabelEntry()->setText("Tone");
  add->FileEntry()->UploadButton()->click();
  // The click returns while the dialog is still open, which is what lets the test reach it and
  // answer it.
  QFileDialog* dlg = add->FileEntry()->FileDialog();
  ASSERT_NE(dlg, nullptr);
  dlg->selectFile(QString::fromStdString(picked));
  // QFileDialog declares accept protected, while QDialog has it public. The call is virtual, so
  // the file dialog's own version still runs.
  static_cast<QDialog*>(dlg)->accept();
  t::Drain();
  // The entry holds a path relative to the configuration's directory, and the copy is there before
  // the sound itself is saved.
  EXPECT_EQ(add->FileEntry()->GetCurrentFile(), "sounds/tone.mp3");
  EXPECT_TRUE(std::filesystem::exists(dir.File("sounds/tone.mp3")));
  add->SaveButton()->click();
  t::CloseMessageBoxes();
  auto stored = service->GetCollections();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  ASSERT_EQ(stored->at(0).GetSounds().size(), 1u);
  // Taken by value, since its ID is needed further down to find the button on the board.
  const quenlark::config::Sound sound = stored->at(0).GetSounds()[0];
  EXPECT_EQ(sound.File, "sounds/tone.mp3");
  window.hide();

  const std::string out = dir.File("out.raw");
  // Declared before the speaker and the engine, so it outlives these local handles, and after dir,
  // so its file is released before the directory is removed.
  ts::DiskAudioOutput disk(out);
  auto speaker = audio::NewRealSpeaker();
  auto engine = audio::NewCoreAudioSystem(speaker, audio::NewDefaultCache(), audio::NewDefaultFileSystem(),
                                          audio::NewDefaultAudioDecoder());
  engine->Initialize(44100);
  ASSERT_TRUE(engine->Initialized());

  sb::SoundBoardOptions o;
  o.App = app;
  o.CoreAudioSystem = engine;
  o.CollectionService = service;
  // The provider is given the path, not the service, so the board can resolve the sound only if
  // the editor's save has reached the disk.
  o.SoundInfoProvider = quenlark::collection::NewSoundInfoProvider(path);
  auto board = sb::NewSoundBoard(std::move(o));
  board->GetContainer()->resize(800, 600);
  board->GetContainer()->show();
  QComboBox* box = board->Selector()->SelectBox();
  ASSERT_EQ(box->count(), 1);
  EXPECT_EQ(box->itemText(0).toStdString(), "Tones");
  box->setCurrentIndex(0);
  // Setting the index from code does not emit activated, which Qt reserves for a choice by the
  // user, so the signal is sent by hand.
  emit box->activated(0);
  // The grid fills after the selection, so the test first waits for the button to exist and then
  // for it to be laid out. A click on a hidden or zero-width button would prove nothing.
  ASSERT_TRUE(ProcessUntil([&] { return board->GetSoundGrid()->Button(sound.ID) != nullptr; }));
  auto* button = board->GetSoundGrid()->Button(sound.ID);
  ASSERT_TRUE(ProcessUntil([&] { return button->isVisible() && button->width() > 0; }));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(ProcessUntil([&] { return button->ProgressValue() > 0.1f; }));

  // Sound is shut down before the editor goes: speaker, then engine, then editor. editor is a
  // reference, so the reset empties the pointer inside shown while its window still lives.
  // Draining afterwards handles events left in the queue.
  board->GetContainer()->hide();
  speaker->Close();
  engine->Exit();
  editor.reset();
  t::Drain();
}

// The top-level dialog titled title that is on screen, or nullptr.
QWidget* ShownDialog(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Skips dialogs that were closed but still exist under the same title.
    if (w->isVisible() && w->windowTitle() == title) return w;
  }
  return nullptr;
}

// Finds a visible button by its exact text. A null parent gives null, so the result of ShownDialog
// can be passed straight in and a missing dialog ends at the caller's own null check.
QPushButton* ButtonIn(QWidget* in, const QString& text) {
  if (!in) return nullptr;
  for (auto* b : in->findChildren<QPushButton*>()) {
    if (b->text() == text && b->isVisible()) return b;
  }
  return nullptr;
}

// The main window on the real engine: what the editor deletes, collection or single sound,
// stops playing, every instance; the other sounds play on through the board's reloads.
TEST(EditorToBoard, DeletedSoundsStopAndTheOthersPlayOn) {
  auto app = t::App();
  ts::TempDir dir;
  const std::string path = dir.File("config.json");
  // Long enough that nothing ends by itself while the test runs.
  ts::Mp3Options tone;
  tone.seconds = 20.0;
  std::filesystem::create_directories(dir.File("sounds"));
  ASSERT_TRUE(ts::GenerateMp3(dir.File("sounds/tone.mp3"), tone));
  // Builds one sound as JSON; the doubled braces are fmt's escape for a single one, and a bool
  // prints as true or false. sound("shots", false, true, 1) gives "loop":false,"multi_shoot":true
  // and "position":1. The ID doubles as the label, which the list check further down relies on.
  auto sound = [](const char* id, bool loop, bool multi, int position) {
    return fmt::format(R"({{"id":"{}","label":"{}","file":"sounds/tone.mp3","loop":{},"multi_shoot":{},)"
                       R"("volume":0.5,"position":{}}})",
                       id, id, loop, multi, position);
  };
  // The four sounds share one file, so they can be told apart by ID alone, and deleting by file
  // would stop the wrong ones. "Loops" stands first because the editor opens on the first
  // collection.
  ASSERT_TRUE(ts::WriteFile(
      path, fmt::format(R"({{"audio":{{"sampleRate":44100}},"collections":[)"
                        R"({{"id":"c-loops","name":"Loops","sounds":[{},{}]}},)"
                        R"({{"id":"c-keep","name":"Keep","sounds":[{},{}]}}]}})",
                        sound("loop", true, false, 0), sound("shots", false, true, 1), sound("kept", true, false, 0),
                        sound("dropped", true, false, 1))));

  const std::string out = dir.File("out.raw");
  ts::DiskAudioOutput disk(out);
  auto speaker = audio::NewRealSpeaker();
  auto engine = audio::NewCoreAudioSystem(speaker, audio::NewDefaultCache(), audio::NewDefaultFileSystem(),
                                          audio::NewDefaultAudioDecoder());
  engine->Initialize(44100);
  ASSERT_TRUE(engine->Initialized());
  auto window = quenlark::ui::application_window::NewApplicationWindow({
      .App = app,
      .WindowTitle = "Quenlark editor and board",
      .CoreAudioSystem = engine,
      .SoundInfoProvider = quenlark::collection::NewSoundInfoProvider(path),
      .CollectionService = quenlark::collection::NewCollectionService(path),
      .HasSystemTray = [] { return false; },
  });
  window->GetWindow()->resize(900, 700);
  window->ShowSoundBoard();
  auto board = window->SoundBoardView();
  // Selects a collection, waits for the sound's button to be laid out and clicks it; zero clicks
  // only brings the collection up. A failed ASSERT in here leaves just the lambda, so the counts
  // checked after the first four calls are what ends the test.
  auto play = [&](const char* collectionID, const char* soundID, int clicks) {
    board->SelectCollection(collectionID);
    auto ready = [&] {
      auto* b = board->GetSoundGrid()->Button(soundID);
      return b && b->isVisible() && b->width() > 0;
    };
    ASSERT_TRUE(ProcessUntil(ready)) << soundID;
    for (int i = 0; i < clicks; ++i) QTest::mouseClick(board->GetSoundGrid()->Button(soundID), Qt::LeftButton);
  };
  play("c-keep", "kept", 1);
  play("c-keep", "dropped", 1);
  play("c-loops", "loop", 1);
  // "shots" has multi_shoot set, so its two clicks give two instances at once; the deletion must
  // stop both.
  play("c-loops", "shots", 2);
  ASSERT_EQ(engine->CountInstancesBySoundID("kept"), 1);
  ASSERT_EQ(engine->CountInstancesBySoundID("dropped"), 1);
  ASSERT_EQ(engine->CountInstancesBySoundID("loop"), 1);
  ASSERT_EQ(engine->CountInstancesBySoundID("shots"), 2);

  // The editor opens on the first collection, "Loops": delete it and confirm.
  window->ShowCollections();
  QWidget* header = window->GetWindow()->findChild<QWidget*>("editorHeader");
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->findChild<QComboBox*>()->currentText(), "Loops");
  ButtonIn(header, "Delete collection")->click();
  QPushButton* confirm = ButtonIn(ShownDialog("Delete Collection"), "Confirm");
  ASSERT_NE(confirm, nullptr);
  confirm->click();
  t::CloseMessageBoxes();
  // Both sounds of the deleted collection stop, while those of "Keep" play on although they use
  // the same file.
  EXPECT_EQ(engine->CountInstancesBySoundID("loop"), 0);
  EXPECT_EQ(engine->CountInstancesBySoundID("shots"), 0);
  EXPECT_EQ(engine->CountInstancesBySoundID("kept"), 1);
  EXPECT_EQ(engine->CountInstancesBySoundID("dropped"), 1);

  // Back on the board, which reloads: "Loops" is gone; show "Keep" again.
  window->ShowSoundBoard();
  play("c-keep", "kept", 0);
  // Lets events run on after the reload, so that a stop it set off late would still show in the
  // counts.
  ts::PumpFor(300);
  EXPECT_EQ(engine->CountInstancesBySoundID("kept"), 1);
  EXPECT_EQ(engine->CountInstancesBySoundID("dropped"), 1);

  // One sound of "Keep" deleted from the "Sounds" tab.
  window->ShowCollections();
  // With "Loops" deleted, the selection has moved to the collection that is left.
  ASSERT_EQ(header->findChild<QComboBox*>()->currentText(), "Keep");
  auto* tabs = window->GetWindow()->findChild<QWidget*>("editorTabs")->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  tabs->setCurrentIndex(1);
  auto* list = tabs->findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  // The list of "Keep" once its reload (after a pause) has landed, not the one of "Loops".
  QWidget* loading = window->GetWindow()->findChild<QWidget*>("loadingIndicator");
  ASSERT_NE(loading, nullptr);
  ASSERT_TRUE(ProcessUntil([&] {
    // Both collections have two sounds, so the count alone cannot tell them apart. Row 1 is
    // "shots" in "Loops" and "dropped" in "Keep", so the text settles it.
    return loading->isHidden() && list->count() == 2 && list->item(1)->text() == "dropped";
  }));
  list->setCurrentRow(1);
  // The selection has to take effect before the delete button is looked up, as ButtonIn accepts
  // only a visible one.
  t::Drain();
  QPushButton* del = ButtonIn(window->GetWindow(), "Delete sound");
  ASSERT_NE(del, nullptr);
  del->click();
  ASSERT_TRUE(t::Press(t::FindMessageBox("Delete Sound"), "Yes"));
  t::CloseMessageBoxes();
  EXPECT_EQ(engine->CountInstancesBySoundID("dropped"), 0);
  EXPECT_EQ(engine->CountInstancesBySoundID("kept"), 1);

  // The board reloads "Keep"; its sound still plays and reaches its new button.
  window->ShowSoundBoard();
  // The buttons are looked up again on each pass because the reload replaces them. "dropped"
  // missing shows that the reload has landed, and progress above zero shows that the new button
  // follows the instance already playing.
  ASSERT_TRUE(ProcessUntil([&] {
    auto* b = board->GetSoundGrid()->Button("kept");
    return b && !board->GetSoundGrid()->Button("dropped") && b->ProgressValue() > 0.0f;
  }));
  EXPECT_EQ(engine->CountInstancesBySoundID("kept"), 1);
  ts::KeepScreenshot(ts::Grab(window->GetWindow()), "collection_editor/board_after_deletes");

  window->GetWindow()->hide();
  speaker->Close();
  engine->Exit();
  // header, tabs, list and loading point into this window and must not be used after the reset.
  window.reset();
  t::Drain();
}

// Qt's dialog lists no file whose name is not UTF-8, so the pick is handed to the widget as the
// bytes a file manager would give. The copy is stored under a name the configuration holds,
// and the board, reading the saved file afresh, finds it.
TEST(EditorToBoard, APickNamedInLatin1IsStoredAsTheCopyAndFoundByTheBoard) {
  auto app = t::App();
  ts::TempDir dir;
  const std::string path = dir.File("config.json");
  ASSERT_TRUE(ts::WriteFile(path, quenlark::config::kDefaultConfigContent));
  ts::TempDir music;
  // The byte E9 is é in Latin-1 but no valid UTF-8 when a full stop follows it.
  const std::string picked = music.File("caf\xE9.mp3");
  ASSERT_TRUE(ts::GenerateMp3(picked, ts::Mp3Options{}));

  std::shared_ptr<quenlark::collection::CollectionService> service(quenlark::collection::NewCollectionService(path));
  auto shown = t::ShowEditor(app, service, QSize(900, 700));
  ASSERT_TRUE(shown);
  auto& editor = shown->editor;
  editor->GetHeader()->NewCollectionButton()->click();
  editor->NewCollectionFormPart()->NameEntry()->setText("Latin-1 names");
  editor->NewCollectionFormPart()->SaveButton()->click();
  editor->GetEditorTabs()->SelectAddSoundTab();
  ce::SoundForm* add = editor->AddSoundForm();
  add->LabelEntry()->setText("Latin-1");
  // Stands in for the file dialog and returns the raw bytes as a std::string, so no conversion to
  // QString can change the name before the widget sees it.
  add->FileEntry()->SetChooseFile([&]() -> quenlark::Result<std::string> { return picked; });
  add->FileEntry()->UploadButton()->click();
  t::Drain();
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character: the one bad byte E9 becomes
  // these three, and the rest of the name stays.
  const std::string stored = "sounds/caf\xEF\xBF\xBD.mp3";
  EXPECT_EQ(add->FileEntry()->GetCurrentFile(), stored);
  add->SaveButton()->click();
  t::CloseMessageBoxes();
  shown->window.hide();

  // A second service on the same path shares no state with the editor's, so what it returns was
  // read from the saved file.
  std::shared_ptr<quenlark::collection::CollectionService> reread(quenlark::collection::NewCollectionService(path));
  auto collections = reread->GetCollections();
  ASSERT_TRUE(collections);
  ASSERT_EQ(collections->size(), 1u);
  ASSERT_EQ(collections->at(0).GetSounds().size(), 1u);
  EXPECT_EQ(collections->at(0).GetSounds()[0].File, stored);
  auto infos = quenlark::collection::NewSoundInfoProvider(path)->GetSoundInfos(collections->at(0).ID);
  ASSERT_TRUE(infos);
  ASSERT_EQ(infos->size(), 1u);
  // The provider joins the stored relative name to the configuration's directory, which gives the
  // path of the copy and not that of the picked file.
  EXPECT_EQ(infos->at(0).ResolvedPath, dir.File(stored));
  editor.reset();
  t::Drain();
}

}  // namespace
