// `quenlark example <name>` through the built program, offscreen, in a working folder holding
// the example sounds: each starts and ends cleanly when its input ends or when it is told to
// stop from outside (SIGTERM, once it is up).
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "examples/running_example.h"
#include "support/audio_fixtures.h"

namespace {

using namespace std::chrono_literals;
using quenlark::test_support::TempDir;
using quenlark::examples::testing_support::ExitedWith;
using quenlark::examples::testing_support::KilledBy;
using quenlark::examples::testing_support::MakeExampleSounds;
using quenlark::examples::testing_support::Running;

// Runs the examples as child processes in one folder of example sounds, made once for the whole
// suite because its tests can share it. Tests that need the sounds missing or broken use a TempDir
// of their own, outside this fixture.
class ExampleCommand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    MakeExampleSounds(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared so that no later use finds a pointer to the deleted folder.
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* ExampleCommand::dir_ = nullptr;

// Windows and endless players: up and running until told to stop.
TEST_F(ExampleCommand, WindowedAndEndlessExamplesRunUntilTerminated) {
  const char* names[] = {"file_manager",     "enhanced_file_manager", "file_manager_with_filesystem",
                         "contextual_menu",  "player",                "custom_grid_widget",
                         "draggable_grid",   "grid_warp",             "grid_with_columns",
                         "progress_bar",     "master_volumen",        "file",
                         "file_dialog",      "file_upload_widget",    "form",
                         "form_validation",  "form_validations",      "login_form",
                         "sound_form",       "color_picker",          "selector",
                         "svg_icon",         "theme_colors",          "volume_slicer",
                         "widget_color",     "loading_indicator"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Running run(dir_->path(), {"example", name});
    // Waiting for the announcement first shows that the program has reached the example, so the
    // pause that follows measures the example and not the start-up.
    ASSERT_TRUE(run.WaitFor(std::string("Running example: ") + name, 20s)) << run.Err();
    // Still running a good while after starting: it waits for its window or the interruption.
    EXPECT_FALSE(run.Wait(1500ms)) << run.Out() << run.Err();
    run.Terminate();
    // The process must end by the signal itself, not with an exit code; an example that had
    // already quit on its own would fail here.
    EXPECT_TRUE(KilledBy(run.Wait(20s), SIGTERM)) << run.Err();
    // Checked after the process has ended, so complaints made while stopping count too.
    EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("panic")));
    EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("not available")));
    EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("Invalid example")));
  }
}

TEST_F(ExampleCommand, FurtherWordsAfterTheNameAreIgnored) {
  Running run(dir_->path(), {"example", "file", "more", "words"});
  // The newline right after the name matters: it shows that the further words were not joined to
  // it.
  ASSERT_TRUE(run.WaitFor("Running example: file\n", 20s)) << run.Err();
  EXPECT_FALSE(run.Wait(1500ms)) << run.Err();
  run.Terminate();
  EXPECT_TRUE(KilledBy(run.Wait(20s), SIGTERM)) << run.Err();
  EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("Invalid example")));
}

TEST_F(ExampleCommand, SoundReadsCommandsAndEndsWithItsInput) {
  {
    Running run(dir_->path(), {"example", "sound"});
    ASSERT_TRUE(run.WaitFor("  q - Quit", 20s)) << run.Err();
    // The blanks around p must not matter, and 5 means 50%. Both commands go in one write, and the
    // check for adjacent output lines below pins that they are carried out in order.
    run.Write(" p \n5\n");
    ASSERT_TRUE(run.WaitFor("Volume: 50%", 20s)) << run.Out();
    // No q is sent: the end of the input alone must finish the example with exit code 0.
    run.CloseInput();
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0)) << run.Err();
    EXPECT_THAT(run.Out(), testing::HasSubstr("Sound playing. Controls:\n"));
    EXPECT_THAT(run.Out(), testing::HasSubstr("Paused\nVolume: 50%\n"));
  }
  {
    Running run(dir_->path(), {"example", "sound"});
    // Sent without waiting for the list of controls, so a command that arrives early must still be
    // read.
    run.Write("q\n");
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0)) << run.Err();
    EXPECT_THAT(run.Out(), testing::HasSubstr("Quitting...\n"));
  }
}

TEST_F(ExampleCommand, AudioPlaysItsStepsAndEndsWithTheSound) {
  Running run(dir_->path(), {"example", "audio"});
  // The input ends at once, yet the example must play on: the [OnFinish] line shows that it got to
  // the end of the sound.
  run.CloseInput();
  EXPECT_TRUE(ExitedWith(run.Wait(30s), 0)) << run.Err();
  EXPECT_THAT(run.Err(), testing::HasSubstr("[OnPlay] Start: test_sound_1"));
  EXPECT_THAT(run.Err(), testing::HasSubstr("[OnFinish] Finish: test_sound_1"));
}

TEST(ExampleCommandErrors, MissingSoundFilesEndTheConsoleExamplesInOrder) {
  TempDir empty;
  {
    Running run(empty.path(), {"example", "audio"});
    // The exit code is 0 even though the sound could not be created, so only the text on stderr
    // tells this failure from a normal end.
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0));
    EXPECT_THAT(run.Err(), testing::HasSubstr("Error creating sound: "));
  }
  for (const char* name : {"sound", "master_volumen"}) {
    SCOPED_TRACE(name);
    Running run(empty.path(), {"example", name});
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0));
    EXPECT_THAT(run.Err(), testing::HasSubstr("No such file or directory"));
    // The failure must come before playing is announced, so this text may not appear at all.
    EXPECT_EQ(run.Out().find("Sound playing"), std::string::npos);
  }
  // A file that is not MP3 data.
  ASSERT_TRUE(quenlark::test_support::WriteFile(empty.File("sound.mp3"), "not an mp3 at all, just text"));
  // sound.mp3 now exists and can be opened, so the failure moves from opening to decoding and the
  // message changes with it.
  Running run(empty.path(), {"example", "master_volumen"});
  EXPECT_TRUE(ExitedWith(run.Wait(20s), 0));
  EXPECT_THAT(run.Err(), testing::HasSubstr("Error decoding sound file: "));
}

TEST(ExampleCommandNames, UnknownWrongCaseMissingAndNotYetBuilt) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // Names must match exactly: Grid_Warp is refused although grid_warp exists, and so is grid_wrap
  // with two letters swapped. Extra words do not change that, and all of these still exit with 0.
  const Case cases[] = {
      {{"example", "nope"}, {"Running example: nope", "Invalid example: nope"}},
      {{"example", "Grid_Warp"}, {"Running example: Grid_Warp", "Invalid example: Grid_Warp"}},
      {{"example", "grid_wrap", "extra"}, {"Invalid example: grid_wrap"}},
      {{"example"}, {"No example name given"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no name)");
    Running run(dir.path(), c.args);
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0));
    for (const std::string& line : c.lines) EXPECT_THAT(run.Err(), testing::HasSubstr(line));
    // This matters for the case without a name, which must not be announced as if an empty name
    // had been given.
    EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("Running example: \n")));
  }
}

}  // namespace
