#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "collection/sound_info_provider.h"
#include "support/audio_fixtures.h"
#include "ui/color_utils/color_resolver.h"
#include "ui/color_utils/default_colors.h"

namespace quenlark::collection {
namespace {

namespace ts = quenlark::test_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

std::string JsonEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

struct SoundSpec {
  SoundSpec(std::string id, std::string file, int64_t position = 0, std::string soundwaveColor = "")
      : id(std::move(id)), file(std::move(file)), position(position), soundwaveColor(std::move(soundwaveColor)) {}
  std::string id;
  std::string file;
  int64_t position;
  std::string soundwaveColor;
};

// A configuration folder with config.json holding one collection "c1" of the given sounds.
class ProviderTest : public ::testing::Test {
 protected:
  std::string ConfigPath() const { return dir_.File("config.json"); }

  void WriteConfig(const std::vector<SoundSpec>& sounds, const std::string& collectionColor = "") {
    std::string list;
    for (const auto& s : sounds) {
      if (!list.empty()) list += ",";
      list += fmt::format(
          R"({{"id":"{}","label":"Label {}","file":"{}","loop":true,"multi_shoot":false,"volume":0.75,)"
          R"("position":{},"background_color":"#01020304","text_color":"","progress_bar_color":"",)"
          R"("soundwave_color":"{}"}})",
          s.id, s.id, s.file, s.position, JsonEscape(s.soundwaveColor));
    }
    const std::string text = fmt::format(
        R"({{"audio":{{"sampleRate":48000}},"collections":[{{"id":"c1","name":"One","sounds":[{}],)"
        R"("soundwave_color":"{}"}},{{"id":"empty","name":"Empty","sounds":[]}}]}})",
        list, JsonEscape(collectionColor));
    ASSERT_TRUE(ts::WriteFile(ConfigPath(), text));
  }

  // An MP3 copied into the configuration folder under name.
  void PutMp3(const std::string& name, const ts::Mp3Options& o = {}) {
    auto bytes = ts::ReadFile(ts::SharedMp3(o));
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(ts::WriteFile(dir_.File(name), *bytes));
  }

  Result<std::vector<SoundInfo>> Get(const std::string& id = "c1") {
    ::testing::internal::CaptureStdout();
    auto r = provider_->GetSoundInfos(id);
    log_ = ::testing::internal::GetCapturedStdout();
    return r;
  }

  static std::vector<std::string> Ids(const std::vector<SoundInfo>& infos) {
    std::vector<std::string> ids;
    for (const auto& i : infos) ids.push_back(i.GetID());
    return ids;
  }

  std::string DefaultColor() const { return ui::color_utils::NewDefaultColors(nullptr)->GetSoundwaveColor(); }

