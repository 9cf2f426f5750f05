/*
 * Runs the object that NewFileSystem returns against real files in a temporary folder, then checks
 * the outcome on disk with separate helpers such as ReadText, Mode and Exists, so a wrong read
 * cannot hide a wrong write. Failures are compared by their text, which names the failed step, the
 * path and the system's reason. Some cases change state of the whole process, namely the umask,
 * the file-size limit and a signal handler, and put it back afterwards. The last two tests cover
 * path handling, which works on text and needs no files on disk.
 */
#include "config/file_system.h"

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quenlark::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace quenlark::test_support;

// GoogleTest builds a new fixture for each TEST_F, so tests share no files and may run in any
// order.
class FileSystemTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystemInterface> fs = NewFileSystem();
  // Joining with / gives the full path as text, so it can go straight into an expected error
  // message.
  TempDir dir;
};

TEST_F(FileSystemTest, FileContentReturnsBytesUnchanged) {
  // The length is given because the text holds a NUL: without it the string would end after "a"
  // and the test would cover one byte instead of six.
  std::string bytes("a\0b\r\n\xff", 6);
  WriteText(dir / "f", bytes);
  auto content = fs->FileContent(dir / "f");
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, bytes);
}

TEST_F(FileSystemTest, FileContentErrorsCarryTheOperatingSystemText) {
  auto missing = fs->FileContent(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "nope") + ": No such file or directory");
  auto folder = fs->FileContent(dir.path());
  ASSERT_FALSE(folder);
  // A folder can be opened for reading and fails only when bytes are asked for, so the message
  // starts with "read" where the missing file's starts with "open".
  EXPECT_EQ(folder.error().message(), "read " + dir.path() + ": Is a directory");
}

TEST_F(FileSystemTest, FileExistsIsFalseOnlyForNothing) {
  WriteText(dir / "f", "x");
  EXPECT_TRUE(fs->FileExists(dir / "f"));
  EXPECT_TRUE(fs->FileExists(dir.path()));
  EXPECT_FALSE(fs->FileExists(dir / "missing"));
  // Here the parent is missing as well, which still counts as nothing being there.
  EXPECT_FALSE(fs->FileExists(dir / "missing/deeper"));
  // A file used as a folder is not reported as absence.
  EXPECT_TRUE(fs->FileExists(dir / "f/child"));
}

TEST_F(FileSystemTest, WriteFileCreatesWith0644AndKeepsAnExistingPermission) {
  // The mode of a new file depends on the process's umask, so it is pinned to 022 to make 0644 a
  // fixed expectation whatever the caller's setting.
  mode_t old = ::umask(022);
  ASSERT_TRUE(fs->WriteFile(dir / "new", "hello"));
  EXPECT_EQ(ReadText(dir / "new"), "hello");
  EXPECT_EQ(Mode(dir / "new"), 0644u);

  // Longer than the text that replaces it, so a write that failed to drop the old tail would show.
  WriteText(dir / "old", "a much longer previous content");
  ::chmod((dir / "old").c_str(), 0600);
  ASSERT_TRUE(fs->WriteFile(dir / "old", "short"));
  EXPECT_EQ(ReadText(dir / "old"), "short");
  EXPECT_EQ(Mode(dir / "old"), 0600u);

  // Empty text is a valid save and leaves a file of zero bytes, not a missing one.
  ASSERT_TRUE(fs->WriteFile(dir / "old", ""));
  EXPECT_EQ(ReadText(dir / "old"), "");
  ::umask(old);
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("new", "old"));
}

TEST_F(FileSystemTest, ReplacingLargeFilesKeepsContentAndPermission) {
  // Large enough that the replaced file is let go of off the caller's thread.
  std::string first(3 * 1024 * 1024, 'a');
  // The seven extra bytes keep the size off a block boundary. This file is itself replaced by
  // "small" below, so a large file is let go of twice.
  std::string second(1024 * 1024 + 7, 'b');
  WriteText(dir / "cfg", first);
  ::chmod((dir / "cfg").c_str(), 0600);
  ASSERT_TRUE(fs->WriteFile(dir / "cfg", second));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(ReadText(dir / "cfg") == second);
  ASSERT_TRUE(fs->WriteFile(dir / "cfg", "small"));
  EXPECT_EQ(ReadText(dir / "cfg"), "small");
  EXPECT_EQ(Mode(dir / "cfg"), 0600u);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_THAT(names, ElementsAre("cfg"));
}

TEST_F(FileSystemTest, WriteFileThroughASymlinkReplacesTheTarget) {
  WriteText(dir / "real", "old");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  ASSERT_TRUE(fs->WriteFile(dir / "link", "new"));
  // Renaming a new file over the link's own path would turn the link into a plain file and leave
  // "real" with its old text; these two checks catch both.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(ReadText(dir / "real"), "new");
}

