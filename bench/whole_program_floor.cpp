// The floor under bench/whole-program-cpu: what the program's playing sounds cannot cost
// less than. Runs until it is killed, doing one of:
//
//   whole_program_floor threads N INTERVAL_US   N bare threads, each waking every INTERVAL_US
//                                               on a condition variable and calling nothing
//                                               (one playback thread per sound, no work)
//   whole_program_floor sdl                     SDL's audio output held open alone, as the
//                                               program opens it (44.1 kHz, float stereo,
//                                               256-frame device blocks), fed silence
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: whole_program_floor threads N INTERVAL_US | sdl\n");
  std::exit(2);
}

[[noreturn]] void BareThreads(int count, std::chrono::microseconds interval) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([interval] {
      // Each its own, as each instance has its own end signal.
      std::mutex mu;
      std::condition_variable cv;
      std::unique_lock lock(mu);
      for (;;) cv.wait_until(lock, std::chrono::steady_clock::now() + interval, [] { return false; });
    });
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void Silence(void*, Uint8* bytes, int len) { std::memset(bytes, 0, static_cast<std::size_t>(len)); }

[[noreturn]] void SdlOutput() {
  // As the program does; and so that a plain kill ends it.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    std::exit(1);
  }
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 256;
  want.callback = &Silence;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    std::exit(1);
  }
  SDL_PauseAudioDevice(dev, 0);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "threads") {
    const int count = std::atoi(argv[2]);
    const long us = std::atol(argv[3]);
    if (count <= 0 || us <= 0) Usage();
    BareThreads(count, std::chrono::microseconds(us));
  }
  if (argc == 2 && std::string(argv[1]) == "sdl") SdlOutput();
  Usage();
}
