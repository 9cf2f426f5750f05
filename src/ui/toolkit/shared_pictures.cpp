#include "ui/toolkit/shared_pictures.h"

#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QPixmapCache>
#include <QPointer>
#include <QThreadPool>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::ui::toolkit {

namespace {

struct Pictures {
  std::mutex mu;
  // By path and version of the file; held by their holders only, so pictures nobody shows
  // cost no memory.
  std::unordered_map<std::string, std::weak_ptr<const QImage>> byFile;
  size_t sweepAt = 64;
  std::atomic<size_t> decodes{0};
};

Pictures& State() {
  static auto* s = new Pictures();  // never destroyed: pictures may be released during shut-down
  return *s;
}

// The file's path and version; empty when it does not exist.
std::string Key(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return path + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec);
}

PicturePtr Find(Pictures& s, const std::string& key) {
  auto it = s.byFile.find(key);
  return it == s.byFile.end() ? nullptr : it->second.lock();
}

}  // namespace

PicturePtr HeldPicture(const std::string& path) {
  const std::string key = Key(path);
  if (key.empty()) return nullptr;
  Pictures& s = State();
  std::lock_guard lock(s.mu);
  return Find(s, key);
}

PicturePtr LoadPicture(const std::string& path) {
  const std::string key = Key(path);
  if (key.empty()) return nullptr;
  Pictures& s = State();
  {
    std::lock_guard lock(s.mu);
    if (auto held = Find(s, key)) return held;
  }
  QImageReader reader(QString::fromStdString(path));
  QImage image = reader.read();
  ++s.decodes;
  if (image.isNull()) return nullptr;
  // In the format the raster engine draws and scales in: QPixmap takes it without a copy,
  // and a picture with straight alpha would be smooth-scaled through Qt's thread pool,
  // which holds the UI thread until the pool's threads have all run.
  if (image.hasAlphaChannel()) {
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
  } else if (image.format() != QImage::Format_RGB32) {
    image.convertTo(QImage::Format_RGB32);
  }
  auto picture = std::make_shared<const QImage>(std::move(image));
  std::lock_guard lock(s.mu);
  // Another thread may have decoded it meanwhile: keep one.
  if (auto held = Find(s, key)) return held;
  s.byFile[key] = picture;
  if (s.byFile.size() >= s.sweepAt) {
    std::erase_if(s.byFile, [](const auto& e) { return e.second.expired(); });
    s.sweepAt = std::max<size_t>(64, 2 * s.byFile.size());
  }
  return picture;
}

namespace {

// Qt's pixmap cache key of the file's picture at a size; empty when the file does not exist.
QString CacheKey(const PictureFile& file, QSize deviceSize, qreal devicePixelRatio) {
  if (file.key.isEmpty()) return {};
  return file.key + QStringLiteral("-%1x%2@%3").arg(deviceSize.width()).arg(deviceSize.height()).arg(devicePixelRatio);
}

// Any thread.
QImage ReadAt(const std::string& path, QSize deviceSize) {
  QImageReader reader(QString::fromStdString(path));
  // A reader scales a picture with straight alpha as it is, so the colour its see-through
  // pixels hide bleeds into the edges it blends; scaled premultiplied, as a picture decoded
  // whole is, it does not. Only an opaque one is read at the size (a JPEG decodes smaller).
  const QImage::Format format = reader.imageFormat();
  const bool opaque = format != QImage::Format_Invalid && format != QImage::Format_Indexed8 &&
                      format != QImage::Format_Mono && format != QImage::Format_MonoLSB &&
                      QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::IgnoresAlpha;
  if (opaque) reader.setScaledSize(deviceSize);
  QImage image = reader.read();
  ++State().decodes;
  if (image.isNull()) return {};
  // As LoadPicture's: the format the raster engine draws and scales in without converting.
  image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (image.size() != deviceSize) image = image.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

QPixmap Cached(const QString& cacheKey, QImage image, qreal devicePixelRatio) {
  if (image.isNull()) return {};
  QPixmap out = QPixmap::fromImage(std::move(image));
  // Before it is shared: setting the ratio on a shared copy would detach it.
  out.setDevicePixelRatio(devicePixelRatio);
  QPixmapCache::insert(cacheKey, out);
  return out;
}

// A picture being read on a worker, and who waits for it.
struct PendingRead {
  std::mutex mu;
  std::vector<std::weak_ptr<const void>> tickets;  // under mu: the worker skips a read nobody wants
  // UI thread only.
  std::vector<std::pair<std::weak_ptr<const void>, std::function<void(const QPixmap&)>>> waiters;
};

struct Reads {
  // Two threads: a screen of pictures comes in a frame or two, and the rest of the machine keeps
  // its cores.
  QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(2);
    return p;
  }();
  QHash<QString, std::shared_ptr<PendingRead>> pending;  // UI thread only
  // The reads asked for, newest last. They pass to the workers here, under a lock of ours,
  // rather than in the pool's tasks, whose hand-over ThreadSanitizer cannot see in Qt.
  std::mutex mu;
  std::vector<std::function<void()>> asked;  // under mu
  std::atomic<bool> ending{false};  // the event loop has ended: reads still queued are not made
};

// How long the end of the event loop waits for the reads under way: a picture each.
constexpr int kReadsQuitBoundMs = 2000;

Reads& ReadState() {
  static auto* r = new Reads();  // never destroyed, like the pictures
  return *r;
}

// The workers read with Qt's image plugins, which go with the program's static objects after
// main returns: none is left reading once the event loop has ended. Those not begun are asked
// for again if the loop runs once more. UI thread.
void StopReadsAtQuit(Reads& r) {
  static QPointer<QCoreApplication> watched;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || watched == app) return;
  watched = app;
  QObject::connect(app, &QCoreApplication::aboutToQuit, [&r] {
    r.ending = true;
    r.pool->waitForDone(kReadsQuitBoundMs);
    r.ending = false;
  });
}

}  // namespace