TEST_F(FileSystemTest, WriteFileIntoSomethingThatIsNotAPlainFileWritesInPlace) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opened read-write so the writer does not wait for a reader; the pipe holds the few bytes.
  int keep = ::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  ASSERT_TRUE(fs->WriteFile(dir / "fifo", "through"));
  struct stat st;
  ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // not replaced by a plain file
  char buf[16];
  // "through" is seven bytes. Since keep is non-blocking, an empty pipe would make this read fail
  // at once instead of hanging the test.
  EXPECT_EQ(::read(keep, buf, sizeof buf), 7);
  ::close(keep);
}

TEST_F(FileSystemTest, FileContentOfALargeFileIsWhole) {
  std::string big(5 * 1024 * 1024 + 3, 'x');
  // One odd byte at a known offset, so that content shifted by a wrongly joined piece differs
  // although all the rest is the same letter.
  big[12345] = 'y';
  WriteText(dir / "big", big);
  auto content = fs->FileContent(dir / "big");
  ASSERT_TRUE(content);
  EXPECT_TRUE(*content == big);
  EXPECT_EQ(content->size(), big.size());
}

TEST_F(FileSystemTest, WriteFileFailuresLeaveWhatWasThere) {
  // No folder is created.
  auto noDir = fs->WriteFile(dir / "sub/f", "x");
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().message(), "open " + (dir / "sub/f") + ": No such file or directory");
  EXPECT_FALSE(Exists(dir / "sub"));

  // A folder in the way of the target.
  std::filesystem::create_directory(dir / "folder");
  WriteText(dir / "folder/inside", "keep");
  // The folder holds a file, so the check below also shows that a refused save does not clear the
  // folder away.
  auto isDir = fs->WriteFile(dir / "folder", "x");
  ASSERT_FALSE(isDir);
  EXPECT_THAT(isDir.error().message(), HasSubstr("Is a directory"));
  EXPECT_EQ(ReadText(dir / "folder/inside"), "keep");

  // A file as the parent.
  WriteText(dir / "plain", "p");
  auto notDir = fs->WriteFile(dir / "plain/f", "x");
  ASSERT_FALSE(notDir);
  EXPECT_THAT(notDir.error().message(), HasSubstr("Not a directory"));
  EXPECT_EQ(ReadText(dir / "plain"), "p");
}

// The file-size limit makes the write itself fail part way, even for root.
TEST_F(FileSystemTest, WriteFileFailingMidwayKeepsTheOldFileWhole) {
  const std::string old(4096, 'o');
  WriteText(dir / "cfg", old);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with EFBIG, the "File too large" expected below.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
  // again. At 100 bytes, a save of 1000 gets part way and then fails.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto res = fs->WriteFile(dir / "cfg", std::string(1000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, prev);
  // Checked only after the limit and the handler are back, since a failed ASSERT leaves the test
  // at once and would skip restoring them.
  ASSERT_FALSE(res);
  // The message must name the file the caller asked for, not a temporary one.
  EXPECT_THAT(res.error().message(), HasSubstr("write " + (dir / "cfg") + ": File too large"));
  EXPECT_EQ(ReadText(dir / "cfg"), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(FileSystemTest, CreateDirectory) {
  mode_t old = ::umask(022);
  ASSERT_TRUE(fs->CreateDirectory(dir / "a/b/c"));
  ::umask(old);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  // The mode is read from a folder in the middle of the chain, so the parents made on the way are
  // covered too.
  EXPECT_EQ(Mode(dir / "a/b"), 0755u);
  // Creating a folder that is already there counts as success.
  EXPECT_TRUE(fs->CreateDirectory(dir / "a/b/c"));
  WriteText(dir / "file", "x");
  auto r = fs->CreateDirectory(dir / "file");
  ASSERT_FALSE(r);
  // Plain mkdir reports "File exists" for any existing path; here a file in the way is told apart
  // from a folder, which is accepted.
  EXPECT_EQ(r.error().message(), "mkdir " + (dir / "file") + ": Not a directory");
  EXPECT_FALSE(fs->CreateDirectory(dir / "file/sub"));
}

TEST_F(FileSystemTest, OpenFileAndGetFileSize) {
  WriteText(dir / "f", "12345");
  auto f = fs->OpenFile(dir / "f");
  ASSERT_TRUE(f);
  char buf[8];
  auto n = (*f)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  // The string is built from the returned count because Read fills raw bytes and the buffer has no
  // terminator.
  EXPECT_EQ(std::string(buf, *n), "12345");
  EXPECT_TRUE((*f)->Close());
  EXPECT_FALSE(fs->OpenFile(dir / "none"));

  auto size = fs->GetFileSize(dir / "f");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 5);
  EXPECT_TRUE(fs->GetFileSize(dir.path()));  // a folder has a size of its own
  auto missing = fs->GetFileSize(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("No such file or directory"));
}

TEST_F(FileSystemTest, ListDirectorySortsByByteOrderAndIncludesHiddenEntries) {
  auto empty = fs->ListDirectory(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  WriteText(dir / "a", "");
  WriteText(dir / "B", "");
  WriteText(dir / ".hidden", "");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  auto items = fs->ListDirectory(dir.path());
  ASSERT_TRUE(items);
  std::vector<std::pair<std::string, bool>> got;
  for (auto& i : *items) got.emplace_back(i.Name, i.IsDir);
  // Byte order puts "." (0x2E) before "B" (0x42) and "B" before "a" (0x61), so capitals come ahead
  // of small letters. The link leads to a folder but is listed with IsDir false: the entry itself
  // is judged, not its target.
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, bool>{".hidden", false}, std::pair<std::string, bool>{"B", false},
                               std::pair<std::string, bool>{"a", false}, std::pair<std::string, bool>{"link", false},
                               std::pair<std::string, bool>{"sub", true}));

  EXPECT_FALSE(fs->ListDirectory(dir / "a"));
  EXPECT_FALSE(fs->ListDirectory(dir / "missing"));
}

