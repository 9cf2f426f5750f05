#pragma once

// Temporary folders and small file helpers for tests.
//
//   quenlark::test_support::TempDir dir;
//   WriteText(dir / "config.json", "{}");
//   EXPECT_EQ(ReadText(dir.File("config.json")), "{}");

#include <string>
#include <string_view>

#include "core/error.h"

namespace quenlark::test_support {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on destruction, also when a
// test took the rights away from folders inside it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name; dir / name is the same.
  std::string File(std::string_view name) const;
  std::string operator/(std::string_view name) const { return File(name); }
  // Writes bytes to File(name), making the folders on the way; returns the path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

Status WriteFile(const std::string& path, std::string_view bytes);
Result<std::string> ReadFile(const std::string& path);

// Without error reporting, for tests that check the result themselves: a file that cannot be
// read reads as "".
void WriteText(const std::string& path, std::string_view text);
std::string ReadText(const std::string& path);
// True when something (a link too, dangling or not) is at path.
bool Exists(const std::string& path);
// The permission bits of path (links followed).
unsigned Mode(const std::string& path);

}  // namespace quenlark::test_support
