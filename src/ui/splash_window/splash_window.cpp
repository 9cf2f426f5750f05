/*
 * Builds the startup splash in one of two kinds, both made of a fitted picture and a status label,
 * and chooses between them by the application's driver. SoundboardSplashUI owns the chosen window
 * and forwards showing, status texts and closing to it. Closing destroys the window, and calls
 * after that find a null pointer and change nothing. Status texts travel to the UI thread with a
 * guarded pointer to the label, so one that arrives after the window is gone is dropped.
 */
#include "ui/splash_window/splash_window.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "logger/logger.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::splash_window {

namespace {

// The picture scaled to fit inside the widget, keeping its proportions, centred.
class FitPicture final : public QWidget {
 public:
  FitPicture(QPixmap pixmap, QWidget* parent) : QWidget(parent), pixmap_(std::move(pixmap)) {
    // Mouse events pass through the picture to the widget behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("splashPicture"));
  }
  const QPixmap& Pixmap() const { return pixmap_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A picture that was missing or could not be decoded is a null pixmap; the window then simply
    // shows none.
    if (pixmap_.isNull() || width() <= 0 || height() <= 0) return;
    QSizeF size = pixmap_.size();
    // An 800x600 picture in a 400x400 widget becomes 400x300 and is drawn from (0, 50), leaving
    // equal bands above and below.
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(target, pixmap_, QRectF(pixmap_.rect()));
  }

 private:
  QPixmap pixmap_;
};

// A given resource decides alone: if its bytes do not decode, the path is not tried. A failed load
// returns a null pixmap, which FitPicture accepts.
QPixmap LoadPicture(const SplashOptions& options, bool allowPath) {
  QPixmap pixmap;
  if (options.ImageResource) {
    pixmap.loadFromData(options.ImageResource->Bytes());
  } else if (allowPath && !options.ImagePath.empty()) {
    pixmap.load(QString::fromStdString(options.ImagePath));
  }
  return pixmap;
}

// Call it after resize, because the position follows from the size: a 400x300 window in an
// available area of 1920x1040 at the origin goes to (760, 370). With no screen at all the window
// stays where it is.
void CentreOnScreen(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = w->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  w->move(frame.topLeft());
}

// Rounds to whole pixels instead of truncating, so a width of 300.5 becomes 301.
QSize WholeSize(QSizeF size) { return QSize(qRound(size.width()), qRound(size.height())); }

void SetStatus(QPointer<QLabel> label, const std::string& message) {
  // The text is converted before the hand-over, so the task owns it and does not depend on the
  // caller's string. The label is checked when the task runs, not when it is queued.
  toolkit::RunOnUiThread([label, text = QString::fromStdString(message)] {
    if (!label) return;
    label->setText(text);
    label->update();
  });
}

class borderLessSplashWindow final : public splashWindow {
 public:
  explicit borderLessSplashWindow(const SplashOptions& options) {
    logger::Debug("Creating borderless splash window");
    // It has no parent, so the unique_ptr is its only owner; the picture, the overlay and the
    // label are its children and go with it.
    window = std::make_unique<QWidget>(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);

    auto* grid = new QGridLayout(window.get());
    grid->setContentsMargins(0, 0, 0, 0);
    // The path is refused here, so without an ImageResource this kind shows only its status line.
    grid->addWidget(new FitPicture(LoadPicture(options, false), window.get()), 0, 0);

    // The status line lies over the lower edge of the picture, inside the padding.
    auto* overlay = new QWidget(window.get());
    auto* border = new QVBoxLayout(overlay);
    const int pad = qRound(toolkit::Padding());
    border->setContentsMargins(pad, pad, pad, pad);
    // The stretch takes up all spare height and pushes the status line to the bottom.
    border->addStretch(1);
    statusText = new QLabel(QStringLiteral("Loading..."), overlay);
    statusText->setObjectName(QStringLiteral("splashStatus"));
    statusText->setAlignment(Qt::AlignHCenter);
    QFont font = statusText->font();
    font.setPixelSize(12);
    font.setBold(true);
    statusText->setFont(font);
    // Fixed white whatever the theme, since the text lies on the picture and not on a theme
    // background.
    statusText->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 255); background: transparent;"));
    border->addWidget(statusText);
    // The same grid cell as the picture. The overlay was created later, so it is stacked above it.
    grid->addWidget(overlay, 0, 0);

    window->resize(WholeSize(options.WindowSize));
    CentreOnScreen(window.get());
    logger::Debug("Splash screen created with desktop driver", "imagePath", options.ImagePath);
  }