  ts::TempDir dir_;
  std::shared_ptr<SoundInfoProvider> provider_ = NewSoundInfoProvider(dir_.File("config.json"));
  std::string log_;
};

TEST_F(ProviderTest, MissingFileIsDroppedAndTheRestDescribed) {
  PutMp3("a.mp3");
  PutMp3("c.mp3");
  WriteConfig({{"a", "a.mp3", 2}, {"b", "sounds/b.mp3", 0}, {"c", "c.mp3", 1}});
  auto infos = Get();
  ASSERT_TRUE(infos.has_value()) << infos.error().message();
  EXPECT_THAT(Ids(*infos), ElementsAre("c", "a"));
  EXPECT_THAT(log_, HasSubstr("Sound file not found, skipping"));
  EXPECT_THAT(log_, HasSubstr("soundID=b file=sounds/b.mp3 resolvedPath=" + dir_.File("sounds/b.mp3")));

  const SoundInfo& a = (*infos)[1];
  const auto bytes = ts::ReadFile(dir_.File("a.mp3")).value();
  EXPECT_EQ(a.GetFile(), "a.mp3");
  EXPECT_EQ(a.GetResolvedPath(), dir_.File("a.mp3"));
  EXPECT_EQ(a.GetDisplayName(), "Label a");
  EXPECT_EQ(a.GetFileSize(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(a.GetHash(), Sha256Hex(bytes));
  EXPECT_EQ(a.GetDuration(), 44100.0);
  EXPECT_EQ(a.GetDurationTime(), std::chrono::seconds(1));
  EXPECT_TRUE(a.GetLoop());
  EXPECT_FALSE(a.GetMultiShoot());
  EXPECT_EQ(a.GetVolume(), 0.75);
  EXPECT_EQ(a.GetPosition(), 2);
  EXPECT_EQ(a.GetBackgroundColor(), "#01020304");
  EXPECT_EQ(a.GetTextColor(), "");
  EXPECT_EQ(a.GetProgressBarColor(), "");
  EXPECT_EQ(a.GetSoundWaveFilePath(), dir_.File("soundwave/" + DefaultColor() + "_" + a.GetHash() + ".png"));
  EXPECT_TRUE(Exists(a.GetSoundWaveFilePath()));
}

TEST_F(ProviderTest, UndecodableFileIsDropped) {
  ASSERT_TRUE(ts::WriteFile(dir_.File("notes.mp3"), "just some text, no audio at all\n"));
  PutMp3("ok.mp3");
  WriteConfig({{"text", "notes.mp3"}, {"ok", "ok.mp3"}, {"folder", ""}});
  auto infos = Get();
  ASSERT_TRUE(infos.has_value());
  EXPECT_THAT(Ids(*infos), ElementsAre("ok"));
  EXPECT_THAT(log_, HasSubstr("msg=\"Failed to process audio file for sound, skipping\" soundID=text "
                              "error=\"error decoding MP3: "));
  // An empty file names the configuration folder itself, which is no MP3 either.
  EXPECT_THAT(log_, HasSubstr("skipping\" soundID=folder"));
  EXPECT_THAT(log_, Not(HasSubstr("soundID=ok error")));
}

TEST_F(ProviderTest, StableSortByPosition) {
  for (const char* n : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) PutMp3(n);
  WriteConfig({{"A", "a.mp3", 3}, {"B", "b.mp3", -1}, {"C", "c.mp3", 0}, {"D", "d.mp3", 3}});
  auto infos = Get();
  ASSERT_TRUE(infos.has_value());
  EXPECT_THAT(Ids(*infos), ElementsAre("B", "C", "A", "D"));
}

TEST_F(ProviderTest, ManySoundsKeepOrderAndShareOnePicture) {
  PutMp3("same.mp3");
  std::vector<SoundSpec> specs;
  std::vector<std::string> want;
  for (int i = 0; i < 12; ++i) {
    specs.push_back({fmt::format("s{:02}", i), "same.mp3", i % 3});
  }
  for (int p = 0; p < 3; ++p)
    for (int i = p; i < 12; i += 3) want.push_back(fmt::format("s{:02}", i));
  WriteConfig(specs);
  auto infos = Get();
  ASSERT_TRUE(infos.has_value());
  EXPECT_EQ(Ids(*infos), want);
  for (const auto& i : *infos) EXPECT_EQ(i.GetSoundWaveFilePath(), (*infos)[0].GetSoundWaveFilePath());
  // Drawn once: the later sounds find the first one's picture.
  size_t drawn = 0;
  for (size_t at = 0; (at = log_.find("Waveform generated successfully", at)) != std::string::npos; ++at) ++drawn;
  EXPECT_EQ(drawn, 1u);
  auto listing = ts::RunCommand({"ls", dir_.File("soundwave")}, dir_.File("ls.txt"));
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(ts::ReadFile(dir_.File("ls.txt")).value(), DefaultColor() + "_" + (*infos)[0].GetHash() + ".png\n");
}

TEST_F(ProviderTest, DurationFollowsTheFilesOwnRate) {
  ts::Mp3Options at44;
  at44.seconds = 2.0;
  ts::Mp3Options at22;
  at22.seconds = 4.0;
  at22.sampleRate = 22050;
  ASSERT_EQ(ts::FrameCount(at22), 88200);
  PutMp3("44.mp3", at44);
  PutMp3("22.mp3", at22);
  WriteConfig({{"fast", "44.mp3"}, {"slow", "22.mp3"}});
  auto infos = Get();
  ASSERT_TRUE(infos.has_value());
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ((*infos)[0].GetDuration(), 88200.0);
  EXPECT_EQ((*infos)[0].GetDurationTime(), std::chrono::nanoseconds(2'000'000'000));
  EXPECT_EQ((*infos)[1].GetDuration(), 88200.0);
  EXPECT_EQ((*infos)[1].GetDurationTime(), std::chrono::nanoseconds(4'000'000'000));
}

TEST_F(ProviderTest, WaveformColourInThePictureName) {
  PutMp3("x.mp3");
  struct Case {
    const char* sound;
    const char* collection;
    std::string want;
  };
  const Case cases[] = {
      {"  #AbCdEf12\t", "#1E88E5FF", "#AbCdEf12"},
      {"#123456", "#1E88E5FF", "#1E88E5FF"},
      {"", " #00ff0080 ", "#00ff0080"},
      {"#123456", "#12345", DefaultColor()},
      {"", "", DefaultColor()},
  };
  for (const auto& c : cases) {
    WriteConfig({{"x", "x.mp3", 0, c.sound}}, c.collection);
    auto infos = Get();
    ASSERT_TRUE(infos.has_value());
    ASSERT_EQ(infos->size(), 1u);
    const SoundInfo& i = (*infos)[0];
    EXPECT_EQ(i.GetSoundWaveFilePath(), dir_.File("soundwave/" + c.want + "_" + i.GetHash() + ".png"))
        << '"' << c.sound << "\" / \"" << c.collection << '"';
    EXPECT_TRUE(Exists(i.GetSoundWaveFilePath()));
  }
  EXPECT_EQ(DefaultColor(), "#3D9BFFFF");
}

// One fallback rule for the picture's colour and the board's: the same text wins; only the
// picture's name drops the blanks around it, and neither touches the default.
TEST(ColourFallback, PictureAndBoardPickTheSameText) {
  struct Case {
    const char* sound;
    const char* collection;
    const char* fallback;
    const char* picture;
    const char* board;
  };
  const Case cases[] = {
      {"#11223344", "#55667788", "#99AABBCC", "#11223344", "#11223344"},
      {" #aAbBcCdD\t", "#55667788", "", "#aAbBcCdD", " #aAbBcCdD\t"},
      {"#112233", "\n#55667788\v", "", "#55667788", "\n#55667788\v"},
      {"\f#1122334\r", "#5566778", " #99AABBCC ", " #99AABBCC ", " #99AABBCC "},
      {"#11223344 x", "  ", "nonsense", "nonsense", "nonsense"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveSoundWaveColor(c.sound, c.collection, c.fallback), c.picture) << '"' << c.sound << '"';
    EXPECT_EQ(ui::color_utils::ResolveColor(c.sound, c.collection, c.fallback), c.board) << '"' << c.sound << '"';
  }
}

TEST_F(ProviderTest, SecondCallFindsThePictures) {
  PutMp3("a.mp3");
  PutMp3("b.mp3", ts::Mp3Options{.amplitude = 0.2});
  WriteConfig({{"a", "a.mp3"}, {"b", "b.mp3"}});
  auto first = Get();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 2u);
  // Mark the pictures: a redraw would replace the marks.
  for (const auto& i : *first) ASSERT_TRUE(ts::WriteFile(i.GetSoundWaveFilePath(), "mark"));
  auto second = Get();
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ((*second)[k].GetSoundWaveFilePath(), (*first)[k].GetSoundWaveFilePath());
    EXPECT_EQ((*second)[k].GetHash(), (*first)[k].GetHash());
    EXPECT_EQ(ts::ReadFile((*second)[k].GetSoundWaveFilePath()).value(), "mark");
  }
}

TEST_F(ProviderTest, PictureThatCannotBeDrawnKeepsTheSound) {
  PutMp3("a.mp3");
  WriteConfig({{"a", "a.mp3"}});
  // A dangling link where the picture folder should be: no picture is found there and no
  // folder can be made.
  ASSERT_EQ(::symlink(dir_.File("nowhere/deeper").c_str(), dir_.File("soundwave").c_str()), 0);
  auto infos = Get();
  ASSERT_TRUE(infos.has_value());
  ASSERT_EQ(infos->size(), 1u);
  const std::string picture = (*infos)[0].GetSoundWaveFilePath();
  EXPECT_EQ(picture, dir_.File("soundwave/" + DefaultColor() + "_" + (*infos)[0].GetHash() + ".png"));
  EXPECT_THAT(log_, HasSubstr("msg=\"Failed to generate waveform for sound\" soundID=a "
                              "error=\"error creating waveform directory: "));

  // The next call tries again.
  ASSERT_EQ(::unlink(dir_.File("soundwave").c_str()), 0);
  auto again = Get();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(Exists(picture));
  EXPECT_THAT(log_, Not(HasSubstr("Failed to generate waveform")));
}

TEST_F(ProviderTest, PathsResolveAgainstTheConfigurationFolder) {
  ASSERT_EQ(::mkdir(dir_.File("sounds").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0755), 0);
  PutMp3("sounds/in.mp3");
  PutMp3("sub/abs.mp3");
  PutMp3("up.mp3");
  // The configuration lives one level down, in sub/.
  const std::string cfg = dir_.File("sub/config.json");
  auto provider = NewSoundInfoProvider(cfg);
  WriteConfig({{"in", "../sounds//./in.mp3"}, {"abs", dir_.File("sub/abs.mp3")}, {"up", "../up.mp3"}});
  ASSERT_EQ(::rename(ConfigPath().c_str(), cfg.c_str()), 0);
  auto infos = provider->GetSoundInfos("c1");
  ASSERT_TRUE(infos.has_value()) << infos.error().message();
  ASSERT_EQ(infos->size(), 3u);
  EXPECT_EQ((*infos)[0].GetResolvedPath(), dir_.File("sounds/in.mp3"));
  EXPECT_EQ((*infos)[1].GetResolvedPath(), dir_.File("sub/abs.mp3"));
  EXPECT_EQ((*infos)[2].GetResolvedPath(), dir_.File("up.mp3"));
  EXPECT_EQ((*infos)[0].GetSoundWaveFilePath().substr(0, dir_.File("sub/soundwave/").size()),
            dir_.File("sub/soundwave/"));
}

TEST_F(ProviderTest, CollectionLookups) {
  WriteConfig({});
  auto empty = Get("empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto none = Get("nope");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "failed to get sounds for collection nope: failed to find collection: "
            "collection 'nope' not found in configuration");
  EXPECT_NE(none.error().cause(), nullptr);

  auto missing = NewSoundInfoProvider(dir_.File("absent/config.json"))->GetSoundInfos("c1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), HasSubstr("failed to get sounds for collection c1: "));
}

// The engine's MP3 decoder, counting the files it decodes.
class CountingDecoder final : public audio::AudioDecoderInterface {
 public:
  Result<audio::DecodedSound> DecodeMP3(audio::FilePtr file) override {
    ++calls;
    auto decoded = audio::DefaultAudioDecoder().DecodeMP3(std::move(file));
    if (decoded) streams.push_back(decoded->streamer);
    return decoded;
  }
  // Frames read from the streams handed out.
  int64_t FramesRead() const {
    int64_t n = 0;
    for (const auto& s : streams) n += s->Position();
    return n;
  }
  int calls = 0;
  std::vector<audio::stream::StreamSeekCloserPtr> streams;
};

// Showing a collection as the board does (sound information, then a preload of each sound in
// that order) decodes a sound the cache takes once, when its picture is drawn; the preload
// caches those very samples. Once the pictures exist, the preload decodes as before.
TEST_F(ProviderTest, ShowingACollectionDecodesEachCachedSoundOnce) {
  std::vector<ts::Mp3Options> mp3s(3);
  for (int i = 0; i < 3; ++i) {
    mp3s[i].seconds = 7.0;  // about 112 KB at 128 kbit/s: a size the cache takes
    mp3s[i].channels = 1 + i % 2;
    mp3s[i].frequency = 300.0 + 100.0 * i;
    PutMp3(fmt::format("{}.mp3", i), mp3s[i]);
  }
  WriteConfig({{"a", "0.mp3", 2}, {"b", "1.mp3", 1}, {"c", "2.mp3", 0}});
  auto decoder = std::make_shared<CountingDecoder>();
  auto cache = audio::NewLruCache(audio::maxCacheSize, audio::maxCacheEntries);
  auto engine = audio::NewCoreAudioSystem(nullptr, cache, audio::NewDefaultFileSystem(), decoder);
  auto show = [&] {
    auto infos = Get();
    ASSERT_TRUE(infos.has_value());
    ASSERT_EQ(infos->size(), 3u);
    for (const auto& s : *infos) EXPECT_TRUE(engine->PreloadSound(s.ID, s.ResolvedPath, s.FileSize));
  };

  show();
  EXPECT_EQ(decoder->calls, 0);
  for (int i = 0; i < 3; ++i) {
    auto hit = cache->Get(std::string(1, static_cast<char>('a' + i)));
    ASSERT_TRUE(hit.found) << i;
    EXPECT_EQ(hit.buffer->Len(), ts::FrameCount(mp3s[i])) << i;
    EXPECT_FALSE(hit.buffer->Filling()) << i;
    EXPECT_EQ(hit.format.numChannels, mp3s[i].channels) << i;
  }
  EXPECT_EQ(audio::SharedDecodedShelf().Count(), 0);

  cache->Clear();
  show();
  EXPECT_EQ(decoder->calls, 3);
  EXPECT_EQ(audio::SharedDecodedShelf().Count(), 0);
}

// With more sounds than the cache holds, the preload's later sounds evict its earlier ones:
// the samples kept from the pictures are those of the sounds the cache holds at the end, and
// the engine decodes nothing at all.
TEST_F(ProviderTest, AShowOfMoreSoundsThanTheCacheHoldsDecodesEachSoundOnce) {
  constexpr int kSounds = audio::maxCacheEntries + 2;
  std::vector<SoundSpec> specs;
  for (int i = 0; i < kSounds; ++i) {
    ts::Mp3Options o;
    o.seconds = 3.0;
    o.bitrate = 320;  // about 120 KB: a size the cache takes
    o.frequency = 200.0 + 20.0 * i;
    PutMp3(fmt::format("{}.mp3", i), o);
    specs.emplace_back(fmt::format("s{}", i), fmt::format("{}.mp3", i), i + 1);
  }
  WriteConfig(specs);
  auto decoder = std::make_shared<CountingDecoder>();
  auto cache = audio::NewLruCache(audio::maxCacheSize, audio::maxCacheEntries);
  auto engine = audio::NewCoreAudioSystem(nullptr, cache, audio::NewDefaultFileSystem(), decoder);
  // However slowly the preloads come (a loaded machine), they make one burst.
  engine->SetPreloadSettle(std::chrono::hours(1));
  auto infos = Get();
  ASSERT_TRUE(infos.has_value());
  ASSERT_EQ(infos->size(), static_cast<std::size_t>(kSounds));
  for (const auto& s : *infos) EXPECT_TRUE(engine->PreloadSound(s.ID, s.ResolvedPath, s.FileSize));
  engine->SetPreloadSettle(audio::CoreAudioSystem::kPreloadSettle);
  engine->WaitForFills();

  EXPECT_EQ(decoder->FramesRead(), 0);
  for (int i = 0; i < kSounds; ++i) {
    auto hit = cache->Get(fmt::format("s{}", i));
    ASSERT_EQ(hit.found, i >= 2) << i;
    if (hit.found) {
      EXPECT_FALSE(hit.buffer->Filling()) << i;
      EXPECT_EQ(hit.buffer->Len(), (*infos)[static_cast<std::size_t>(i)].Duration) << i;
    }
  }
  EXPECT_EQ(audio::SharedDecodedShelf().Count(), 0);
}

// Stopped while it describes the sounds or while it draws their pictures, the provider gives
// up within a few sounds with an error that says so; sounds that share a picture do not wait
// for one another, and no picture is left half-written.
TEST_F(ProviderTest, AStopEndsTheWorkWithinASound) {
  constexpr int kSounds = 60;
  PutMp3("a.mp3");
  PutMp3("b.mp3", ts::Mp3Options{.frequency = 600.0});
  std::vector<SoundSpec> specs;
  // Every third sound has a picture of its own; the rest share two.
  for (int i = 0; i < kSounds; ++i) {
    specs.emplace_back(fmt::format("s{}", i), i % 2 ? "a.mp3" : "b.mp3", i,
                       i % 3 ? "" : fmt::format("#{:06X}FF", 0x203040 + i));
  }
  WriteConfig(specs);
  for (const int stopAt : {10, kSounds + 12}) {  // the first kSounds asks are the descriptions'
    SCOPED_TRACE(stopAt);
    std::filesystem::remove_all(dir_.File("soundwave"));
    std::atomic<int> asked{0};
    ::testing::internal::CaptureStdout();
    auto r = provider_->GetSoundInfosCancellable("c1", [&] { return asked.fetch_add(1) + 1 >= stopAt; });
    log_ = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().message(), HasSubstr("stopped"));
    size_t described = 0, drawn = 0;
    for (size_t at = 0; (at = log_.find("Audio duration calculated", at)) != std::string::npos; ++at) ++described;
    for (size_t at = 0; (at = log_.find("Sound processed successfully", at)) != std::string::npos; ++at) ++drawn;
    // A few workers may each finish the sound they had begun.
    EXPECT_LE(described, static_cast<size_t>(std::min(stopAt, kSounds)) + 4);
    EXPECT_LE(drawn, static_cast<size_t>(std::max(0, stopAt - kSounds)) + 4);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_.File("soundwave"), ec)) {
      EXPECT_EQ(e.path().extension(), ".png") << e.path();
      EXPECT_GT(e.file_size(), 100u) << e.path();
    }
  }
  // Never stopped, it is GetSoundInfos.
  auto whole = provider_->GetSoundInfosCancellable("c1", [] { return false; });
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), static_cast<size_t>(kSounds));
}

// The first part comes in board order as soon as it is described, the rest after it in parts:
// a file that appears once the first part is out is found. Together the parts are the whole
// result.
TEST_F(ProviderTest, PartsComeInBoardOrderTheFirstBeforeTheRestIsDescribed) {
  constexpr int kSounds = 30, kFirst = 10;
  PutMp3("a.mp3");
  std::vector<SoundSpec> specs;
  // Stored in reverse of the board order; one missing file in each part, and one that comes late.
  for (int i = 0; i < kSounds; ++i) {
    const char* file = i == 3 || i == 27 ? "gone.mp3" : i == 12 ? "late.mp3" : "a.mp3";
    specs.emplace_back(fmt::format("s{:02}", i), file, 100 - i);
  }
  WriteConfig(specs);
  std::vector<std::pair<std::vector<std::string>, bool>> parts;
  auto st = provider_->GetSoundInfosInParts("c1", nullptr, kFirst, [&](std::vector<SoundInfo> part, bool last) {
    if (parts.empty()) PutMp3("late.mp3");
    parts.emplace_back(Ids(part), last);
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_FALSE(parts[0].second);
  EXPECT_TRUE(parts[1].second);
  std::vector<std::string> first;
  for (int i = kSounds - 1; i >= kSounds - kFirst; --i) {
    if (i != 27) first.push_back(fmt::format("s{:02}", i));
  }
  EXPECT_EQ(parts[0].first, first);
  std::vector<std::string> joined = parts[0].first;
  joined.insert(joined.end(), parts[1].first.begin(), parts[1].first.end());
  auto whole = Get();
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(joined, Ids(*whole));
  EXPECT_THAT(joined, ::testing::Contains("s12"));
  EXPECT_EQ(joined.size(), static_cast<size_t>(kSounds - 2));

  // After the first, parts of four times its size, the last up to twice as long: 3, 12, 15.
  parts.clear();
  st = provider_->GetSoundInfosInParts("c1", nullptr, 3, [&](std::vector<SoundInfo> part, bool last) {
    parts.emplace_back(Ids(part), last);
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_FALSE(parts[1].second);
  EXPECT_TRUE(parts[2].second);
  joined.clear();
  for (const auto& [ids, last] : parts) joined.insert(joined.end(), ids.begin(), ids.end());
  EXPECT_EQ(joined, Ids(*whole));

  // A stop once the first part is out ends the call with no other part.
  parts.clear();
  st = provider_->GetSoundInfosInParts(
      "c1", [&] { return !parts.empty(); }, kFirst,
      [&](std::vector<SoundInfo> part, bool last) { parts.emplace_back(Ids(part), last); });
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), HasSubstr("stopped"));
  EXPECT_EQ(parts.size(), 1u);
}

}  // namespace
}  // namespace quenlark::collection
