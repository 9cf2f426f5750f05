// Feeds arbitrary bytes to the sound information provider as the one sound of a collection:
// its length, its hash and its waveform picture. Any crash, sanitizer report or broken
// invariant is a finding. The sound file and the picture live in a scratch folder in memory
// (/dev/shm) where there is one, since writing and syncing them on a disk is most of each
// input's time.
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "collection/sound_info_provider.h"
#include "core/hex.h"
#include "asan_options.h"
#include "mp3_input.h"

namespace {

using namespace quenlark;

[[noreturn]] void Broken(const char* what, int64_t a, int64_t b) { fuzz::Broken("sound_info_fuzz", what, a, b); }

std::string Sha256(std::span<const uint8_t> data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) std::abort();
  return HexEncode(std::span<const unsigned char>(digest.data(), len));
}

// A new scratch folder: in memory when /dev/shm takes one, else in TMPDIR.
std::filesystem::path MakeScratchFolder() {
  std::string shm = "/dev/shm/sound-info-fuzz-XXXXXX";
  if (::mkdtemp(shm.data())) return shm;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sound-info-fuzz-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// A scratch configuration folder with one collection of one sound, sound.mp3; removed at
// exit.
struct Scratch {
  std::filesystem::path dir;
  std::shared_ptr<collection::SoundInfoProvider> provider;

  Scratch() : dir(MakeScratchFolder()) {
    std::ofstream(dir / "config.json")
        << R"({"audio":{"sampleRate":44100},"collections":[{"id":"fuzz","name":"Fuzz","sounds":[)"
           R"({"id":"s","label":"S","file":"sound.mp3","loop":false,"multi_shoot":false,"volume":1,)"
           R"("position":0,"background_color":"","text_color":"","progress_bar_color":"",)"
           R"("soundwave_color":"#1E88E5FF"}],"soundwave_color":""}]})";
    provider = collection::NewSoundInfoProvider((dir / "config.json").string());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

Scratch& ScratchFolder() {
  static Scratch scratch;
  return scratch;
}

// The picture is a PNG of 330 x 290 pixels: its signature, then the IHDR chunk's size.
void CheckPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> head(24);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (!in) Broken("no picture for a kept sound", in.gcount(), static_cast<int64_t>(head.size()));
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head.begin())) Broken("picture is not a PNG", 0, 0);
  auto be32 = [&](std::size_t at) {
    return int64_t{head[at]} << 24 | int64_t{head[at + 1]} << 16 | int64_t{head[at + 2]} << 8 | int64_t{head[at + 3]};
  };
  if (be32(16) != 330) Broken("picture width", be32(16), 330);
  if (be32(20) != 290) Broken("picture height", be32(20), 290);
}

void SoundInformation(std::span<const uint8_t> data, int64_t announced) {
  Scratch& s = ScratchFolder();
  {
    std::ofstream out(s.dir / "sound.mp3", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) std::abort();
  }
  // Every input draws its picture anew.
  std::error_code ec;
  std::filesystem::remove_all(s.dir / "soundwave", ec);
  auto infos = s.provider->GetSoundInfos("fuzz");
  if (!infos) Broken("the collection itself failed", 0, 0);
  // The bytes decoded from memory, so the same bytes as a file are kept.
  if (infos->size() != 1) Broken("sounds kept", static_cast<int64_t>(infos->size()), 1);
  const collection::SoundInfo& info = infos->front();
  if (info.FileSize != static_cast<int64_t>(data.size())) Broken("file size", info.FileSize, static_cast<int64_t>(data.size()));
  if (info.Duration != static_cast<double>(announced)) Broken("length", static_cast<int64_t>(info.Duration), announced);
  if (info.Hash != Sha256(data)) Broken("hash differs from the bytes' SHA-256", 0, 0);
  CheckPicture(info.SoundWaveFilePath);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag quiet;
  // Every input that is not MP3 would log an error record.
  std::call_once(quiet, [] { setenv("LOG_LEVEL", "error", 0); });
  const std::span<const uint8_t> bytes(data, size);
  // Bytes the decoder refuses only reach its refusal through the provider, which the mp3
  // target covers; opening them in memory is cheap next to writing them out.
  auto decoded = fuzz::Decode(bytes);
  if (!decoded) return 0;
  const int64_t announced = decoded->streamer->Len();
  (void)decoded->streamer->Close();
  SoundInformation(bytes, announced);
  return 0;
}