PictureFile LookAtPictureFile(const std::string& path) {
  const std::string key = Key(path);
  return PictureFile{path, key.empty() ? QString() : QStringLiteral("quenlark-picture-file-") + QString::fromStdString(key)};
}

QPixmap PictureAt(const std::string& path, QSize deviceSize, qreal devicePixelRatio) {
  if (deviceSize.isEmpty()) return {};
  const QString cacheKey = CacheKey(LookAtPictureFile(path), deviceSize, devicePixelRatio);
  if (cacheKey.isEmpty()) return {};
  QPixmap out;
  if (QPixmapCache::find(cacheKey, &out)) return out;
  return Cached(cacheKey, ReadAt(path, deviceSize), devicePixelRatio);
}

QPixmap PictureAtSoon(const PictureFile& file, QSize deviceSize, qreal devicePixelRatio,
                      std::weak_ptr<const void> ticket, std::function<void(const QPixmap&)> ready) {
  if (deviceSize.isEmpty()) return {};
  const QString cacheKey = CacheKey(file, deviceSize, devicePixelRatio);
  if (cacheKey.isEmpty()) {
    if (ready) ready({});
    return {};
  }
  QPixmap out;
  if (QPixmapCache::find(cacheKey, &out)) return out;
  Reads& r = ReadState();
  if (auto it = r.pending.find(cacheKey); it != r.pending.end()) {
    {
      std::lock_guard lock((*it)->mu);
      (*it)->tickets.push_back(ticket);
    }
    (*it)->waiters.emplace_back(std::move(ticket), std::move(ready));
    return {};
  }
  auto read = std::make_shared<PendingRead>();
  read->tickets.push_back(ticket);
  read->waiters.emplace_back(std::move(ticket), std::move(ready));
  r.pending.insert(cacheKey, read);
  StopReadsAtQuit(r);
  std::function<void()> job = [read, file, deviceSize, devicePixelRatio, cacheKey] {
    bool wanted = false;
    if (!ReadState().ending) {
      std::lock_guard lock(read->mu);
      wanted = std::any_of(read->tickets.begin(), read->tickets.end(), [](const auto& t) { return !t.expired(); });
    }
    // Passed by long ago (a thumb dragged over thousands of rows), or the program ends: not
    // read at all. One held whole is scaled rather than decoded again.
    QImage image;
    if (wanted) {
      const PicturePtr held = HeldPicture(file.path);
      image = held ? held->scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   : ReadAt(file.path, deviceSize);
    }
    RunOnUiThread([read, wanted, file, deviceSize, cacheKey, devicePixelRatio, image = std::move(image)]() mutable {
      Reads& r = ReadState();
      if (auto it = r.pending.find(cacheKey); it != r.pending.end() && *it == read) r.pending.erase(it);
      auto waiters = std::move(read->waiters);
      if (!wanted) {
        // Some asked after the worker looked: they ask again.
        for (auto& [t, fn] : waiters) {
          if (t.expired()) continue;
          if (QPixmap now = PictureAtSoon(file, deviceSize, devicePixelRatio, t, fn); !now.isNull() && fn) fn(now);
        }
        return;
      }
      const QPixmap out = Cached(cacheKey, std::move(image), devicePixelRatio);
      for (auto& [t, fn] : waiters) {
        if (!t.expired() && fn) fn(out);
      }
    });
  };
  {
    std::lock_guard lock(r.mu);
    r.asked.push_back(std::move(job));
  }
  // Each task makes the newest read still asked for.
  r.pool->start([] {
    Reads& reads = ReadState();
    std::function<void()> newest;
    {
      std::lock_guard lock(reads.mu);
      if (reads.asked.empty()) return;
      newest = std::move(reads.asked.back());
      reads.asked.pop_back();
    }
    newest();
  });
  return {};
}

bool IsRasterPicture(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  return reader.canRead();
}

size_t PictureDecodes() { return State().decodes.load(); }

size_t PictureWaiters() {
  size_t n = 0;
  for (const auto& read : ReadState().pending) n += read->waiters.size();
  return n;
}

}  // namespace quenlark::ui::toolkit
