#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quenlark::ui::toolkit {

using PicturePtr = std::shared_ptr<const QImage>;

// The decoded picture of an image file, shared by everyone who holds it: while one holder
// keeps the picture of a file (as it is now: its size and modification time), loading that
// file again gives the same picture without decoding it. Any thread; decode on a worker
// what the UI thread will show. Null when the file cannot be read as a raster picture; else
// premultiplied ARGB32 (RGB32 without alpha).
PicturePtr LoadPicture(const std::string& path);
// The picture when someone holds it already, else null; never decodes.
PicturePtr HeldPicture(const std::string& path);
// The picture of an image file at a device size for a pixel ratio: an opaque one scaled as it
// is read where the format allows (PNG does), one with see-through pixels decoded whole,
// premultiplied, then scaled; the whole picture is not kept. Shared through Qt's pixmap cache
// by the file's version, the size and the ratio: the buttons that draw one picture at one size keep one copy, and
// the cache (bounded) keeps only what was drawn lately. Null when the file cannot be read as
// a raster picture. UI thread.
QPixmap PictureAt(const std::string& path, QSize deviceSize, qreal devicePixelRatio);
// A picture file as it was when looked at: by its version (size and modification time), so
// that asking for it again and again costs no look at the file.
struct PictureFile {
  std::string path;
  QString key;  // the path and version; empty when there is no such file
};
PictureFile LookAtPictureFile(const std::string& path);
// PictureAt without reading on the UI thread: the picture when Qt's pixmap cache holds it; else
// null, and the file is read on a worker (the newest request first; a picture held whole is
// scaled there instead). ready then runs on the UI
// thread with the picture, or with null when the file cannot be read as a raster picture, unless
// ticket has expired meanwhile; a read that every asker's ticket outlived is not made at all.
// Asks for one picture at one size share one read. UI thread.
QPixmap PictureAtSoon(const PictureFile& file, QSize deviceSize, qreal devicePixelRatio,
                      std::weak_ptr<const void> ticket, std::function<void(const QPixmap&)> ready);
// Whether the file reads as a raster picture, by its header.
bool IsRasterPicture(const std::string& path);
// How many pictures were decoded since the program started, at any size (tests).
size_t PictureDecodes();
// How many asks wait for pictures being read on the workers (tests). UI thread.
size_t PictureWaiters();

}  // namespace quenlark::ui::toolkit
