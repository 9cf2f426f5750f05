// A board of N sounds on the platform it runs on (bench/board-view-figures runs it on xcb under
// a window manager), beside a plain Qt window holding N cells in the same run:
//
//   bench_board_view --sounds N [--files F] [--shot PREFIX]
//       first_ms: from the choice of the collection until the buttons of the first screen are
//       shown; shown_ms: until every sound is on the board; max_stall_ms: the UI thread's
//       longest stall meanwhile (a 2 ms heartbeat; idle_stall_ms is its stall with nothing to
//       do, the same-run floor) and max_stall_cpu_ms the UI thread's CPU time within it (the
//       rest it waited for the CPU); scroll_ms, scroll_stall_ms and scroll_stall_cpu_ms: a
//       scroll from top to bottom, 120 px a frame, and its longest frame; rss_mb after it;
//       quit_ms: from "Close" until the window, the board and the application are gone.
//       --shot saves the window at the top and at the end (PREFIX-top.png, PREFIX-end.png).
//       done_ms: until the board says it is whole (its loading strip gone); reach_gap_ms: the
//       longest the board went without another screenful (20) of sounds to reach, from the first
//       screen on. --fresh removes the pictures first; --sweeps K thumb sweeps (thumb_sweep.h).
//   bench_board_view --plain N
//       the same figures for a window whose scroll area holds N cells of a frame and a label.
//
// The fixture is the one of bench_board_show: F distinct one-second MP3s, the N sounds
// cycling over them.
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <QPushButton>
#include <malloc.h>

#include "board_fixtures.h"
#include "thumb_sweep.h"
#include "support/audio_fixtures.h"
#include "ui/application_window/application_window.h"
#include "ui/sound_board/sound_board.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/widgets/cell_grid_widget.h"

