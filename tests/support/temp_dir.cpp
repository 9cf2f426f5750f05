/*
 * Makes a uniquely named scratch folder and deletes it with its content, and reads, writes and
 * inspects files by path. WriteText and TempDir::Write go through WriteFile and drop its error;
 * ReadText goes through ReadFile and turns an error into an empty string.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace quenlark::test_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the template has to
  // be a writable string of our own.
  std::string tmpl = ((t && *t) ? std::string(t) : std::string("/tmp")) + "/quenlark-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A folder without rights for its owner would keep its content.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // A folder is visited before the iterator opens it on the next increment, so rights added in the
  // body come in time for the descent.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links are left out because fs::permissions follows them and would change a target outside
    // this folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  const std::string path = File(name);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  WriteText(path, bytes);
  return path;
}

Status WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(OsError("open", path, errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late failure such as a full disk shows in the stream state
  // tested next.
  out.close();
  if (!out) return Fail(fmt::format("write {}: failed", path));
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(OsError("open", path, errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, std::string_view text) { (void)WriteFile(path, text); }

std::string ReadText(const std::string& path) { return ReadFile(path).value_or(""); }

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned Mode(const std::string& path) {
  // Zeroed, so a path that stat cannot reach gives 0.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type and keeps the special bits: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

}  // namespace quenlark::test_support
