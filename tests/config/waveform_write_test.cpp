// The waveform picture is replaced like the configuration: through a locked temporary file, with
// the leftovers of writers that died mid-save removed at the next one.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/file_system.h"
#include "support/temp_dir.h"
#include "config/waveform.h"
#include "support/audio_fixtures.h"

namespace quenlark::config {
namespace {

using ::testing::ElementsAre;
using namespace quenlark::test_support;

TEST(WaveformWrite, LeftoversOfDeadWritersGoAndLiveOnesStay) {
  test_support::Mp3Options o;
  o.seconds = 0.2;
  const std::string& mp3 = test_support::SharedMp3(o);
  ASSERT_FALSE(mp3.empty());
  TempDir dir;
  const std::string out = dir / "wave.png";
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string stale = fmt::format(".wave.png.tmp-{}-00000000000000ab", dead);
  WriteText(dir / stale, std::string(1000, 'p'));
  auto live = TempFile::Create(out, 0644);
  ASSERT_TRUE(live);
  const std::string liveName = (*live)->Path().substr(dir.path().size() + 1);

  WaveformOptions w{mp3, out, 330, 290, "#FFFFFFFF", 1.0, true};
  auto fs = NewFileSystem();
  ASSERT_TRUE(CreateWaveform(w, *fs));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre(liveName, "wave.png"));
}

}  // namespace
}  // namespace quenlark::config