namespace {

using namespace quenlark;
using bench::Fixture;
using bench::Heartbeat;
using bench::Ms;
using bench::OpenBoardWindow;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The heap in use (what the allocator handed out and was not given back) and the resident set
// once the allocator has returned what it can: the growth that is neither is the allocator's.
struct Memory {
  double rss, heap, trimmed;
};
double RssMb();
Memory MemoryNow() {
  const double rss = RssMb();
  const double heap = static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
  malloc_trim(0);
  return {rss, heap, RssMb()};
}

constexpr int kWindowW = 1200, kWindowH = 740;

double RssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

struct Scroll {
  double ms, stallMs, stallCpuMs;
};

// Scrolls the area from top to bottom, step px a frame; its time and longest stall.
Scroll ScrollToTheEnd(QScrollArea* area, Heartbeat& beat, int step = 120) {
  QScrollBar* bar = area->verticalScrollBar();
  bar->setValue(0);
  QTest::qWait(200);
  beat.Reset();
  const auto start = Clock::now();
  QTimer frames;
  frames.setInterval(16);
  bool done = false;
  QObject::connect(&frames, &QTimer::timeout, [&] {
    if (bar->value() >= bar->maximum()) {
      done = true;
      return;
    }
    bar->setValue(std::min(bar->value() + step, bar->maximum()));
  });
  frames.start();
  while (!done) QTest::qWait(1);
  const double ms = Ms(Clock::now() - start);
  const Scroll out{ms, beat.MaxMs(), beat.MaxCpuMs()};
  QTest::qWait(100);
  return out;
}

void Shot(QWidget* window, const std::string& path) {
  if (path.empty()) return;
  QTest::qWait(300);
  window->grab().save(QString::fromStdString(path));
}

// The grid's first screen of cells is made and shown.
bool FirstScreenShown(QScrollArea* area) {
  auto* grid = area ? dynamic_cast<ui::widgets::CellGridWidget*>(area->widget()) : nullptr;
  if (!grid || !area->isVisible() || grid->Columns() <= 0 || grid->width() <= 0) return false;
  const int cols = grid->Columns();
  const double colWidth = (grid->width() - (cols - 1) * grid->Padding()) / cols;
  const double rowStep = 0.625 * colWidth + grid->Padding();
  const auto rows = static_cast<size_t>(std::ceil(area->viewport()->height() / rowStep));
  const size_t inSight = rows * static_cast<size_t>(cols);
  if (grid->CellCount() == 0) return false;
  for (size_t i = 0; i < std::min(inSight, grid->CellCount()); ++i) {
    if (!grid->Cell(i) || !grid->Cell(i)->isVisible()) return false;
  }
  return true;
}

void PrintSweep(const char* label, const bench::SweepFigures& f, const Memory& shown, const Memory& swept) {
  std::printf("%s sweeps=%d captures=%d bare_captures=%d worst_bare=%.2f rest_bare=%.2f ping_cpu_max_ms=%.1f "
              "ping_cpu_sweep_max_ms=%.1f ping_cpu_median_ms=%.2f pings_over_20ms=%d rss_shown_mb=%.1f "
              "heap_shown_mb=%.1f rss_sweeps_mb=%.1f heap_sweeps_mb=%.1f rss_trimmed_mb=%.1f\n",
              label, f.sweeps, f.captures, f.bare, f.worstBare, f.restBare, f.pingCpuMaxMs, f.pingCpuMedianOfMaxMs,
              f.pingCpuMedianMs, f.pingsOver20Ms, shown.trimmed, shown.heap, swept.rss, swept.heap, swept.trimmed);
}

int Plain(int cells, int sweeps) {
  int argc = 1;
  char name[] = "bench_board_view";
  char* argv[] = {name, nullptr};
  auto app = std::make_unique<QApplication>(argc, argv);
  Heartbeat beat;
  QTest::qWait(300);
  beat.Reset();
  QTest::qWait(1000);
  const double idle = beat.MaxMs();
  beat.Reset();
  const auto start = Clock::now();
  auto* window = new QScrollArea();
  window->setWidgetResizable(false);
  auto* content = new QWidget();
  // The board's cells at this width: 4 columns, 172 px rows.
  constexpr int kCols = 4, kW = 286, kH = 172, kPad = 10;
  const int rows = (cells + kCols - 1) / kCols;
  content->resize(kCols * (kW + kPad), rows * (kH + kPad));
  for (int i = 0; i < cells; ++i) {
    auto* cell = new QPushButton(QString("Sound %1").arg(i), content);
    cell->setGeometry((i % kCols) * (kW + kPad), (i / kCols) * (kH + kPad), kW, kH);
  }
  window->setWidget(content);
  window->resize(kWindowW, kWindowH);
  window->move(0, 0);
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) return 1;
  const double first = Ms(Clock::now() - start);
  QTest::qWait(300);
  const double stall = beat.MaxMs(), stallCpu = beat.MaxCpuMs();
  const Scroll scroll = ScrollToTheEnd(window, beat);
  const double rss = RssMb();
  const Memory shownMem = MemoryNow();
  // Between the first two cells.
  const auto gap = [&] { return content->mapToGlobal(QPoint(kW + kPad / 2, kH / 2)); };
  const bench::SweepFigures sweep = bench::ThumbSweeps(window, beat, sweeps, gap, "plain");
  const Memory swept = MemoryNow();
  const auto quit = Clock::now();
  delete window;
  app.reset();
  std::printf("plain cells=%d idle_stall_ms=%.1f first_ms=%.1f shown_ms=%.1f max_stall_ms=%.1f max_stall_cpu_ms=%.1f "
              "scroll_ms=%.1f "
              "scroll_stall_ms=%.1f scroll_stall_cpu_ms=%.1f rss_mb=%.1f quit_ms=%.1f\n",
              cells, idle, first, first, stall, stallCpu, scroll.ms, scroll.stallMs, scroll.stallCpuMs, rss,
              Ms(Clock::now() - quit));
  PrintSweep("plain", sweep, shownMem, swept);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int sounds = 60, files = -1, plain = -1, sweeps = 10;
  bool fresh = false;
  std::string shot;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--sounds") sounds = value();
    else if (a == "--files") files = value();
    else if (a == "--plain") plain = value();
    else if (a == "--sweeps") sweeps = value();
    else if (a == "--fresh") fresh = true;
    else if (a == "--shot" && i + 1 < argc) shot = argv[++i];
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (plain >= 0) return Plain(plain, sweeps);
  if (files <= 0) files = std::min(sounds, 1000);
  ::setenv("LOG_LEVEL", "error", 0);
  const fs::path config = Fixture(files, sounds);
  if (fresh) fs::remove_all(config.parent_path() / "soundwave");

