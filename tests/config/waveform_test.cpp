/*
 * Draws pictures of generated MP3 sounds with CreateWaveform and checks their pixels, the errors,
 * the samples it can hand back and the files it leaves. In most tests the fixture's Mp3 supplies
 * the path of a sound, Options fills in a standard 330 by 290 request, and Draw writes the PNG
 * into the test's own folder and loads it again as a Picture. The Picture methods then answer
 * questions about columns and colours, so expectations are stated in pixels. The column arithmetic
 * is also tested by itself, without files or sound.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <cairo.h>
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "config/file_system.h"
#include "config/waveform.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace quenlark::config {
namespace {

namespace ts = quenlark::test_support;

// A PNG read back through cairo, channels unpremultiplied.
struct Picture {
  int width = 0;
  int height = 0;
  // Rows follow each other without padding, so pixel (x, y) is at y * width + x; callers keep x
  // and y inside the picture.
  std::vector<uint32_t> argb;  // premultiplied, as cairo holds it

  uint8_t Alpha(int x, int y) const { return argb[y * width + x] >> 24; }
  // Straight red, green, blue of a pixel with some alpha.
  std::array<int, 3> Rgb(int x, int y) const {
    const uint32_t p = argb[y * width + x];
    const int a = p >> 24;
    // Nothing can be recovered from a fully transparent pixel, and the divisions below need a
    // non-zero alpha. Otherwise scaling by 255 / a undoes the premultiplication: a stored red of
    // 128 at alpha 128 gives 128 * 255 / 128 = 255.
    if (a == 0) return {0, 0, 0};
    return {static_cast<int>(((p >> 16) & 0xFF) * 255 / a), static_cast<int>(((p >> 8) & 0xFF) * 255 / a),
            static_cast<int>((p & 0xFF) * 255 / a)};
  }
  bool ColumnEmpty(int x) const {
    for (int y = 0; y < height; ++y)
      if (Alpha(x, y) != 0) return false;
    return true;
  }
  // First and last row of column x whose pixel is fully opaque; {-1, -1} when none.
  std::pair<int, int> OpaqueSpan(int x) const {
    int top = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
      if (Alpha(x, y) == 255) {
        // top is set once and bottom moves on with each opaque row, so both ends are inclusive and
        // a gap between them goes unnoticed.
        if (top < 0) top = y;
        bottom = y;
      }
    }
    return {top, bottom};
  }
  // The column reaching highest (smallest y with any ink).
  int TallestColumn() const {
    // Each column is searched only above the best row so far, so of equally high columns the
    // leftmost wins. The result is -1 when the picture has no ink.
    int best = -1, bestTop = height;
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < bestTop; ++y)
        if (Alpha(x, y) != 0) {
          best = x;
          bestTop = y;
          break;
        }
    return best;
  }
};

Picture ReadPng(const std::string& path) {
  Picture pic;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo returns a surface in an error state rather than null, and it is still
  // released. The caller gets a picture of size 0 by 0 along with the recorded test failure.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    ADD_FAILURE() << "cannot read " << path;
    return pic;
  }
  pic.width = cairo_image_surface_get_width(s);
  pic.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  pic.argb.resize(static_cast<size_t>(pic.width) * pic.height);
  for (int y = 0; y < pic.height; ++y) {
    // A cairo row can be longer than width * 4 bytes, so rows are found by stride and copied one
    // at a time. ARGB32 pixels are native-endian 32-bit values, which puts alpha in the top byte
    // on any machine.
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    std::copy(row, row + pic.width, pic.argb.begin() + y * pic.width);
  }
  cairo_surface_destroy(s);
  return pic;
}

// Any failure of stat counts as absent, including a missing parent folder.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class WaveformTest : public ::testing::Test {
 protected:
  WaveformOptions Options(const std::string& in, const std::string& out) {
    WaveformOptions o;
    o.In = in;
    o.Out = out;
    o.Width = 330;
    // The middle of the picture is 290 / 2 = 145, and the row numbers expected in the tests below
    // are built on it.
    o.Height = 290;
    o.Color = "#1E88E5FF";
    o.Stroke = 1.0;
    o.Mirror = true;
    return o;
  }
  std::string Mp3(const ts::Mp3Options& o) {
    const std::string& path = ts::SharedMp3(o);
    // The ASSERT macros return without a value, so helpers that return something use EXPECT, and
    // the test goes on after a failure here.
    EXPECT_FALSE(path.empty());
    return path;
  }
  Picture Draw(const WaveformOptions& o) {
    auto st = CreateWaveform(o, *fs_);
    EXPECT_TRUE(st.has_value()) << st.error().message();
    return ReadPng(o.Out);
  }

  ts::TempDir dir_;
  std::unique_ptr<FileSystemInterface> fs_ = NewFileSystem();
};

ts::Mp3Options Tone(double amplitude) {
  ts::Mp3Options o;
  o.amplitude = amplitude;
  o.seconds = 2.0;
  return o;
}

TEST_F(WaveformTest, SilenceGivesFullyTransparentPicture) {
  ts::Mp3Options o;
  o.signal = ts::Signal::Silence;
  const Picture pic = Draw(Options(Mp3(o), dir_.File("silent.png")));
  ASSERT_EQ(pic.width, 330);
  ASSERT_EQ(pic.height, 290);
  EXPECT_TRUE(std::all_of(pic.argb.begin(), pic.argb.end(), [](uint32_t p) { return p == 0; }));
}

TEST_F(WaveformTest, QuietRecordingIsRaisedToHalfHeight) {
  const Picture pic = Draw(Options(Mp3(Tone(0.1)), dir_.File("quiet.png")));
  const int x = pic.TallestColumn();
  // Guards the pixel lookups below, since a picture without ink gives column -1.
  ASSERT_GE(x, 0);
  // h = 0.5 * (145 - 1) = 72: the line runs from y = 73 to y = 217, round ends half a pixel on.
  EXPECT_EQ(pic.OpaqueSpan(x), std::make_pair(73, 216));
  // With a stroke of 1 the round end has a radius of 0.5, so it only partly covers row 72 and
  // cannot reach row 71.
  EXPECT_GT(pic.Alpha(x, 72), 0);
  EXPECT_EQ(pic.Alpha(x, 71), 0);
  EXPECT_EQ(pic.Alpha(x, 218), 0);
  // No column goes beyond the loudest one.
  for (int c = 0; c < pic.width; ++c) EXPECT_EQ(pic.Alpha(c, 71), 0) << c;
}

TEST_F(WaveformTest, LoudRecordingIsDrawnUnscaled) {
  const Picture pic = Draw(Options(Mp3(Tone(0.8)), dir_.File("loud.png")));
  const int x = pic.TallestColumn();
  ASSERT_GE(x, 0);
  const auto [top, bottom] = pic.OpaqueSpan(x);
  // About 0.8 * 144 = 115 pixels each way from the middle (the encoder's filter takes a
  // little off the tone's peak); raised to full scale it would be 144, to half scale 72.
  EXPECT_NEAR(145 - top, 112, 8);
  // bottom is the last opaque row, so bottom + 1 is the lower edge of the line. Both halves must
  // be equally long, as in the quiet picture: 145 - 73 = 72 and 216 + 1 - 145 = 72.
  EXPECT_EQ(145 - top, bottom + 1 - 145);
  EXPECT_EQ(pic.Alpha(x, 0), 0);
}

TEST_F(WaveformTest, WithoutMirrorTheLowerHalfStaysEmpty) {
  auto o = Options(Mp3(Tone(0.8)), dir_.File("up.png"));
  o.Mirror = false;
  const Picture pic = Draw(o);
  int inked = 0;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      // Row 145 is left out of the empty part because the round end of a line that starts at the
      // middle reaches half a pixel into it.
      if (y >= 146) {
        ASSERT_EQ(pic.Alpha(x, y), 0) << x << "," << y;
      } else if (pic.Alpha(x, y) != 0) {
        ++inked;
      }
    }
  // This asks for more than 50 inked pixels per column on average, so a picture with only a few
  // tall lines fails.
  EXPECT_GT(inked, 330 * 50);
}

TEST_F(WaveformTest, FewerFramesThanColumnsLeaveGaps) {
  ts::Mp3Options o;
  o.signal = ts::Signal::Noise;
  o.amplitude = 0.8;
  o.seconds = 100.0 / 44100.0;
  ASSERT_EQ(ts::FrameCount(o), 100);
  const Picture pic = Draw(Options(Mp3(o), dir_.File("short.png")));
  std::set<int> fed;
  // Frame k lands in column 330 * k / 100, which gives 0, 3, 6, 9, 13 and so on. The step is above
  // one column, so 100 different columns are fed and the other 230 must stay empty.
  for (int k = 0; k < 100; ++k) fed.insert(330 * k / 100);
  int drawn = 0;
  for (int x = 0; x < pic.width; ++x) {
    if (!fed.count(x)) {
      EXPECT_TRUE(pic.ColumnEmpty(x)) << "column " << x << " got no frame";
    } else if (!pic.ColumnEmpty(x)) {
      ++drawn;
    }
  }
  // A fed column without ink is tolerated, which is why the bound is 80 and not 100.
  EXPECT_GE(drawn, 80);
}

// Column bounds against the per-frame rule min(width * k / total, width - 1), on lengths
// that do not divide evenly, lengths below the width, and frames past the announced total.
TEST(WaveformColumns, StartWhereThePerFrameRulePutsTheirFirstFrame) {
  for (const int64_t width : {int64_t{1}, int64_t{7}, int64_t{330}}) {
    for (const int64_t total : {int64_t{1}, int64_t{2}, int64_t{99}, int64_t{100}, int64_t{329}, int64_t{330},
                                int64_t{331}, int64_t{661}, int64_t{44'100 * 3 + 17}}) {
      SCOPED_TRACE(::testing::Message() << width << " columns, " << total << " frames");
      // The column counter only moves forward, and one frame may take it over several columns.
      // With 7 columns and 2 frames, frame 1 belongs to column 7 * 1 / 2 = 3, so the counter goes
      // from 0 to 3 at once.
      int64_t column = 0;
      // The five frames past the total check the clamp: with 7 columns and 2 frames, frame 2
      // computes to column 7 and must be held at 6.
      for (int64_t k = 0; k < total + 5; ++k) {
        const int64_t expected = std::min<int64_t>(width * k / total, width - 1);
        while (column + 1 < width && k >= WaveformColumnStart(column + 1, width, total)) ++column;
        ASSERT_EQ(column, expected) << "frame " << k;
      }
      EXPECT_EQ(WaveformColumnStart(0, width, total), 0);
    }
  }
  // Wide pictures of long sounds stay exact where c * total exceeds 64 bits.
  EXPECT_EQ(WaveformColumnStart(int64_t{1} << 31, int64_t{1} << 32, int64_t{1} << 40), int64_t{1} << 39);
}

TEST_F(WaveformTest, ColourTextAsTheCanvasReadsIt) {
  struct Case {
    const char* color;
    std::array<int, 3> rgb;
    int alpha;
  };
  // Blanks around the text and a missing # are accepted, and three digits are doubled, so F80
  // means FF8800 and green is 0x88 = 136. Without alpha digits the colour is opaque. Text of
  // another length or with other characters gives opaque black, not an error.
  const Case cases[] = {
      {"#FF000080", {255, 0, 0}, 0x80},
      {"  #00ff00ff\t", {0, 255, 0}, 255},
      {"0000FF", {0, 0, 255}, 255},
      {"#F80", {255, 136, 0}, 255},
      {"#12345", {0, 0, 0}, 255},
      {"", {0, 0, 0}, 255},
      {"#GG0000FF", {0, 0, 0}, 255},
  };
  const std::string in = Mp3(Tone(0.8));
  int i = 0;
  for (const auto& c : cases) {
    auto o = Options(in, dir_.File("c" + std::to_string(i++) + ".png"));
    o.Color = c.color;
    const Picture pic = Draw(o);
    const int x = pic.TallestColumn();
    ASSERT_GE(x, 0) << c.color;
    // Row 145 lies just below the middle, inside the mirrored line of the tallest column, so it
    // shows the full colour. The small tolerances allow for rounding in the premultiplied values
    // and truncation in Rgb.
    EXPECT_NEAR(pic.Alpha(x, 145), c.alpha, 1) << c.color;
    const auto rgb = pic.Rgb(x, 145);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(rgb[ch], c.rgb[ch], 2) << '"' << c.color << "\" channel " << ch;
  }
}

// Keeping the decoded samples must not change a single byte of the picture, and what is kept
// is the whole sound in the file's own layout.
TEST_F(WaveformTest, KeepingTheSamplesDrawsTheSamePicture) {
  struct Case {
    const char* name;
    ts::Mp3Options mp3;
    bool mirror;
  };
  // One channel at half the usual rate makes sure that the format checked below comes from the
  // file and is not a fixed stereo layout.
  ts::Mp3Options mono = Tone(0.6);
  mono.channels = 1;
  mono.sampleRate = 22050;
  ts::Mp3Options quiet = Tone(0.1);
  quiet.vbr = true;
  ts::Mp3Options noise = Tone(0.7);
  noise.signal = ts::Signal::Noise;
  ts::Mp3Options tiny = Tone(0.5);
  // At 44100 frames a second this is about 220 frames for 330 columns.
  tiny.seconds = 0.005;  // fewer frames than columns
  const Case cases[] = {
      {"stereo", Tone(0.8), true}, {"mono", mono, true}, {"quiet", quiet, false},
      {"noise", noise, true},      {"tiny", tiny, true},
  };
  for (const auto& c : cases) {
    const std::string in = Mp3(c.mp3);
    WaveformOptions plain = Options(in, dir_.File(std::string(c.name) + ".png"));
    plain.Mirror = c.mirror;
    plain.Color = " #1E88E580 ";
    // Copied only after mirror and colour are set, so the two runs differ in nothing but the
    // output path and the samples argument.
    WaveformOptions kept = plain;
    kept.Out = dir_.File(std::string(c.name) + ".kept.png");
    ASSERT_TRUE(CreateWaveform(plain, *fs_)) << c.name;
    DecodedSamples samples;
    ASSERT_TRUE(CreateWaveform(kept, *fs_, samples)) << c.name;
    auto a = ts::ReadFile(plain.Out);
    auto b = ts::ReadFile(kept.Out);
    ASSERT_TRUE(a && b) << c.name;
    // Comparing inside EXPECT_TRUE keeps the raw bytes of both pictures out of the failure
    // message.
    EXPECT_TRUE(*a == *b) << c.name << ": the pictures differ";
    // Must stop the test when it fails, because the lines below dereference the buffer.
    ASSERT_TRUE(samples.buffer) << c.name;
    EXPECT_EQ(samples.buffer->Len(), ts::FrameCount(c.mp3)) << c.name;
    // The buffer has to be complete by the time CreateWaveform returns, with no filling still
    // going on.
    EXPECT_FALSE(samples.buffer->Filling()) << c.name;
    EXPECT_EQ(samples.format.numChannels, c.mp3.channels) << c.name;
    EXPECT_EQ(samples.format.sampleRate.hz, c.mp3.sampleRate) << c.name;
  }
}

TEST_F(WaveformTest, KeepsNothingWhenThereIsNothingToDraw) {
  const std::string notMp3 = dir_.File("text.mp3");
  ASSERT_TRUE(ts::WriteFile(notMp3, "this is plain text, not audio\n"));
  DecodedSamples samples;
  EXPECT_FALSE(CreateWaveform(Options(notMp3, dir_.File("x.png")), *fs_, samples));
  // A failed call must leave the caller's samples without a buffer, so the buffer can be tested
  // for presence.
  EXPECT_FALSE(samples.buffer);
}

TEST_F(WaveformTest, OverwritesAnExistingPicture) {
  const std::string out = dir_.File("again.png");
  ASSERT_TRUE(ts::WriteFile(out, "not a picture"));
  const Picture pic = Draw(Options(Mp3(Tone(0.8)), out));
  // The width is read from the reloaded PNG, so the old text must have been replaced by a picture
  // that cairo can load.
  EXPECT_EQ(pic.width, 330);
}

TEST_F(WaveformTest, Failures) {
  const std::string notMp3 = dir_.File("text.mp3");
  ASSERT_TRUE(ts::WriteFile(notMp3, "this is plain text, not audio\n"));
  const std::string missing = dir_.File("missing.mp3");
  const std::string good = Mp3(Tone(0.5));

  // A failure underneath stays reachable as the cause, with its system error number.
  struct Case {
    std::string in;
    std::string out;
    std::string prefix;
    bool wrapsCause;
    int sysErrno;
  };
  // Only an empty input counts as missing; three blanks are taken as a file name and fail at the
  // open, with the blanks kept in the message. For the decoding and saving failures only the start
  // of the text is fixed, as the rest comes from the cause.
  const Case cases[] = {
      {"", dir_.File("a.png"), "File is required", false, 0},
      {"   ", dir_.File("a2.png"), "error opening file    : open    : No such file or directory", true, ENOENT},
      {missing, dir_.File("b.png"),
       "error opening file " + missing + ": open " + missing + ": No such file or directory", true, ENOENT},
      {notMp3, dir_.File("c.png"), "error decodificando MP3: ", true, 0},
      {good, dir_.File("no/such/folder/d.png"), "error saving PNG: ", true, ENOENT},
  };
  for (const auto& c : cases) {
    auto st = CreateWaveform(Options(c.in, c.out), *fs_);
    ASSERT_FALSE(st.has_value()) << c.in;
    const Error& e = st.error();
    EXPECT_EQ(e.message().substr(0, c.prefix.size()), c.prefix) << e.message();
    EXPECT_EQ(e.cause() != nullptr, c.wrapsCause) << e.message();
    if (e.cause()) {
      // The outer message must be its own text, a colon and the cause's message. That text is
      // taken as the prefix up to its first colon, so the paths used here must not contain one.
      EXPECT_EQ(e.message(), c.prefix.substr(0, c.prefix.find(':')) + ": " + e.cause()->message());
    }
    EXPECT_EQ(e.sys_errno(), c.sysErrno) << e.message();
    EXPECT_FALSE(Exists(c.out)) << c.out;
  }
  // Saving into a folder that does not exist must not create it.
  EXPECT_FALSE(Exists(dir_.File("no")));
  // Nothing but the text file is left behind in the folder (no temporary pictures).
  auto items = fs_->ListDirectory(dir_.path());
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].Name, "text.mp3");
}

TEST_F(WaveformTest, PermissionOfNewAndReplacedPictures) {
  // The mask belongs to the whole process. Fixing it at 022 makes the expected 0644 independent of
  // the mask the tests were started with, and the old value is put back once both pictures are
  // drawn.
  const mode_t mask = ::umask(022);
  const std::string fresh = dir_.File("fresh.png");
  const std::string kept = dir_.File("kept.png");
  ASSERT_TRUE(ts::WriteFile(kept, "old"));
  // 0600 differs from what a new picture gets, so the last check can tell a kept permission from a
  // fresh one.
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  Draw(Options(Mp3(Tone(0.5)), fresh));
  Draw(Options(Mp3(Tone(0.5)), kept));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The waveform picture is replaced like the configuration: through a locked temporary file, with
// the leftovers of writers that died mid-save removed at the next one.
TEST_F(WaveformTest, LeftoversOfDeadWritersGoAndLiveOnesStay) {
  ts::Mp3Options o;
  o.seconds = 0.2;
  const std::string mp3 = Mp3(o);
  const std::string out = dir_ / "wave.png";
  // A child that has exited and been waited for supplies the process id of a dead writer. _exit
  // ends it without running the exit handlers or flushing the buffers copied from the test
  // process.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string stale = fmt::format(".wave.png.tmp-{}-00000000000000ab", dead);
  ts::WriteText(dir_ / stale, std::string(1000, 'p'));
  // This object stands for a writer still at work, so it has to stay alive until the folder has
  // been listed.
  auto live = TempFile::Create(out, 0644);
  ASSERT_TRUE(live);
  // Cuts off the folder and the slash after it, leaving the bare file name that the listing gives.
  const std::string liveName = (*live)->Path().substr(dir_.path().size() + 1);

  ASSERT_TRUE(CreateWaveform(Options(mp3, out), *fs_));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  // The directory iterator has no defined order, while ElementsAre compares position by position.
  // An exact match also proves that the stale file is gone and that the save left no temporary
  // file of its own.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ::testing::ElementsAre(liveName, "wave.png"));
}

}  // namespace
}  // namespace quenlark::config
