#include "ui/toolkit/application.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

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
  return theme_ ? theme_ : DefaultTheme();
}

void Settings::SetTheme(ThemePtr theme) {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mu_);
    theme_ = theme ? std::move(theme) : DefaultTheme();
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

void Application::Quit() { QMetaObject::invokeMethod(app_, &QCoreApplication::quit, Qt::QueuedConnection); }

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
  ApplyTheme(qapp, *DefaultTheme(), SystemThemeVariant());
  AttachUiDispatcher();
  return AppStore();
}

}  // namespace quenlark::ui::toolkit
