/*
 * Checks DefaultFileSystem against real files, pipes and folders made in a temporary directory for
 * each test. The failing opens are judged by message or system error number, the good one by
 * reading, seeking and closing a file of known content. ReadAll drains an open file from its
 * current position, so the tests can tell where a seek left it.
 */
#include "audio/file_system.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/audio_fixtures.h"

namespace quenlark::audio {
namespace {

// The 7-byte buffer makes longer content take several reads: 20 bytes need at least three, then
// one giving 0 for the end. A failed read also ends the loop, so it cannot spin.
std::string ReadAll(FileInterface& f) {
  std::string out;
  std::byte buf[7];
  for (;;) {
    auto n = f.Read(buf);
    EXPECT_TRUE(n);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

TEST(DefaultFileSystem, OpenMissingFileGivesTheSystemErrorAndLogsIt) {
  test_support::TempDir dir;
  const std::string path = dir.File("missing.mp3");
  DefaultFileSystem fs;
  testing::internal::CaptureStdout();
  auto file = fs.Open(path);
  // Capture ends before the first assertion, which may return early and would otherwise leave
  // standard output redirected.
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "open " + path + ": No such file or directory");
  EXPECT_EQ(file.error().sys_errno(), ENOENT);
  EXPECT_NE(log.find("Failed to open file"), std::string::npos) << log;
}

TEST(DefaultFileSystem, OpenUnreadableFileFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test_support::TempDir dir;
  const std::string path = dir.File("locked.mp3");
  ASSERT_TRUE(test_support::WriteFile(path, "x"));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  auto file = DefaultFileSystem().Open(path);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().sys_errno(), EACCES);
}

TEST(DefaultFileSystem, ReadSeekAndClose) {
  test_support::TempDir dir;
  const std::string path = dir.File("data.bin");
  const std::string content = "0123456789abcdefghij";
  ASSERT_TRUE(test_support::WriteFile(path, content));
  auto opened = NewDefaultFileSystem()->Open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  FileInterface& f = **opened;

  EXPECT_EQ(ReadAll(f), content);
  struct SeekCase {
    int64_t offset;
    Whence whence;
    int64_t expected;
  };
  // One handle serves all cases in order, since the second starts from where the first stopped: 5
  // + 3 = 8. From the end of the 20 bytes, -4 gives 16.
  for (const SeekCase c : {SeekCase{5, Whence::Start, 5}, SeekCase{3, Whence::Current, 8},
                           SeekCase{-4, Whence::End, 16}, SeekCase{0, Whence::End, 20}}) {
    auto at = f.Seek(c.offset, c.whence);
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, c.expected);
  }
  // The last case left the position at the end, so the seek back is what gives ReadAll the four
  // bytes from 16 on.
  ASSERT_TRUE(f.Seek(16, Whence::Start));
  EXPECT_EQ(ReadAll(f), "ghij");
  EXPECT_FALSE(f.Seek(-1, Whence::Start));

  EXPECT_TRUE(f.Close());
  auto again = f.Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "close " + path + ": file already closed");
  std::byte b[1];
  EXPECT_FALSE(f.Read(b));
  EXPECT_FALSE(f.Seek(0, Whence::Start));
}

// A FIFO would block a plain open until a writer comes, and a directory opens but cannot be
// read: sound files are regular files only, refused at once otherwise.
TEST(DefaultFileSystem, RefusesWhatIsNotARegularFile) {
  test_support::TempDir dir;
  const std::string fifo = dir.File("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.File("folder.mp3");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const std::string& path : {fifo, folder}) {
    SCOPED_TRACE(path);
    // The open runs on its own thread so that a blocked one can be timed. The future of std::async
    // waits for its thread when destroyed, so giving up alone would still hang the test.
    auto pending = std::async(std::launch::async, [&] { return DefaultFileSystem().Open(path); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the blocked open return so the test can end.
      const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      ADD_FAILURE() << "open blocked";
    }
    auto file = pending.get();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), path + " is not a regular file");
  }
}

}  // namespace
}  // namespace quenlark::audio
