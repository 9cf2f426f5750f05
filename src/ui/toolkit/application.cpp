#include "ui/toolkit/application.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef QUENLARK_HAVE_XCB
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#endif

#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::ui::toolkit {

namespace {

std::mutex& MetaMutex() {
  static std::mutex mu;
  return mu;
}

AppMetadata& MetaStore() {
  static AppMetadata m;
  return m;
}

std::mutex& AppMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Application>& AppStore() {
  static std::shared_ptr<Application> app;
  return app;
}

void ApplyMetadata(QApplication* app, const AppMetadata& m) {
  if (!app) return;
  if (!m.Name.empty()) QCoreApplication::setApplicationName(QString::fromStdString(m.Name));
  if (!m.Version.empty()) QCoreApplication::setApplicationVersion(QString::fromStdString(m.Version));
  if (!m.ID.empty()) QGuiApplication::setDesktopFileName(QString::fromStdString(m.ID));
  if (m.Icon) QApplication::setWindowIcon(ResourceIcon(*m.Icon));
}

constexpr char kShownProperty[] = "quenlarkWindowShown";
constexpr char kClosedProperty[] = "quenlarkWindowClosed";

bool IsAppWindow(const QWidget* w) {
  if (!w->isWindow()) return false;
  const Qt::WindowType type = w->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::SplashScreen;
}

// Qt ends the loop when the last *visible* window closes, so closing the splash before the
// hidden main window is shown, or the About window while the main window sits in the tray,
// would quit. Here the loop ends on Quit, or once every window that was ever shown has been
// closed; a hidden window still exists and keeps the application running.
class QtApplication final : public QApplication {
 public:
  QtApplication(int& argc, char** argv) : QApplication(argc, argv) { setQuitOnLastWindowClosed(false); }

  bool notify(QObject* receiver, QEvent* e) override {
    const QEvent::Type type = e->type();
    const bool result = QApplication::notify(receiver, e);
    if ((type == QEvent::Show || type == QEvent::Close) && receiver->isWidgetType()) {
      auto* w = static_cast<QWidget*>(receiver);
      if (IsAppWindow(w)) {
        if (type == QEvent::Show) {
          w->setProperty(kShownProperty, true);
          w->setProperty(kClosedProperty, false);
        } else if (e->isAccepted()) {
          w->setProperty(kClosedProperty, true);
          // Judged after the current task, which may show another window right after this
          // close (the splash closes, then the main window appears).
          QMetaObject::invokeMethod(
              this, [this] { QuitWhenNoWindowIsLeft(); }, Qt::QueuedConnection);
        }
      }
    }
    return result;
  }

 private:
  void QuitWhenNoWindowIsLeft() {
    for (QWidget* w : topLevelWidgets()) {
      if (IsAppWindow(w) && w->property(kShownProperty).toBool() && !w->property(kClosedProperty).toBool()) return;
    }
    quit();
  }
};

// QApplication keeps references to argc and argv for its whole life.
int g_argc = 1;
char g_arg0[] = "quenlark";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

// Tray hosts announce themselves with a MANAGER client message on the root window once they own
// the selection _NET_SYSTEM_TRAY_S<screen>; Qt listens to the root window for these already.
class TrayHostWatch final : public QAbstractNativeEventFilter {
 public:
  static std::unique_ptr<TrayHostWatch> Create(QObject* context) {
#ifdef QUENLARK_HAVE_XCB
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    xcb_connection_t* c = x11->connection();
    std::unique_ptr<TrayHostWatch> watch(new TrayHostWatch(context));
    watch->manager = intern(c, "MANAGER");
    const int screens = xcb_setup_roots_length(xcb_get_setup(c));
    for (int i = 0; i < screens; ++i) watch->selections.push_back(intern(c, "_NET_SYSTEM_TRAY_S" + std::to_string(i)));
    if (!watch->manager) return nullptr;
    qApp->installNativeEventFilter(watch.get());
    return watch;
#else
    (void)context;
    return nullptr;
#endif
  }

  ~TrayHostWatch() override {
    if (qApp) qApp->removeNativeEventFilter(this);
  }

  void Add(std::function<void()> fn) { listeners.push_back(std::move(fn)); }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
#ifdef QUENLARK_HAVE_XCB
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* cm = static_cast<const xcb_client_message_event_t*>(message);
    if (cm->format != 32 || cm->type != manager) return false;
    if (std::find(selections.begin(), selections.end(), cm->data.data32[1]) == selections.end()) return false;
    // Queued: Qt's own tray tracking sees the same message after this filter.
    QMetaObject::invokeMethod(
        context,
        [this] {
          for (auto& fn : listeners) fn();
        },
        Qt::QueuedConnection);
#else
    (void)eventType;
    (void)message;
#endif
    return false;
  }

 private:
  explicit TrayHostWatch(QObject* ctx) : context(ctx) {}

#ifdef QUENLARK_HAVE_XCB
  static uint32_t intern(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
  }
#endif

  [[maybe_unused]] QObject* context;  // used only where the X11 watch is built
#ifdef QUENLARK_HAVE_XCB
  uint32_t manager = 0;
  std::vector<uint32_t> selections;  // _NET_SYSTEM_TRAY_S<n>, one per screen
#endif
  std::vector<std::function<void()>> listeners;
};

