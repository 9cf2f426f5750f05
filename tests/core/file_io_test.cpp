/*
 * Exercises descriptor ownership and the file helpers on real files, in a fresh temporary folder
 * for each test. UniqueFd is followed through moves, release and repeated closing.
 * OpenRegularForReading is tried on several kinds of path, and the read, seek and size helpers
 * then run on descriptors it returned. Error messages are compared whole, which pins operation,
 * path and system text together.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quenlark {
namespace {

// F_GETFD fails once the number is no longer open. The system hands freed numbers out again, so a
// check for "closed" must come before the next open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class FileIo : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenlark-core-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why tmpl is a mutable string
    // and is copied to dir only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir;
};

TEST_F(FileIo, UniqueFdClosesExactlyOnce) {
  const std::string path = Write("a", "x");
  int raw;
  {
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    raw = fd.get();
    ASSERT_TRUE(IsOpen(raw));
    UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), raw);
    UniqueFd other(::open(path.c_str(), O_RDONLY));
    const int otherRaw = other.get();
    other = std::move(moved);  // closes what other held
    EXPECT_FALSE(IsOpen(otherRaw));
    // raw has passed from fd through moved to other without being closed; at the end of the block
    // only other still owns it.
    EXPECT_EQ(other.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  raw = fd.get();
  EXPECT_EQ(fd.Close(), 0);
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_EQ(fd.Close(), EBADF) << "a second close reports, and closes nothing";

  UniqueFd kept(::open(path.c_str(), O_RDONLY));
  raw = kept.release();
  EXPECT_TRUE(IsOpen(raw));
  ::close(raw);
}

TEST_F(FileIo, OpensRegularFilesOnlyWithoutWaiting) {
  const std::string file = Write("sound.mp3", "bytes");
  const std::string fifo = dir + "/pipe.mp3";
  // Nothing opens the writing end, so an ordinary blocking open of this pipe for reading would
  // hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string missing = dir + "/missing.mp3";
  struct Case {
    std::string path;
    Folders folders;
    std::string error;  // empty: opens
  };
  const Case cases[] = {
      {file, Folders::Refuse, ""},
      {dir, Folders::Open, ""},
      {dir, Folders::Refuse, dir + " is not a regular file"},
      {fifo, Folders::Open, fifo + " is not a regular file"},
      {"/dev/null", Folders::Open, "/dev/null is not a regular file"},
      {missing, Folders::Open, "open " + missing + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    auto fd = OpenRegularForReading(c.path, c.folders);
    if (c.error.empty()) {
      ASSERT_TRUE(fd) << c.path << ": " << fd.error().message();
      EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0) << "reads block as usual once open";
      EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
    } else {
      ASSERT_FALSE(fd) << c.path;
      EXPECT_EQ(fd.error().message(), c.error);
    }
  }
  auto missingFd = OpenRegularForReading(missing, Folders::Open);
  EXPECT_EQ(missingFd.error().sys_errno(), ENOENT);
}

TEST_F(FileIo, ReadsSeeksAndSizes) {
  std::string content(200'000, '\0');
  // Bytes step by 7 modulo 256, so the content takes in every byte value, NUL and newline
  // included, and repeats only after 256 bytes.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const std::string path = Write("big", content);
  auto fd = OpenRegularForReading(path, Folders::Refuse);
  ASSERT_TRUE(fd);
  EXPECT_EQ(*FdSize(fd->get(), path), 200'000);
  char head[3];
  EXPECT_EQ(*ReadFd(fd->get(), head, sizeof head, path), 3u);
  EXPECT_EQ(std::string(head, 3), content.substr(0, 3));
  EXPECT_EQ(*ReadToEnd(fd->get(), path), content.substr(3)) << "from the current offset";
  EXPECT_EQ(*ReadFd(fd->get(), head, sizeof head, path), 0u);
  EXPECT_EQ(*SeekFd(fd->get(), -10, SEEK_END, path), 199'990);
  EXPECT_EQ(*ReadToEnd(fd->get(), path), content.substr(199'990));
  EXPECT_EQ(SeekFd(fd->get(), -1, SEEK_SET, path).error().message(), "seek " + path + ": Invalid argument");

  // Folders::Open lets the folder through at opening time, so the refusal comes from the read
  // itself and carries "read", not "open".
  auto folder = OpenRegularForReading(dir, Folders::Open);
  ASSERT_TRUE(folder);
  EXPECT_EQ(ReadToEnd(folder->get(), dir).error().message(), "read " + dir + ": Is a directory");
  EXPECT_EQ(ReadFd(folder->get(), head, 1, dir).error().message(), "read " + dir + ": Is a directory");

  auto empty = OpenRegularForReading(Write("empty", ""), Folders::Refuse);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*ReadToEnd(empty->get(), "empty"), "");
}

}  // namespace
}  // namespace quenlark
