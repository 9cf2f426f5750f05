#pragma once

// Drags a scroll bar's thumb as a user does, with xdotool on the X server the program runs on,
// top to bottom and back, while another connection captures the screen: how many captures of
// the scroll area are mostly bare (the background where cells belong), and the UI thread's own
// CPU time before each tick of the heartbeat (a ping it answers).

#include <xcb/xcb.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "board_fixtures.h"

namespace quenlark::bench {

// The screen's pixels of one rectangle, through a connection of its own (any thread).
class ScreenGrab {
 public:
  ScreenGrab() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~ScreenGrab() {
    if (conn_) xcb_disconnect(conn_);
  }
  ScreenGrab(const ScreenGrab&) = delete;
  ScreenGrab& operator=(const ScreenGrab&) = delete;
  bool Ok() const { return root_ != 0; }
  // 32-bit pixels (depth 24), row by row; empty on failure.
  std::vector<uint32_t> Grab(QRect r) {
    auto cookie = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(r.x()),
                                static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                                static_cast<uint16_t>(r.height()), ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(conn_, cookie, nullptr),
                                                                        &std::free);
    if (!reply) return {};
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
    const auto n = static_cast<size_t>(xcb_get_image_data_length(reply.get())) / 4;
    if (n < static_cast<size_t>(r.width()) * static_cast<size_t>(r.height())) return {};
    return std::vector<uint32_t>(data, data + static_cast<size_t>(r.width()) * static_cast<size_t>(r.height()));
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

// The share of the pixels of a capture (every third of every third row) that are the colour bare.
inline double BareShare(const std::vector<uint32_t>& px, int width, uint32_t bare) {
  if (px.empty() || width <= 0) return 0;
  size_t seen = 0, same = 0;
  const size_t rows = px.size() / static_cast<size_t>(width);
  for (size_t y = 0; y < rows; y += 3) {
    for (size_t x = 0; x < static_cast<size_t>(width); x += 3) {
      ++seen;
      if ((px[y * static_cast<size_t>(width) + x] & 0xffffff) == (bare & 0xffffff)) ++same;
    }
  }
  return seen ? static_cast<double>(same) / static_cast<double>(seen) : 0;
}

struct SweepFigures {
  int sweeps = 0;
  int captures = 0;
  int bare = 0;          // captures more than half bare
  double worstBare = 0;  // the barest capture's share
  double restBare = 0;   // the share at rest, before the first sweep (the gaps between cells)
  // The UI thread's CPU time before a tick: the median of the sweeps' longest, and the longest.
  double pingCpuMedianOfMaxMs = 0;
  double pingCpuMaxMs = 0;
  int pingsOver20Ms = 0;
  // The same figures' median over every tick of every sweep.
  double pingCpuMedianMs = 0;
};

inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) / 2];
}

// sweeps drags of area's thumb from top to bottom and back, each over sweepMs, with captures
// every sweepMs / 60 ms; gapAt: at the top, a point of the screen where the background shows at rest, between
// two cells. Prints a line per sweep with the label.
inline SweepFigures ThumbSweeps(QScrollArea* area, Heartbeat& beat, int sweeps, const std::function<QPoint()>& gapAt,
                                const char* label,
                                int sweepMs = 1500) {
  SweepFigures out;
  QScrollBar* bar = area->verticalScrollBar();
  bar->setValue(0);
  QTest::qWait(300);
  ScreenGrab grab;
  if (!grab.Ok()) {
    std::fprintf(stderr, "no X connection for captures\n");
    return out;
  }
  const QRect view(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
  const QPoint gap = gapAt();
  const auto rest = grab.Grab(view);
  const auto gapPixel = grab.Grab(QRect(gap, QSize(1, 1)));
  if (rest.empty() || gapPixel.empty()) {
    std::fprintf(stderr, "cannot capture %d,%d %dx%d or %d,%d\n", view.x(), view.y(), view.width(), view.height(),
                 gap.x(), gap.y());
    return out;
  }
  const uint32_t bare = gapPixel[0];
  out.restBare = BareShare(rest, view.width(), bare);

  std::vector<double> maxima;
  std::vector<double> all;
  constexpr int kCaptures = 60;
  constexpr int kSteps = 30;  // mouse moves each way
  for (int s = 0; s < sweeps; ++s) {
    bar->setValue(0);
    QTest::qWait(300);
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, bar);
    const QPoint top = bar->mapToGlobal(thumb.center());
    const int travel = groove.height() - thumb.height() + 8;  // a little past the end
    std::string cmd = fmt::format("xdotool mousemove {} {} sleep 0.15 mousedown 1", top.x(), top.y());
    const double stepS = sweepMs / 1000.0 / (2 * kSteps);
    for (int k = 1; k <= 2 * kSteps; ++k) {
      const int along = k <= kSteps ? k : 2 * kSteps - k;
      cmd += fmt::format(" mousemove {} {} sleep {:.4f}", top.x(), top.y() + travel * along / kSteps, stepS);
    }
    cmd += " mouseup 1";
    std::vector<double> shares;
    std::atomic<int> taken{0};
    beat.Record();
    std::atomic<bool> dragged{false};
    std::thread drag([cmd, &dragged] {
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "xdotool failed\n");
      dragged = true;
    });
    std::thread captures([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const auto start = Clock::now();
      for (int k = 0; k < kCaptures; ++k) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(sweepMs * 1000 / kCaptures * k));
        shares.push_back(BareShare(grab.Grab(view), view.width(), bare));
        ++taken;
      }
    });
    // The UI thread answers the drag meanwhile.
    int reached = 0;
    while (taken < kCaptures) {
      QTest::qWait(1);
      reached = std::max(reached, bar->value());
    }
    captures.join();
    while (!dragged) QTest::qWait(1);
    drag.join();
    QTest::qWait(100);
    std::vector<double> pings = beat.Taken();
    int bareHere = 0;
    double worst = 0;
    for (double share : shares) {
      if (share > 0.5) ++bareHere;
      worst = std::max(worst, share);
    }
    double maxPing = 0;
    for (double p : pings) {
      maxPing = std::max(maxPing, p);
      if (p > 20) ++out.pingsOver20Ms;
      all.push_back(p);
    }
    maxima.push_back(maxPing);
    out.captures += kCaptures;
    out.bare += bareHere;
    out.worstBare = std::max(out.worstBare, worst);
    out.pingCpuMaxMs = std::max(out.pingCpuMaxMs, maxPing);
    ++out.sweeps;
    std::printf("%s sweep %d: bare %d/%d, barest %.2f, longest ping CPU %.1f ms of %zu pings, bar at %d/%d\n", label, s + 1,
                bareHere, kCaptures, worst, maxPing, pings.size(), reached, bar->maximum());
  }
  out.pingCpuMedianOfMaxMs = MedianOf(maxima);
  out.pingCpuMedianMs = MedianOf(all);
  bar->setValue(0);
  QTest::qWait(300);
  return out;
}

}  // namespace quenlark::bench
