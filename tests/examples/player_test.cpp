// loadSoundFiles, openMP3 and the list player's chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "examples/player.h"
#include "support/audio_fixtures.h"

namespace quenlark::examples {
namespace {

namespace fs = std::filesystem;
namespace st = audio::stream;
using test_support::TempDir;

// Tests the folder scan, the player's chain and the MP3 opener without an audio device. The scan
// tests use files of one byte, made together with their parent folders, because files are picked
// by name and not by content. The player tests pass in a FakeSpeaker and pull frames from Chain()
// themselves, where a device would otherwise do so. TestStream gives constant samples, so the
// value read back tells the source: 0.5 for the first file, 0.25 for the second, 0 for silence.
void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

TEST(LoadSoundFiles, WalksSubFoldersInNameOrderAndKeepsOnlyLowerCaseMp3) {
  TempDir dir;
  const std::string root = dir.File("sounds");
  Touch(root + "/b.mp3");
  Touch(root + "/a/z.mp3");
  Touch(root + "/a/deep/y.mp3");
  // The extension is compared with case, so this one is left out.
  Touch(root + "/LOUD.MP3");
  Touch(root + "/notes.txt");
  Touch(root + "/c/b.mp3");  // same base name as a file higher up
  Touch(root + "/.hidden.mp3");
  Touch(root + "/mp3");      // no extension
  fs::create_directories(root + "/empty.mp3");  // a folder is never listed

  // ElementsAre fixes both order and count. The dot sorts before letters, so the hidden file comes
  // first; folder a is finished, deep/y.mp3 before z.mp3, ahead of b.mp3.
  EXPECT_THAT(loadSoundFiles(root),
              testing::ElementsAre(root + "/.hidden.mp3", root + "/a/deep/y.mp3", root + "/a/z.mp3",
                                   root + "/b.mp3", root + "/c/b.mp3"));
}

TEST(LoadSoundFiles, MissingFolderGivesEmptyList) {
  TempDir dir;
  EXPECT_TRUE(loadSoundFiles(dir.File("nothing-here")).empty());
}

// The output as the player sees it: a lock that is checked, no device.
class FakeSpeaker : public audio::SpeakerAPI {
 public:
  void Clear() override {}
  void Close() override {}
  Status Init(st::SampleRate, int) override { return {}; }
  void Lock() override { mu.lock(); }
  void Unlock() override { mu.unlock(); }
  // Drops the streamers, so nothing but the tests' own Stream calls moves the chain forward.
  void Play(std::vector<st::StreamerPtr>) override {}
  void PlayAndWait(std::vector<st::StreamerPtr>) override {}
  Status Resume() override { return {}; }
  st::SampleRate SampleRate() const override { return {44100}; }
  Status Suspend() override { return {}; }
  // Not recursive: code under test must not call Lock twice on one thread without an Unlock
  // between, or the test may hang.
  std::mutex mu;
};

// A short stream of constant frames that records being closed.
class TestStream : public st::StreamSeekCloser {
 public:
  explicit TestStream(int64_t frames, float value) : len_(frames), value_(value) {}
  // Fills what is left and reports the end only on the following call. With 10 frames and a buffer
  // of 32, the first call returns 10 and true, the next 0 and false. Frames past the returned
  // count are not touched.
  Pull Stream(std::span<st::Frame> frames) override {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(frames.size()), len_ - pos_);
    if (n <= 0) return {0, false};
    for (int64_t i = 0; i < n; ++i) frames[static_cast<std::size_t>(i)] = {value_, value_};
    pos_ += n;
    return {static_cast<int>(n), true};
  }
  int64_t Len() const override { return len_; }
  int64_t Position() const override { return pos_; }
  // Takes any position unchecked; beyond the length, Stream simply reports the end.
  Status Seek(int64_t p) override {
    pos_ = p;
    return {};
  }
  Status Close() override {
    closed = true;
    return {};
  }
  bool closed = false;

 private:
  int64_t len_;
  int64_t pos_ = 0;
  float value_;
};

TEST(Player, StartsPausedWithoutSourceAndPlaysSilence) {
  auto speaker = std::make_shared<FakeSpeaker>();
  Player player(speaker);
  EXPECT_TRUE(player.ctrl->Paused);
  EXPECT_EQ(player.volume->Exponent, 0.0);
  // Prefilled with ones, so the zeros checked below must have been written by the chain.
  std::vector<st::Frame> out(64, {1, 1});
  auto p = player.Chain()->Stream(out);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(out[10].left, 0.0f);
  player.PauseToggle();  // unpauses silence only
  p = player.Chain()->Stream(out);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(out[10].left, 0.0f);
}

TEST(Player, LoadPlaysTheFileThenSilenceAndClosesThePreviousFile) {
  auto speaker = std::make_shared<FakeSpeaker>();
  Player player(speaker);
  auto first = std::make_shared<TestStream>(10, 0.5f);
  player.Load(first, {});
  EXPECT_FALSE(player.ctrl->Paused);
  std::vector<st::Frame> out(32);
  auto p = player.Chain()->Stream(out);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(out[0].left, 0.5f);
  // After its end the chain goes on with silence, so a later file is still heard.
  p = player.Chain()->Stream(out);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(out[p.n - 1].left, 0.0f);

  auto second = std::make_shared<TestStream>(10, 0.25f);
  player.Load(second, {});
  // The test still holds its own pointer to the first stream, so the flag can be read after the
  // player has moved on.
  EXPECT_TRUE(first->closed);
  EXPECT_FALSE(second->closed);
  p = player.Chain()->Stream(out);
  EXPECT_EQ(out[0].left, 0.25f);
}

TEST(Player, VolumeStepsHaveNoBound) {
  auto speaker = std::make_shared<FakeSpeaker>();
  Player player(speaker);
  for (int i = 0; i < 10; ++i) player.VolumeDown();
  // Each step is 0.2: ten down give -2.0, then fifteen up add 3.0 and end at 1.0. The tolerance is
  // needed because 0.2 has no exact binary form.
  EXPECT_NEAR(player.volume->Exponent, -2.0, 1e-9);
  for (int i = 0; i < 15; ++i) player.VolumeUp();
  EXPECT_NEAR(player.volume->Exponent, 1.0, 1e-9);
}

TEST(OpenMP3, FileThatIsNotMp3OrMissingIsAnError) {
  TempDir dir;
  // If writing failed, openMP3 would fail for a missing file and the check would prove nothing
  // about bad content.
  ASSERT_TRUE(test_support::WriteFile(dir.File("bad.mp3"), "this is not an mp3 file at all"));
  EXPECT_FALSE(openMP3(dir.File("bad.mp3")).has_value());
  auto missing = openMP3(dir.File("missing.mp3"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), testing::HasSubstr("No such file or directory"));
}

TEST(OpenMP3, DecodesAndAnnounces) {
  const std::string& path = test_support::SharedMp3({});
  ASSERT_FALSE(path.empty());
  testing::internal::CaptureStdout();
  auto opened = openMP3(path);
  // Ends the capture before the assertion below, which leaves the test on failure and would
  // otherwise keep stdout redirected.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_THAT(out, testing::HasSubstr("Reproduciendo: " + path + "\n"));  // the logger may speak first
  EXPECT_EQ(opened->format.sampleRate.hz, 44100);
  (void)opened->stream->Close();
}

}  // namespace
}  // namespace quenlark::examples
