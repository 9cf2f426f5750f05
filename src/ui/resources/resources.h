#pragma once

#include <QByteArray>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quenlark::ui::resources {

// A named in-memory resource: a name (its identity, for instance in image caches) and the
// bytes of a file. The embedded ones are constants that exist before any code runs.
class Resource {
 public:
  constexpr Resource(std::string_view name, std::span<const unsigned char> content) noexcept
      : name_(name), content_(content) {}

  std::string_view Name() const { return name_; }
  std::span<const unsigned char> Content() const { return content_; }
  // The bytes without copying them; valid as long as the resource lives.
  QByteArray Bytes() const {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(content_.data()),
                                   static_cast<qsizetype>(content_.size()));
  }

 private:
  std::string_view name_;
  std::span<const unsigned char> content_;
};

using ResourcePtr = std::shared_ptr<const Resource>;

// A resource that owns a copy of its name and bytes (tinted icons and the like).
ResourcePtr NewResource(std::string name, QByteArray content);

// The icons, SVG, view box 0 0 32 32, drawn in the root element's black fill.
extern const Resource ResourcePlaySvg;        // "play"
extern const Resource ResourcePauseSvg;       // "pause"
extern const Resource ResourceStopSvg;        // "stop"
extern const Resource ResourceLoopSvg;        // "loop"
extern const Resource ResourceMultiShootSvg;  // "multi-shoot"
// The pictures, PNG.
extern const Resource ResourceSplashPng;             // "assets/splash.png", 300 x 223
extern const Resource ResourceSystrayiconPng;        // "assets/systray_icon.png", 196 x 196
extern const Resource ResourceQuenlarklogoaboutPng;  // "assets/quenlark_logo_about.png", 140 x 152
extern const Resource ResourceCheckerboardPng;       // "assets/checkerboard.png", 64 x 64
extern const Resource ResourceIconPng;               // "Icon.png", 256 x 256, the application icon

// Every embedded resource, the theme icons included.
std::span<const Resource* const> All();
// The embedded resource of that exact name, or nullptr.
const Resource* Find(std::string_view name);

// The names of the theme icons ("mediaMusic", "folder", ...), in a fixed order.
std::span<const std::string_view> ThemeIconNames();
// The single-colour SVG of a theme icon, drawn in the root element's black fill; nullptr for an
// unknown name. Its resource name is "theme/<name>.svg".
const Resource* ThemeIconSvg(std::string_view iconName);

}  // namespace quenlark::ui::resources
