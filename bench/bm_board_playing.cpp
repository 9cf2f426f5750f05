// What progress costs the sound grid alone: a grid of 40 buttons in a window of Qt's offscreen
// platform (no window system, no compositor), the first N of them fed progress by one
// synthetic thread (no engine, no playback threads, no audio output) through a reporter per
// button, as the board's instances report (every ~6 ms each), the bar moving ~6 px/s. The
// whole program on a real desktop is measured by bench/whole-program-cpu. Counters: cpu_percent (process CPU time over wall time),
// repaints_per_s (paint events of the buttons' progress layers) and ui_wakeups_per_s (times
// the UI thread went to sleep and was woken). N = 0 is the board shown idle, the same-run
// baseline.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <QWidget>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_fixtures.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/theme.h"

namespace {

using namespace quenlark;
namespace sb = quenlark::ui::sound_board;

constexpr int kButtons = 40;
constexpr double kSeconds = 5.0;
constexpr auto kCallbackInterval = std::chrono::microseconds(6250);  // ~160 per second

// Voluntary context switches of the calling thread: each one is a sleep and a wake-up.
long ThreadWakeups() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

class PaintCounter : public QObject {
 public:
  std::atomic<long> paints{0};
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void BM_GridProgressOffscreenSyntheticFeed(benchmark::State& state) {
  const int playing = static_cast<int>(state.range(0));
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto app = ui::toolkit::NewApplication("com.quenlark.bench.board");
  app->GetSettings().SetTheme(ui::toolkit::DarkTheme());

  static test_support::TempDir dir;
  const std::string picture = dir.File("wave.png");
  {
    QImage img(330, 290, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int x = 0; x < img.width(); ++x) {
      const int h = 20 + (x * 37 % 250);
      for (int y = (290 - h) / 2; y < (290 + h) / 2; ++y) img.setPixelColor(x, y, QColor(0x3D, 0x9B, 0xFF));
    }
    img.save(QString::fromStdString(picture));
  }

  auto grid = sb::NewSoundGrid();
  std::vector<sb::SoundButtonData> data;
  for (int i = 0; i < kButtons; ++i) {
    sb::SoundButtonData d;
    d.SoundID = "s" + std::to_string(i);
    d.DisplayName = "Sound number " + std::to_string(i) + " with a long enough name";
    d.BottomRightText = "00:00:05 - 120.5KB";
    d.BackgroundColor = ui::toolkit::CurrentColor("separator");
    d.ProgressColor = Color::RGBA(0xFF, 0xF1, 0xCC, 120);
    d.TextColor = ui::toolkit::CurrentColor("foreground");
    d.BorderColor = ui::toolkit::CurrentColor("inputBorder");
    d.BackgroundImagePath = picture;
    d.InitialVolume = 0.5;
    data.push_back(d);
  }
  grid->BuildGrid(data);
  QWidget window;
  window.resize(1280, 4000);  // every button on screen, so every one is painted
  grid->GetContainer()->setParent(&window);
  grid->GetContainer()->setGeometry(0, 0, 1280, 4000);
  window.show();
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();

  PaintCounter counter;
  for (int i = 0; i < kButtons; ++i) {
    auto* button = grid->Button("s" + std::to_string(i));
    if (button) button->Layers().at(2)->installEventFilter(&counter);
    for (QObject* child : button->Layers().at(2)->children()) child->installEventFilter(&counter);
  }

  // Found once, as each instance finds its button when it is made.
  std::vector<std::function<void(float)>> reporters;
  for (int i = 0; i < playing; ++i) reporters.push_back(sb::SoundGrid::ProgressReporter(grid, "s" + std::to_string(i)));
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread engine([&] {
      const auto start = std::chrono::steady_clock::now();
      while (!stop.load()) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // ~6 px/s over a button ~300 px wide.
        const float p = static_cast<float>(0.02 * t);
        for (int i = 0; i < playing; ++i) reporters[static_cast<std::size_t>(i)](p + 0.01f * static_cast<float>(i));
        std::this_thread::sleep_for(kCallbackInterval);
      }
    });
    counter.paints = 0;
    const double cpu0 = CpuSeconds();
    const long wakeups0 = ThreadWakeups();
    QElapsedTimer wall;
    wall.start();
    // A real event loop: it sleeps while there is nothing to do, as the program's does.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(kSeconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = wall.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpu0;
    const long wakeups = ThreadWakeups() - wakeups0;
    stop = true;
    engine.join();
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["repaints_per_s"] = counter.paints.load() / seconds;
    state.counters["ui_wakeups_per_s"] = wakeups / seconds;
  }
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  for (int i = 0; i < kButtons; ++i) {
    if (auto* b = grid->Button("s" + std::to_string(i))) b->Layers().at(2)->removeEventFilter(&counter);
  }
  grid->GetContainer()->setParent(nullptr);
}

BENCHMARK(BM_GridProgressOffscreenSyntheticFeed)->Arg(0)->Arg(1)->Arg(10)->Arg(40)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