TEST_F(FileSystemTest, DeleteItem) {
  // With true, a missing item is no error and a whole tree may go; with false, both a missing item
  // and a folder with content are refused.
  EXPECT_TRUE(fs->DeleteItem(dir / "missing", true));
  auto missing = fs->DeleteItem(dir / "missing", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "remove " + (dir / "missing") + ": No such file or directory");

  std::filesystem::create_directories(dir / "tree/deep");
  WriteText(dir / "tree/deep/f", "x");
  auto notEmpty = fs->DeleteItem(dir / "tree", false);
  ASSERT_FALSE(notEmpty);
  EXPECT_THAT(notEmpty.error().message(), HasSubstr("Directory not empty"));
  EXPECT_TRUE(fs->DeleteItem(dir / "tree", true));
  EXPECT_FALSE(Exists(dir / "tree"));

  WriteText(dir / "f", "x");
  std::filesystem::create_directory(dir / "empty");
  EXPECT_TRUE(fs->DeleteItem(dir / "f", false));
  EXPECT_TRUE(fs->DeleteItem(dir / "empty", false));
  EXPECT_FALSE(Exists(dir / "f"));
  EXPECT_FALSE(Exists(dir / "empty"));
}

TEST_F(FileSystemTest, RenameItemReplacesFilesButNotFolders) {
  WriteText(dir / "a", "A");
  WriteText(dir / "b", "B");
  ASSERT_TRUE(fs->RenameItem(dir / "a", dir / "b"));
  EXPECT_EQ(ReadText(dir / "b"), "A");
  EXPECT_FALSE(Exists(dir / "a"));

  std::filesystem::create_directory(dir / "d1");
  std::filesystem::create_directory(dir / "d2");
  // The system's rename would replace an empty folder such as d2 without complaint, so this
  // refusal has to come from RenameItem itself.
  auto r = fs->RenameItem(dir / "d1", dir / "d2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "rename " + (dir / "d1") + " " + (dir / "d2") + ": File exists");
  EXPECT_TRUE(Exists(dir / "d1"));
  EXPECT_FALSE(fs->RenameItem(dir / "b", dir / "d2"));
  EXPECT_EQ(ReadText(dir / "b"), "A");

  ASSERT_TRUE(fs->RenameItem(dir / "b", dir / "d1/moved"));
  EXPECT_EQ(ReadText(dir / "d1/moved"), "A");
  EXPECT_FALSE(fs->RenameItem(dir / "none", dir / "x"));
}

TEST_F(FileSystemTest, CopyFileFromURICreatesTheFolderChainAndStreams) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The values run 7, 38, 69 and so on, and pass through all 256 bytes before repeating, because
  // 31 is odd. NULs and high bytes are therefore copied too, and the 17 bytes past 3 MiB leave a
  // short last piece.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  WriteText(dir / "src.mp3", big);
  mode_t old = ::umask(022);
  ASSERT_TRUE(fs->CopyFileFromURI(dir / "src.mp3", dir / "x/y/dst.mp3"));
  ::umask(old);
  EXPECT_EQ(ReadText(dir / "x/y/dst.mp3"), big);
  EXPECT_EQ(Mode(dir / "x/y/dst.mp3"), 0644u);  // 0666 less the mask

  // An existing destination is emptied first and keeps its permission.
  WriteText(dir / "small", "abc");
  WriteText(dir / "dst2", std::string(1000, 'z'));
  ::chmod((dir / "dst2").c_str(), 0600);
  ASSERT_TRUE(fs->CopyFileFromURI(dir / "small", dir / "dst2"));
  EXPECT_EQ(ReadText(dir / "dst2"), "abc");
  EXPECT_EQ(Mode(dir / "dst2"), 0600u);
}

