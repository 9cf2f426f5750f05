// How long the UI thread stalls while the main window shows a collection, on the platform it
// runs on (bench/board-show-stalls runs it on xcb under a window manager). The whole window is
// built as the program builds it, with the real engine, provider and pictures; a 2 ms timer on
// the UI thread records the longest gap between its ticks from the choice of the collection
// until the grid is shown (and 300 ms more, for painting).
//
//   bench_board_show --sounds N [--files F] [--shows K] [--fresh] [--trace]
//       prints per show: shown_ms (choice to grid shown), max_stall_ms and stall_cpu_ms (the UI
//       thread's own CPU time within that stall; the rest it waited, for the CPU or others);
//       --fresh removes the pictures before the first show (a first showing); --trace lists
//       the events the application delivered within the longest stall and the time after each.
//   bench_board_show --sounds N --close-after MS
//       clicks the sidebar's "Close" (real X input through xdotool) MS after the choice and
//       prints close_ms: from the click to the window and the board gone (the loads waited for).
//
// The fixture: F distinct one-second MP3s (so F distinct pictures), the N sounds cycling over
// them, under $TMPDIR/quenlark-bench-board-show-v1.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "board_fixtures.h"
#include "support/audio_fixtures.h"
#include "ui/application_window/application_window.h"
#include "ui/sound_board/sound_board.h"
#include "ui/sound_board/sound_grid.h"

namespace {

using namespace quenlark;
using bench::Fixture;
using bench::Heartbeat;
using bench::Ms;
using bench::OpenBoardWindow;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every event the application delivers and when, so that what ran inside the longest stall
// can be told apart: the time after an event until the next is what its handler (and the code
// that ran after it) took.
class EventTrace : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    entries_.push_back({Clock::now(), static_cast<int>(e->type()), typeid(*o).name()});
    return false;
  }
  // The events from `from` to `to` followed by more than 0.7 ms, then the time after each kind
  // of event (type and receiver class) in all; forgets what it has.
  void Print(Clock::time_point from, Clock::time_point to) {
    std::map<std::string, double> spent;
    for (size_t i = 0; i + 1 < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.at < from || e.at > to) continue;
      const double gap = Ms(entries_[i + 1].at - e.at);
      spent[fmt::format("{} {}", e.type, e.cls)] += gap;
      if (gap > 0.7) std::printf("  +%.1f ms: %.1f ms after %d %s\n", Ms(e.at - from), gap, e.type, e.cls);
    }
    for (const auto& [what, ms] : spent) {
      if (ms > 1) std::printf("  %s: %.1f ms in all\n", what.c_str(), ms);
    }
    entries_.clear();
  }

 private:
  struct Entry {
    Clock::time_point at;
    int type;
    const char* cls;
  };
  std::deque<Entry> entries_;  // grows without moving what it holds: no stall of its own
};

bool Shown(ui::application_window::ApplicationWindow& w, size_t sounds) {
  auto grid = w.SoundBoardView()->GetSoundGrid();
  QWidget* c = grid->GetContainer();
  return grid->ButtonCount() == sounds && c && c->isVisible();
}

}  // namespace

int main(int argc, char** argv) {
  int sounds = 60, files = -1, shows = 1, closeAfter = -1;
  bool fresh = false, trace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--sounds") sounds = value();
    else if (a == "--files") files = value();
    else if (a == "--shows") shows = value();
    else if (a == "--close-after") closeAfter = value();
    else if (a == "--fresh") fresh = true;
    else if (a == "--trace") trace = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (files <= 0) files = std::min(sounds, 1000);
  ::setenv("LOG_LEVEL", "error", 0);
  const fs::path config = Fixture(files, sounds);
  if (fresh) fs::remove_all(config.parent_path() / "soundwave");

  auto board = OpenBoardWindow("com.quenlark.bench.board-show", "Quenlark board-show bench", config);
  if (!board) return 1;
  auto& w = board->window;
  QTest::qWait(500);
  Heartbeat beat;
  EventTrace tracer;
  if (trace) qApp->installEventFilter(&tracer);

  if (closeAfter >= 0) {
    QAbstractButton* close = nullptr;
    // The sidebar is folded: "Close" is its bottom-most button, at the left edge.
    for (auto* b : w->GetWindow()->findChildren<QAbstractButton*>()) {
      if (!b->isVisible()) continue;
      const QPoint at = b->mapTo(w->GetWindow(), QPoint(0, 0));
      const bool named = b->text().contains("Close") || b->toolTip().contains("Close") ||
                         b->accessibleName().contains("Close");
      if (named || (at.x() < 100 && (!close || at.y() > close->mapTo(w->GetWindow(), QPoint(0, 0)).y()))) close = b;
      if (named) break;
    }
    if (!close) {
      std::fprintf(stderr, "no Close button\n");
      return 1;
    }
    const QPoint at = close->mapToGlobal(close->rect().center());
    std::atomic<int64_t> clickedAt{0};
    w->SoundBoardView()->SelectCollection("bench");
    std::thread clicker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(closeAfter));
      clickedAt = Clock::now().time_since_epoch().count();
      std::system(fmt::format("xdotool mousemove {} {} click 1", at.x(), at.y()).c_str());
    });
    QApplication::exec();
    w.reset();
    const auto end = Clock::now();
    clicker.join();
    std::printf("close_after_ms=%d close_ms=%.1f\n", closeAfter,
                Ms(end - Clock::time_point(Clock::duration(clickedAt.load()))));
    return 0;
  }

  // The same-run floor: what the machine alone costs the heartbeat.
  beat.Reset();
  QTest::qWait(1000);
  std::printf("idle max_stall_ms=%.1f\n", beat.MaxMs());
  for (int k = 0; k < shows; ++k) {
    beat.Reset();
    const auto start = Clock::now();
    if (k == 0) {
      w->SoundBoardView()->SelectCollection("bench");
    } else {
      w->SoundBoardView()->RefreshCollections();
    }
    // A later show first replaces the grid with the loading view.
    QElapsedTimer waited;
    waited.start();
    while (k > 0 && Shown(*w, static_cast<size_t>(sounds)) && waited.elapsed() < 2000) QTest::qWait(1);
    while (!Shown(*w, static_cast<size_t>(sounds))) {
      if (waited.elapsed() > 600000) {
        std::fprintf(stderr, "not shown\n");
        return 1;
      }
      QTest::qWait(1);
    }
    const double shown = Ms(Clock::now() - start);
    QTest::qWait(300);
    std::printf("show=%d sounds=%d files=%d shown_ms=%.1f max_stall_ms=%.1f stall_cpu_ms=%.1f\n", k, sounds, files,
                shown, beat.MaxMs(), beat.MaxCpuMs());
    if (trace) {
      // In CLOCK_MONOTONIC seconds, as `perf record -k CLOCK_MONOTONIC` stamps its samples.
      auto seconds = [](Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
      const auto stallStart = beat.MaxEnd() - std::chrono::microseconds(static_cast<int64_t>(beat.MaxMs() * 1000));
      std::printf("  show from %.6f to %.6f, longest stall from %.6f\n", seconds(start), seconds(Clock::now()),
                  seconds(stallStart));
      tracer.Print(stallStart - std::chrono::milliseconds(1), beat.MaxEnd());
    }
    std::fflush(stdout);
  }
  w->Close();
  return 0;
}
