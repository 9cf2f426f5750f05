#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/core_audio_system.h"

namespace quenlark::test_support {

// An engine that plays nothing: it registers no sound and has nothing cached, so a window
// built on it never reaches an audio output.
class SilentEngine final : public audio::CoreAudioSystemInterface {
 public:
  int CountInstancesBySoundID(const std::string&) override { return 0; }
  void Exit() override {}
  std::vector<audio::CoreSoundPtr> GetAllInstancesBySoundID(const std::string&) override { return {}; }
  void Initialize(int) override {}
  bool Initialized() const override { return false; }
  bool IsCached(const std::string&) override { return false; }
  bool IsSoundRegistered(const std::string&) override { return false; }
  std::pair<bool, audio::CoreSoundPtr> IsSoundRegisteredWithSoundID(const std::string&) override {
    return {false, nullptr};
  }
  Status PreloadSound(const std::string&, const std::string&, int64_t) override { return {}; }
  Result<audio::CoreSoundPtr> RegisterNewSound(audio::CoreAudioSystemSoundProperties,
                                               const audio::CoreSoundCallbacksPtr&) override {
    return Fail("no output in this test");
  }
  void StopAllInstancesBySoundID(const std::string&) override {}
};

}  // namespace quenlark::test_support