TEST_F(FileSystemTest, CopyFileOntoItselfLeavesItIntact) {
  WriteText(dir / "same", "precious");
  // A second name for the same file: comparing paths would not reveal it, and emptying the
  // destination before reading would destroy the source.
  std::filesystem::create_hard_link(dir / "same", dir / "alias");
  EXPECT_TRUE(fs->CopyFileFromURI(dir / "same", dir / "same"));
  EXPECT_TRUE(fs->CopyFileFromURI(dir / "same", dir / "./alias"));
  EXPECT_EQ(ReadText(dir / "same"), "precious");
}

TEST_F(FileSystemTest, CopyFileFromURIFailures) {
  auto noSrc = fs->CopyFileFromURI(dir / "none", dir / "out/d");
  ASSERT_FALSE(noSrc);
  EXPECT_EQ(noSrc.error().message(), "open " + (dir / "none") + ": No such file or directory");
  EXPECT_FALSE(Exists(dir / "out"));  // the source is opened first

  WriteText(dir / "src", "s");
  WriteText(dir / "blocker", "b");
  // A plain file stands where a folder is needed, so the copy fails while making the chain, after
  // the source has been opened.
  auto noDir = fs->CopyFileFromURI(dir / "src", dir / "blocker/sub/d");
  ASSERT_FALSE(noDir);
  EXPECT_THAT(noDir.error().message(), HasSubstr("mkdir"));

  std::filesystem::create_directory(dir / "isdir");
  auto destDir = fs->CopyFileFromURI(dir / "src", dir / "isdir");
  ASSERT_FALSE(destDir);
  EXPECT_THAT(destDir.error().message(), HasSubstr("Is a directory"));

  auto srcDir = fs->CopyFileFromURI(dir / "isdir", dir / "fromdir");
  ASSERT_FALSE(srcDir);
  EXPECT_THAT(srcDir.error().message(), HasSubstr("read"));
}

TEST_F(FileSystemTest, GetParentPath) {
  struct Case {
    std::string current, root, parent;
    bool ok;
  };
  // The parent is accepted when its absolute text begins with the root's, so it may equal the
  // root: /a/b under /a gives /a. Otherwise the result is empty text and false. In the last row
  // the trailing slash is what gets cut, so the answer is /a/b and not /a.
  const Case cases[] = {
      {"/a/b/c", "/a", "/a/b", true},
      {"/a", "/a", "", false},
      {"/a/b", "/a/b/", "", false},  // texts differ, and the parent /a lies outside /a/b
      {"/ab/x", "/a", "/ab", true},  // a plain text prefix
      {"/a/b", "/a", "/a", true},
      {"/a", "/a/b", "", false},
      {"/a/b/", "/a", "/a/b", true},
  };
  for (const auto& c : cases) {
    auto [parent, ok] = fs->GetParentPath(c.current, c.root);
    EXPECT_EQ(parent, c.parent) << c.current << " under " << c.root;
    EXPECT_EQ(ok, c.ok) << c.current << " under " << c.root;
  }
  // Relative paths are compared in absolute form but returned as given.
  auto [parent, ok] = fs->GetParentPath("sounds/a/b", "sounds");
  EXPECT_EQ(parent, "sounds/a");
  EXPECT_TRUE(ok);
  // The parent of a bare name is ".", which here is the root itself and still counts as inside.
  auto [top, topOk] = fs->GetParentPath("file", ".");
  EXPECT_EQ(top, ".");
  EXPECT_TRUE(topOk);
}

TEST(PathTest, CleanDirJoin) {
  // Cleaning works on the text alone. In a//b/./c/.. the doubled slash and the dot vanish and ..
  // cancels c, leaving a/b. A .. above / is dropped, while one that leads out of a relative path
  // has nothing to cancel and stays.
  const std::pair<std::string, std::string> clean[] = {
      {"", "."},          {"a//b/./c/..", "a/b"}, {"/../a", "/a"}, {"../../a", "../../a"},
      {"a/../..", ".."},  {"/", "/"},             {"a/", "a"},     {"./", "."},
  };
  for (auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(DirPath("/a/b/c"), "/a/b");
  EXPECT_EQ(DirPath("name"), ".");
  EXPECT_EQ(DirPath("/"), "/");
  EXPECT_EQ(DirPath("/x"), "/");
  // The first part already ends in a slash, and the join must not double it.
  EXPECT_EQ(JoinPath({"/home/u/", "Library", "Application Support"}), "/home/u/Library/Application Support");
}

}  // namespace
}  // namespace quenlark::config