void SetMetadata(const AppMetadata& metadata) {
  {
    std::lock_guard lock(MetaMutex());
    MetaStore() = metadata;
  }
  if (auto app = Application::Current()) ApplyMetadata(app->Qt(), metadata);
}

AppMetadata CurrentMetadata() {
  std::lock_guard lock(MetaMutex());
  return MetaStore();
}

ThemePtr Settings::Theme() const {
  std::lock_guard lock(mu_);
  return theme_ ? theme_ : SystemDefaultTheme();
}

void Settings::SetTheme(ThemePtr theme) {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mu_);
    theme_ = theme ? std::move(theme) : SystemDefaultTheme();
    listeners = listeners_;
  }
  ApplyTheme(app_, *Theme(), ThemeVariant());
  for (auto& fn : listeners) RunOnUiThread(fn);
}

int Settings::ThemeVariant() const { return SystemThemeVariant(); }

void Settings::AddChangeListener(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(fn));
}

Application::Application(std::string id, QApplication* app, bool ownsApp)
    : id_(std::move(id)), app_(app), ownsApp_(ownsApp), settings_(new Settings(app)) {}

// Qt's application object is left to the end of the process: the application lives in a
// static, and destroying QApplication during static destruction is not safe.
Application::~Application() = default;

bool Application::WatchSystemTray(std::function<void()> fn) {
  if (!trayWatch_) trayWatch_ = TrayHostWatch::Create(app_);
  if (!trayWatch_) return false;
  trayWatch_->Add(std::move(fn));
  return true;
}

std::shared_ptr<Application> Application::Current() {
  std::lock_guard lock(AppMutex());
  return AppStore();
}

std::string Application::UniqueID() const { return id_.empty() ? CurrentMetadata().ID : id_; }

std::vector<QWidget*> Application::Windows() const {
  std::vector<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Window || type == Qt::Dialog || type == Qt::SplashScreen) out.push_back(w);
  }
  return out;
}

int Application::Run() { return QApplication::exec(); }

// Not QCoreApplication::quit(): that first asks every window to close and gives up as soon as
// one refuses, which the main window does (it hides instead).
void Application::Quit() {
  QMetaObject::invokeMethod(app_, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool Application::HasSystemTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool Application::IsDesktopDriver() const {
  const QString platform = QGuiApplication::platformName();
  return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

QSystemTrayIcon* Application::Tray() {
  if (!tray_) tray_ = new QSystemTrayIcon(app_);
  return tray_;
}

bool Application::SetSystemTrayMenu(QMenu* menu) {
  if (!menu || !IsDesktopDriver() || !HasSystemTray()) return false;
  if (!menu->property("quenlarkQuitAdded").toBool()) {
    menu->setProperty("quenlarkQuitAdded", true);
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit"));
    QObject::connect(quit, &QAction::triggered, app_, [this] { Quit(); });
  }
  Tray()->setContextMenu(menu);
  Tray()->show();
  return true;
}

bool Application::SetSystemTrayIcon(const resources::Resource& icon) {
  if (!IsDesktopDriver() || !HasSystemTray()) return false;
  Tray()->setIcon(ResourceIcon(icon));
  Tray()->show();
  return true;
}

void PrepareToShowNormal(QWidget* window) {
#ifdef QUENLARK_HAVE_XCB
  if (!window || !window->windowHandle() || !qApp) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  const auto id = static_cast<xcb_window_t>(window->winId());
  // WM_HINTS: flags, input, initial_state, then six more words (ICCCM 4.1.2.4).
  constexpr uint32_t kStateHint = 1u << 1;
  constexpr uint32_t kNormalState = 1;
  constexpr uint32_t kIconicState = 3;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_WM_HINTS && xcb_get_property_value_length(reply) >= 12) {
    std::array<uint32_t, 9> hints{};
    const int words = std::min(9, xcb_get_property_value_length(reply) / 4);
    std::memcpy(hints.data(), xcb_get_property_value(reply), static_cast<size_t>(words) * 4);
    if ((hints[0] & kStateHint) && hints[2] == kIconicState) {
      hints[2] = kNormalState;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, words, hints.data());
      xcb_flush(c);
    }
  }
  std::free(reply);
#else
  (void)window;
#endif
}

void GiveBackFreedMemorySoon() {
#ifdef __GLIBC__
  // A scrolled board reads and drops pictures of a few hundred kilobytes all the time, which
  // glibc keeps in its heaps once freed (past the first freed it stops mapping blocks that
  // size): hundreds of megabytes after a few drags of the scroll bar. Given back once the
  // scrolling stops, not at every picture, which would cost the drag a system call each.
  static QPointer<QTimer> timer;
  if (!timer) {
    timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, [] { malloc_trim(0); });
  }
  timer->start();
#endif
}

std::shared_ptr<Application> NewApplication(std::string id) {
  std::lock_guard lock(AppMutex());
  if (AppStore()) return AppStore();
  bool owns = false;
  auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!qapp) {
    qapp = new QtApplication(g_argc, g_argv);
    owns = true;
  }
  SystemThemeVariant();  // judge the system's appearance before any palette of ours
  AppStore().reset(new Application(std::move(id), qapp, owns));
  ApplyMetadata(qapp, CurrentMetadata());
  ApplyTheme(qapp, *SystemDefaultTheme(), SystemThemeVariant());
  AttachUiDispatcher();
  return AppStore();
}

}  // namespace quenlark::ui::toolkit