  // close() only hides the widget, which has no delete-on-close attribute; it is freed with this
  // object.
  void Close() override { window->close(); }
  void Show() override { window->show(); }
  void UpdateStatus(const std::string& message) override { SetStatus(statusText, message); }
  QWidget* Window() const override { return window.get(); }
  QString StatusText() const override { return statusText ? statusText->text() : QString(); }
  bool Borderless() const override { return true; }

 private:
  std::unique_ptr<QWidget> window;
  QPointer<QLabel> statusText;
};

// An ordinary window with the status line below the picture instead of over it, so the label keeps
// the theme's own colours and font.
class classicSplashWindow final : public splashWindow {
 public:
  explicit classicSplashWindow(const SplashOptions& options) {
    logger::Debug("Creating classic splash window");
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QString());

    auto* border = new QVBoxLayout(window.get());
    border->setContentsMargins(0, 0, 0, 0);
    // Unlike the borderless kind, this one falls back to ImagePath when no resource is given. The
    // stretch of 1 gives the picture all the height the label leaves.
    border->addWidget(new FitPicture(LoadPicture(options, true), window.get()), 1);
    statusLabel = new QLabel(QStringLiteral("Loading..."), window.get());
    statusLabel->setObjectName(QStringLiteral("splashStatus"));
    statusLabel->setAlignment(Qt::AlignHCenter);
    border->addWidget(statusLabel, 0, Qt::AlignHCenter);

    window->resize(WholeSize(options.WindowSize));
    CentreOnScreen(window.get());
    logger::Debug("Splash screen created with regular window (fallback)");
  }

  void Close() override { window->close(); }
  void Show() override { window->show(); }
  void UpdateStatus(const std::string& message) override { SetStatus(statusLabel, message); }
  QWidget* Window() const override { return window.get(); }
  QString StatusText() const override { return statusLabel ? statusLabel->text() : QString(); }
  bool Borderless() const override { return false; }

 private:
  std::unique_ptr<QWidget> window;
  QPointer<QLabel> statusLabel;
};

}  // namespace

std::unique_ptr<splashWindow> newBorderLessSplashWindow(const SplashOptions& options) {
  return std::make_unique<borderLessSplashWindow>(options);
}

std::unique_ptr<splashWindow> newClassicSplashWindow(const SplashOptions& options) {
  return std::make_unique<classicSplashWindow>(options);
}

SoundboardSplashUI::~SoundboardSplashUI() = default;

void SoundboardSplashUI::Show() {
  // The window is null once Close has run.
  if (!window) {
    logger::Warn("Splash window not available");
    return;
  }
  window->Show();
  logger::Debug("Splash window shown");
}

void SoundboardSplashUI::UpdateStatus(const std::string& message) {
  logger::Debug("Splash status updated", "message", message);
  if (window) window->UpdateStatus(message);
}

// May be called again: the second call finds no window and only logs. The reset destroys the
// widget and its label, which is what makes status updates still in the queue drop out.
void SoundboardSplashUI::Close() {
  if (window) {
    window->Close();
    window.reset();
  }
  logger::Debug("Splash window closed");
}

QWidget* SoundboardSplashUI::Window() const { return window ? window->Window() : nullptr; }
QString SoundboardSplashUI::StatusText() const { return window ? window->StatusText() : QString(); }
bool SoundboardSplashUI::Borderless() const { return window && window->Borderless(); }

std::unique_ptr<SoundboardSplashUI> NewSoundboardSplashUI(std::shared_ptr<toolkit::Application> app,
                                                          SplashOptions options) {
  logger::Debug("Creating splash window", "windowSize",
                fmt::format("{}x{}", options.WindowSize.width(), options.WindowSize.height()));
  // The constructor is private and open to this friend function only, so make_unique could not
  // reach it.
  std::unique_ptr<SoundboardSplashUI> ui(new SoundboardSplashUI());
  ui->app = app;
  // A null application counts as having no desktop driver and gets the classic window.
  if (app && app->IsDesktopDriver()) {
    logger::Debug("Desktop driver available, creating borderless splash window");
    ui->window = newBorderLessSplashWindow(options);
  } else {
    logger::Debug("Desktop driver not available, using regular window for splash");
    ui->window = newClassicSplashWindow(options);
  }
  logger::Debug("Splash window created successfully");
  return ui;
}

}  // namespace quenlark::ui::splash_window
