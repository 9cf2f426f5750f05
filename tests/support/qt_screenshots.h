#pragma once

// Pictures of widgets in tests (target quenlark_test_support_qt): checked for what a drawing
// must show, and written as PNG files only when QUENLARK_SCREENSHOTS_DIR names a folder, as
// `make screenshots` does, for a look by eye.
//
//   const QImage img = Grab(&window);
//   EXPECT_TRUE(LooksDrawn(img, CurrentQColor("background")));
//   KeepScreenshot(img, "editor_dark_sounds");

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

class QWidget;

namespace quenlark::test_support {

// The widget as drawn, once what is queued for the UI thread has run.
QImage Grab(QWidget* widget);

// Writes img as <QUENLARK_SCREENSHOTS_DIR>/<name>.png (name may hold folders) when that variable
// is set; a failed write fails the test.
void KeepScreenshot(const QImage& img, const QString& name);

// The share of the picture's pixels within tolerance (per channel) of colour.
double ShareOf(const QImage& img, const QColor& colour, int tolerance = 2);

// A picture of a drawn widget: not empty, the background colour covers at least minShare of it
// (the theme's colours reached the widget), and at least minColours other colours show
// (something is drawn on it).
::testing::AssertionResult LooksDrawn(const QImage& img, const QColor& background, double minShare = 0.2,
                                      int minColours = 8);

}  // namespace quenlark::test_support