  auto board = OpenBoardWindow("com.quenlark.bench.board-view", "Quenlark board-view bench", config);
  if (!board) return 1;
  auto& w = board->window;
  QTest::qWait(500);
  Heartbeat beat;
  beat.Reset();
  QTest::qWait(1000);
  const double idle = beat.MaxMs();

  auto grid = w->SoundBoardView()->GetSoundGrid();
  auto area = [&] { return qobject_cast<QScrollArea*>(grid->GetContainer()); };
  beat.Reset();
  const auto start = Clock::now();
  w->SoundBoardView()->SelectCollection("bench");
  double first = -1;
  // How long the board went without another screenful of sounds to reach, until it had all.
  constexpr size_t kScreenful = 20;
  size_t markedAt = 0;
  double lastMark = -1, reachGap = 0;
  while (true) {
    if (first < 0 && FirstScreenShown(area())) first = lastMark = Ms(Clock::now() - start);
    if (first >= 0 && grid->ButtonCount() >= markedAt + kScreenful) {
      const double now = Ms(Clock::now() - start);
      reachGap = std::max(reachGap, now - lastMark);
      lastMark = now;
      markedAt = grid->ButtonCount();
    }
    if (first >= 0 && grid->ButtonCount() == static_cast<size_t>(sounds) && area() && area()->isVisible()) break;
    if (Ms(Clock::now() - start) > 900000) {
      std::fprintf(stderr, "not shown\n");
      return 1;
    }
    QTest::qWait(1);
  }
  const double shown = Ms(Clock::now() - start);
  // Whole: the strip that says the board is still loading is gone.
  while (w->SoundBoardView()->LoadingStrip() && w->SoundBoardView()->LoadingStrip()->isVisible()) QTest::qWait(1);
  const double done = Ms(Clock::now() - start);
  QTest::qWait(300);
  const double stall = beat.MaxMs(), stallCpu = beat.MaxCpuMs();
  if (!shot.empty()) Shot(w->GetWindow(), shot + "-top.png");
  const Scroll scroll = ScrollToTheEnd(area(), beat);
  if (!shot.empty()) Shot(w->GetWindow(), shot + "-end.png");
  const double rss = RssMb();
  QTest::qWait(500);
  const Memory shownMem = MemoryNow();
  // Between the first two buttons.
  auto* g = dynamic_cast<ui::widgets::CellGridWidget*>(area()->widget());
  bench::SweepFigures sweep;
  Memory swept = shownMem;
  if (g && sweeps > 0) {
    // At the top, where the first cell is in sight.
    const auto gap = [&] {
      const QWidget* first0 = g->Cell(0);
      const int w = first0 ? first0->width() : 0, h = first0 ? first0->height() : 0;
      return g->mapToGlobal(QPoint(w + static_cast<int>(g->Padding() / 2), h / 2));
    };
    sweep = bench::ThumbSweeps(area(), beat, sweeps, gap, "board");
    QTest::qWait(500);
    swept = MemoryNow();
  }
  std::fflush(stdout);
  const auto quit = Clock::now();
  w->Close();
  w.reset();
  grid.reset();
  board->engine.reset();
  board->app.reset();
  std::printf("board sounds=%d files=%d idle_stall_ms=%.1f first_ms=%.1f shown_ms=%.1f max_stall_ms=%.1f "
              "max_stall_cpu_ms=%.1f scroll_ms=%.1f scroll_stall_ms=%.1f scroll_stall_cpu_ms=%.1f rss_mb=%.1f quit_ms=%.1f\n",
              sounds, files, idle, first, shown, stall, stallCpu, scroll.ms, scroll.stallMs, scroll.stallCpuMs, rss,
              Ms(Clock::now() - quit));
  PrintSweep("board", sweep, shownMem, swept);
  std::printf("board loaded done_ms=%.1f reach_gap_ms=%.1f\n", done, reachGap);
  return 0;
}
