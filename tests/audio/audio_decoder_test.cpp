/*
 * Tests MP3 decoding from an opened file to PCM frames, using generated tones and deliberately
 * altered copies of them. Most tests go through DecodePath, which opens and decodes a file, and
 * DrainFrames, which pulls the stream to its end; the frame count is then held against the length
 * the stream announces. Draining consumes a stream, so a test that needs the samples twice either
 * seeks back or decodes the file again. The remaining tests cover seeking, closing, filling a
 * buffer, reading the position from another thread, and log records.
 */
#include "audio/audio_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/file_system.h"
#include "audio/stream/buffer.h"
#include "support/audio_fixtures.h"
#include "support/log_capture.h"
#include "support/mp3_damage.h"

namespace quenlark::audio {
namespace {

using stream::Frame;
using test_support::Mp3Options;
using test_support::SharedMp3;

// Sets the three values that vary between tests; frequency, amplitude, VBR and tag keep the
// defaults of Mp3Options.
Mp3Options Tone(double seconds, int rate, int channels) {
  Mp3Options o;
  o.seconds = seconds;
  o.sampleRate = rate;
  o.channels = channels;
  return o;
}

Result<DecodedSound> DecodePath(const std::string& path, FilePtr* fileOut = nullptr) {
  auto file = OpenOsFile(path);
  if (!file) return std::unexpected(file.error());
  // Handed out before decoding, so the caller holds the file even when the decode fails and can
  // check whether it is still open.
  if (fileOut) *fileOut = *file;
  return DefaultAudioDecoder().DecodeMP3(*file);
}

// Collects from the current position, so after a seek it yields the remainder.
std::vector<Frame> DrainFrames(stream::Streamer& s) {
  std::vector<Frame> all;
  std::vector<Frame> chunk(1000);
  for (;;) {
    auto [n, ok] = s.Stream(chunk);
    // Appended before ok is looked at, so frames delivered together with the end signal would
    // still be counted.
    all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    if (!ok) break;
  }
  return all;
}

// True when the stream reports its end at once.
bool EndsNow(stream::Streamer& s) {
  std::vector<Frame> buf(16);
  const auto [n, ok] = s.Stream(buf);
  return n == 0 && !ok;
}

struct GoodFile {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  Mp3Options options;
};
// Short test lines: the case's name rather than its bytes.
void PrintTo(const GoodFile& f, std::ostream* os) {
  // GoogleTest finds this function by argument type when it prints a parameter.
  const Mp3Options& o = f.options;
  *os << o.sampleRate << " Hz, " << o.channels << " ch" << (o.vbr ? ", VBR" : "") << (o.id3 ? ", ID3" : "");
}

Mp3Options With(Mp3Options o, bool vbr, bool id3) {
  o.vbr = vbr;
  o.id3 = id3;
  return o;
}

class DecodeGoodFile : public ::testing::TestWithParam<GoodFile> {};

// Every frame lame was given comes back, no more: the encoder delay and padding are removed.
TEST_P(DecodeGoodFile, ExactLengthFormatAndTone) {
  // Length and format are checked before any frame is pulled, then the drained count must agree
  // with them, and last the sound itself is measured.
  const Mp3Options& o = GetParam().options;
  const std::string& path = SharedMp3(o);
  ASSERT_FALSE(path.empty());
  auto decoded = DecodePath(path);
  ASSERT_TRUE(decoded) << decoded.error().message();
  // Refers into the decode result, which must stay alive for the rest of the test.
  auto& s = *decoded->streamer;

  EXPECT_EQ(decoded->format.sampleRate.hz, o.sampleRate);
  EXPECT_EQ(decoded->format.numChannels, o.channels);
  // Bytes per sample: the decoder yields 16-bit PCM.
  EXPECT_EQ(decoded->format.precision, 2);
  EXPECT_EQ(s.Len(), test_support::FrameCount(o));
  EXPECT_EQ(s.Position(), 0);

  const auto frames = DrainFrames(s);
  EXPECT_EQ(static_cast<int64_t>(frames.size()), test_support::FrameCount(o));
  EXPECT_EQ(s.Position(), s.Len());
  EXPECT_FALSE(s.Err().has_value());
  EXPECT_TRUE(EndsNow(s));

  // Skip the edges, where the encoder's filters ramp in and out.
  std::vector<float> left, right;
  // Keeps the middle 80 percent; for 88200 frames that is 8820 up to 79379.
  for (std::size_t i = frames.size() / 10; i < frames.size() * 9 / 10; ++i) {
    left.push_back(frames[i].left);
    right.push_back(frames[i].right);
  }
  const auto tone = test_support::MeasureTone(left, o.sampleRate);
  EXPECT_NEAR(tone.frequency, o.frequency, 2.0);
  EXPECT_NEAR(tone.peak, o.amplitude, 0.05);
  // A mono file must fill both sides of a frame with identical values, so the comparison is exact.
  if (o.channels == 1) {
    EXPECT_EQ(left, right);
  }
  EXPECT_TRUE(s.Close());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecodeGoodFile,
    ::testing::Values(GoodFile{"Stereo44k", Tone(2.0, 44100, 2)}, GoodFile{"Stereo48k", Tone(2.0, 48000, 2)},
                      GoodFile{"Mono44k", Tone(1.5, 44100, 1)}, GoodFile{"Mono22k", Tone(2.0, 22050, 1)},
                      GoodFile{"Vbr44k", With(Tone(2.0, 44100, 2), true, false)},
                      GoodFile{"Id3Tagged", With(Tone(2.0, 44100, 2), false, true)},
                      GoodFile{"VbrMono48kId3", With(Tone(1.0, 48000, 1), true, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the length as a plain number, 2 x 44100, so that it does not depend on the FrameCount
// helper used above.
TEST(DecodeMP3, TwoSecondsAt44100AreExactly88200Frames) {
  auto decoded = DecodePath(SharedMp3(Tone(2.0, 44100, 2)));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->streamer->Len(), 88200);
}

struct JunkFile {
  const char* name;
  std::string bytes;
};

// Returns the contents as strings, because the temporary folder made here is gone once the
// function returns. The cases range from an empty file through plain text and noise to real MP3
// data cut off after 100 or 1000 bytes.
std::vector<JunkFile> JunkFiles() {
  test_support::TempDir dir;
  Mp3Options o = Tone(0.5, 44100, 2);
  EXPECT_TRUE(test_support::GenerateWav(dir.File("t.wav"), o));
  const std::string wav = test_support::ReadFile(dir.File("t.wav")).value_or("");
  const std::string mp3 = test_support::ReadFile(SharedMp3(o)).value_or("");
  Mp3Options tagged = o;
  tagged.id3 = true;
  const std::string tmp3 = test_support::ReadFile(SharedMp3(tagged)).value_or("");
  return {
      {"Text", "This is not an MP3 file, only a few lines of text.\nSecond line.\n"},
      {"Wav", wav},
      {"RandomBytes1", test_support::RandomBytes(64 * 1024, 1)},
      {"RandomBytes2", test_support::RandomBytes(64 * 1024, 2)},
      {"RandomBytes3", test_support::RandomBytes(300 * 1024, 3)},
      {"Empty", ""},
      {"TruncatedToHeader", mp3.substr(0, 100)},
      {"TruncatedInsideId3Tag", tmp3.substr(0, 1000)},
      {"Zeros", std::string(32 * 1024, '\0')},
  };
}

// Not MP3: an error and no stream, never a crash; the caller still owns an open file.
TEST(DecodeMP3, JunkFilesFailAndLeaveTheFileOpen) {
  test_support::TempDir dir;
  for (const auto& junk : JunkFiles()) {
    SCOPED_TRACE(junk.name);
    const std::string path = dir.File(junk.name);
    ASSERT_TRUE(test_support::WriteFile(path, junk.bytes));
    FilePtr file;
    auto decoded = DecodePath(path, &file);
    ASSERT_FALSE(decoded) << "decoded " << decoded->streamer->Len() << " frames";
    EXPECT_FALSE(decoded.error().message().empty());
    ASSERT_TRUE(file);
    // A closed file refuses to seek, as the close test below shows, so a successful seek proves
    // that the decoder left the file open. The Close after it must succeed as the first one.
    EXPECT_TRUE(file->Seek(0, Whence::Start)) << "file was closed by the failed decode";
    EXPECT_TRUE(file->Close());
  }
}

// A null file must come back as an error rather than be dereferenced.
TEST(DecodeMP3, NoFileIsAnError) { EXPECT_FALSE(DefaultAudioDecoder().DecodeMP3(nullptr)); }

// A file cut short plays what it has and ends without an error.
TEST(DecodeMP3, FileCutInHalfPlaysItsFirstPart) {
  test_support::TempDir dir;
  const std::string mp3 = test_support::ReadFile(SharedMp3(Tone(2.0, 44100, 2))).value();
  ASSERT_TRUE(test_support::WriteFile(dir.File("half.mp3"), mp3.substr(0, mp3.size() / 2)));
  auto decoded = DecodePath(dir.File("half.mp3"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  const auto frames = DrainFrames(*decoded->streamer);
  // Half of 88200 frames is 44100. The wide bounds leave room for the cut not falling at exactly
  // half of the sound.
  EXPECT_GT(frames.size(), 30000u);
  EXPECT_LT(frames.size(), 60000u);
  EXPECT_FALSE(decoded->streamer->Err().has_value());
  // The header promised two seconds; once the end is reached the length is what was there.
  EXPECT_EQ(decoded->streamer->Len(), static_cast<int64_t>(frames.size()));
  EXPECT_EQ(decoded->streamer->Position(), decoded->streamer->Len());
}

// Garbage in the middle of a file: the decoder skips to the next frame it can read.
TEST(DecodeMP3, DamagedMiddleDoesNotStopTheRest) {
  test_support::TempDir dir;
  std::string mp3 = test_support::ReadFile(SharedMp3(Tone(2.0, 44100, 2))).value();
  const std::string junk = test_support::RandomBytes(4000, 7);
  // Overwrites 4000 bytes in place, so the file keeps its size and the frames behind the damage
  // keep their offsets.
  mp3.replace(mp3.size() / 2, junk.size(), junk);
  ASSERT_TRUE(test_support::WriteFile(dir.File("damaged.mp3"), mp3));
  auto decoded = DecodePath(dir.File("damaged.mp3"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  const auto frames = DrainFrames(*decoded->streamer);
  // Well over half of the 88200 frames must come out, which can only happen if decoding goes on
  // behind the damage.
  EXPECT_GT(frames.size(), 60000u);
  EXPECT_LE(static_cast<int64_t>(frames.size()), decoded->streamer->Len());
}

// A file whose header or layout misstates its length, with the range the announced length must
// fall in.
struct OddFile {
  const char* name;
  std::string bytes;
  // Bounds on the length that rule out the header's claim (the exact value is the decoder's).
  int64_t atLeast;
  int64_t atMost;
};

std::vector<OddFile> OddFiles() {
  const std::string one = test_support::ReadFile(SharedMp3(Tone(1.0, 44100, 2))).value_or("");
  Mp3Options o = Tone(3.0, 44100, 2);
  o.frequency = 660;
  const std::string three = test_support::ReadFile(SharedMp3(o)).value_or("");
  const std::string threeVbr = test_support::ReadFile(SharedMp3(With(o, true, true))).value_or("");
  // Takes the bytes by value, so the patch changes a copy and the same source can serve several
  // cases.
  auto withCount = [](std::string mp3, uint32_t frames) {
    EXPECT_TRUE(test_support::SetXingFrameCount(mp3, frames));
    return mp3;
  };
  const std::string junk = test_support::RandomBytes(400 * 1024, 11);
  // An MPEG-1 Layer III frame holds 1152 samples, and the upper bounds allow a few such frames of
  // slack. The joined file lasts 1 + 3 + 1 seconds, so at least 220500 frames and at most 9216
  // more. A header count of 20 would claim 23040 frames where 132300 are present, and a third of
  // the three-second file should give about 44100, hence 40000 to 48000.
  return {
      {"Plain", three, 132300, 132300},
      {"ThreeJoined", one + three + one, 5 * 44100, 5 * 44100 + 8 * 1152},
      {"JunkInTheMiddle", three.substr(0, three.size() / 2) + junk + three.substr(three.size() / 2), 120000,
       1 << 22},
      {"CountTooBig", withCount(three, 10'000'000), 132300, 132300 + 2 * 1152},
      {"CountHuge", withCount(one, 0xffffffffu), 44100, 44100 + 2 * 1152},
      {"CountTooSmall", withCount(three, 20), 132300, 132300 + 2 * 1152},
      {"VbrCountTooSmall", withCount(threeVbr, 3), 132300, 132300 + 2 * 1152},
      {"Truncated", three.substr(0, three.size() / 3), 40000, 48000},
  };
}

// The length known at open (what durations and progress show) is what decoding yields,
// whatever the Xing/Info header claims and whatever follows the first stream.
TEST(DecodeMP3, LengthIsWhatDecodingYields) {
  test_support::TempDir dir;
  for (const auto& odd : OddFiles()) {
    SCOPED_TRACE(odd.name);
    ASSERT_FALSE(odd.bytes.empty());
    const std::string path = dir.File(std::string(odd.name) + ".mp3");
    ASSERT_TRUE(test_support::WriteFile(path, odd.bytes));

    auto pulled = DecodePath(path);
    ASSERT_TRUE(pulled) << pulled.error().message();
    // Read before anything is pulled, since the point is that the length is right at open and does
    // not change while draining.
    const int64_t announced = pulled->streamer->Len();
    EXPECT_GE(announced, odd.atLeast);
    EXPECT_LE(announced, odd.atMost);
    EXPECT_EQ(static_cast<int64_t>(DrainFrames(*pulled->streamer).size()), announced);
    EXPECT_EQ(pulled->streamer->Len(), announced);
    EXPECT_FALSE(pulled->streamer->Err().has_value());
    // A seek lands where it was asked to, with the rest of the length still to come.
    for (const int64_t at : {announced / 2, int64_t{0}}) {
      ASSERT_TRUE(pulled->streamer->Seek(at));
      EXPECT_EQ(pulled->streamer->Position(), at);
      EXPECT_EQ(static_cast<int64_t>(DrainFrames(*pulled->streamer).size()), announced - at);
    }

    // Decoded afresh, because the check now goes through AppendDecoded, which must arrive at the
    // same length as pulling frames.
    auto buffered = DecodePath(path);
    ASSERT_TRUE(buffered);
    auto buf = stream::NewBuffer(buffered->format);
    ASSERT_TRUE(AppendDecoded(*buf, *buffered->streamer));
    EXPECT_EQ(buf->Len(), announced);
  }
}

// The fixture writes a checksum the way lame does, so a patched header is taken as genuine.
TEST(DecodeMP3, PatchedHeaderFixtureKeepsLameChecksum) {
  const std::string mp3 = test_support::ReadFile(SharedMp3(Tone(1.0, 44100, 2))).value_or("");
  auto count = test_support::XingFrameCount(mp3);
  ASSERT_TRUE(count) << count.error().message();
  std::string same = mp3;
  // Writing back the count already present must leave every byte alone, including the checksum
  // that covers the header.
  ASSERT_TRUE(test_support::SetXingFrameCount(same, *count));
  EXPECT_EQ(same, mp3);
}

// A real file whose reads fail once `failAt` bytes have been read.
class FailingFile final : public FileInterface {
 public:
  FailingFile(FilePtr inner, int64_t failAt) : inner_(std::move(inner)), failAt_(failAt) {}
  Status Close() override { return inner_->Close(); }
  Result<std::size_t> Read(std::span<std::byte> buf) override {
    // A seek by zero from the current place serves as a position query. The failure therefore
    // depends on the file offset, not on the total read, and reading works again after a seek back
    // below the limit.
    auto at = inner_->Seek(0, Whence::Current);
    if (!at) return Fail(at.error());
    if (*at >= failAt_) return Fail(Error("read flaky.mp3: Input/output error"));
    // Cuts the read short at the limit, so the bytes before it are still delivered. With a limit
    // of 10000, a 4096-byte read at 8192 gets at most 1808 bytes, and the next one fails.
    return inner_->Read(buf.first(std::min<std::size_t>(buf.size(), static_cast<std::size_t>(failAt_ - *at))));
  }
  // Seeking keeps working past the limit, so an error can come from reading alone.
  Result<int64_t> Seek(int64_t offset, Whence whence) override { return inner_->Seek(offset, whence); }

 private:
  FilePtr inner_;
  int64_t failAt_;
};

// A file that cannot be read to its end is refused with the read error, not taken as
// shorter: its frames cannot be counted.
TEST(DecodeMP3, ReadErrorWhileCountingIsReported) {
  const std::string& path = SharedMp3(Tone(2.0, 44100, 2));
  auto file = OpenOsFile(path);
  ASSERT_TRUE(file);
  auto decoded = DefaultAudioDecoder().DecodeMP3(std::make_shared<FailingFile>(*file, 10000));
  ASSERT_FALSE(decoded);
  // The decoder puts its own prefix before the file's message and keeps the cause intact.
  EXPECT_EQ(decoded.error().message(), "decode mp3: read flaky.mp3: Input/output error");
}

TEST(MP3Stream, SeekIsSampleExactAndMovesPosition) {
  const std::string& path = SharedMp3(Tone(2.0, 44100, 2));
  auto whole = DecodePath(path);
  ASSERT_TRUE(whole);
  // The reference samples come from one uninterrupted pull; the seeks below run on a second stream
  // of the same file.
  const auto all = DrainFrames(*whole->streamer);
  ASSERT_EQ(all.size(), 88200u);

  auto decoded = DecodePath(path);
  ASSERT_TRUE(decoded);
  auto& s = *decoded->streamer;
  // Goes forward, backward, to the start and to the last frame, so no seek can rely on the
  // position having only grown.
  for (int64_t at : {int64_t{44100}, int64_t{12345}, int64_t{0}, int64_t{88199}}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(s.Seek(at));
    EXPECT_EQ(s.Position(), at);
    std::vector<Frame> got(500);
    const auto [n, ok] = s.Stream(got);
    // Near the end fewer frames remain: at 88199 the request for 500 yields 1.
    const int64_t expected = std::min<int64_t>(500, 88200 - at);
    ASSERT_EQ(n, expected);
    // A short but non-empty read still reports ok; the end shows up in the next call, with no
    // frames.
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.Position(), at + n);
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(got[i].left, all[at + i].left, 1e-3) << "frame " << at + i;
      ASSERT_NEAR(got[i].right, all[at + i].right, 1e-3) << "frame " << at + i;
    }
  }
  // Seeking to the end leaves nothing to play; past the end is refused.
  ASSERT_TRUE(s.Seek(88200));
  EXPECT_TRUE(EndsNow(s));
  // The length itself is a valid target, one more is not.
  EXPECT_FALSE(s.Seek(88201));
  EXPECT_FALSE(s.Seek(-1));
  // A seek after the end plays again.
  ASSERT_TRUE(s.Seek(88000));
  EXPECT_EQ(DrainFrames(s).size(), 200u);
}

TEST(MP3Stream, CloseClosesTheFileAndIsHarmlessTwice) {
  FilePtr file;
  auto decoded = DecodePath(SharedMp3(Tone(1.0, 44100, 2)), &file);
  ASSERT_TRUE(decoded);
  auto& s = *decoded->streamer;
  EXPECT_TRUE(s.Close());
  // Closing the stream again succeeds, whereas closing the underlying file a second time reports
  // an error.
  EXPECT_TRUE(s.Close());
  // The engine also closes the file itself afterwards; that reports, but harms nothing.
  EXPECT_FALSE(file->Close());
  EXPECT_FALSE(file->Seek(0, Whence::Start));
  EXPECT_TRUE(EndsNow(s));
  EXPECT_FALSE(s.Seek(0));
  // The length stays available after closing, even though nothing can be played or sought any
  // more.
  EXPECT_EQ(s.Len(), 44100);
}

TEST(MP3Stream, AppendDecodedFillsBufferWithPcmAsDecoded) {
  struct Case {
    int channels;
    int64_t bytesPerFrame;
  };
  // The buffer stores 2 bytes per sample and channel, so one second takes 176400 bytes in stereo
  // and 88200 in mono.
  for (const Case c : {Case{2, 4}, Case{1, 2}}) {
    SCOPED_TRACE(c.channels);
    const std::string& path = SharedMp3(Tone(1.0, 44100, c.channels));
    auto fast = DecodePath(path);
    ASSERT_TRUE(fast);
    auto buf = stream::NewBuffer(fast->format);
    ASSERT_TRUE(AppendDecoded(*buf, *fast->streamer));
    EXPECT_EQ(buf->Len(), 44100);
    EXPECT_EQ(buf->Bytes(), 44100 * c.bytesPerFrame);

    // The first stream was used up by AppendDecoded, so the frames to compare with come from a
    // second decode of the same file.
    auto slow = DecodePath(path);
    ASSERT_TRUE(slow);
    const auto frames = DrainFrames(*slow->streamer);
    std::vector<Frame> fromBuffer(frames.size());
    buf->ReadFrames(0, fromBuffer);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_FLOAT_EQ(fromBuffer[i].left, frames[i].left) << i;
      ASSERT_FLOAT_EQ(fromBuffer[i].right, frames[i].right) << i;
    }
  }
}

// Another thread reads the position while the stream is pulled; it never goes back or jumps
// past the length.
TEST(MP3Stream, PositionReadsFromAnotherThread) {
  auto decoded = DecodePath(SharedMp3(Tone(2.0, 44100, 2)));
  ASSERT_TRUE(decoded);
  auto s = decoded->streamer;
  std::atomic<bool> done{false};
  std::atomic<bool> bad{false};
  std::thread reader([&] {
    int64_t last = 0;
    while (!done.load()) {
      const int64_t p = s->Position();
      // Compared with the previous reading, so any step back is caught and not just a wrong final
      // value. The flag is atomic because the main thread reads it.
      if (p < last || p > s->Len()) bad = true;
      last = p;
    }
  });
  DrainFrames(*s);
  done = true;
  // The thread uses locals by reference, so it has to be joined before they go away and before its
  // verdict is read.
  reader.join();
  EXPECT_FALSE(bad.load());
  EXPECT_EQ(s->Position(), 88200);
}

// The logger reads LOG_LEVEL once per process, so the debug records are checked in a fresh one.
TEST(AdapterRecords, OpenAndDecodeAreLogged) {
  const std::string& mp3 = SharedMp3(Tone(1.0, 44100, 2));
  ASSERT_FALSE(mp3.empty());
  test_support::TempDir dir;
  const std::string text = dir.File("text.mp3");
  ASSERT_TRUE(test_support::WriteFile(text, "not an mp3"));
  // Each entry is a fragment to look for in the output. The level is included where it is part of
  // the check, and the last one belongs to the text file that must fail.
  const std::vector<std::string> expected = {
      R"("level":"DEBUG","msg":"DefaultFileSystem initialized"})",
      R"("level":"DEBUG","msg":"DefaultAudioDecoder initialized"})",
      R"("msg":"Opening file","filename":")" + mp3 + "\"",
      R"("msg":"File opened successfully","filename":")" + mp3 + "\"",
      R"("msg":"Decoding MP3 file"})",
      R"("msg":"MP3 decoded successfully","sampleRate":44100,"numChannels":2,"precision":2})",
      R"("level":"ERROR","msg":"Failed to decode MP3","error":"decode mp3: no MPEG audio frames found"})",
  };
  test_support::ExpectDebugRecords(
      "json",
      [&] {
        // Both objects are built inside the callback because their "initialized" records are among
        // those expected.
        auto fs = NewDefaultFileSystem();
        auto decoder = NewDefaultAudioDecoder();
        auto file = fs->Open(mp3);
        auto decoded = decoder->DecodeMP3(*file);
        auto junk = fs->Open(text);
        auto failed = decoder->DecodeMP3(*junk);
        // True when the MP3 decoded and the text file did not, so the outcome is checked along
        // with the records.
        return decoded.has_value() && !failed.has_value();
      },
      expected, test_support::RecordOrder::Any);
}

}  // namespace
}  // namespace quenlark::audio
