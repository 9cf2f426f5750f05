/*
 * Wraps named bytes as resources and finds them by name, with theme icons stored under "theme/".
 */
#include "ui/resources/resources.h"

#include <array>

namespace quenlark::ui::resources {

namespace {

struct OwnedStorage {
  std::string name;
  QByteArray content;
};

// The storage is a base, so it is built before the views of Resource point into it.
struct OwnedResource : OwnedStorage, Resource {
  // The views are made from the base's members, not from n and c, which have been moved from by
  // then.
  OwnedResource(std::string n, QByteArray c)
      : OwnedStorage{std::move(n), std::move(c)},
        Resource(OwnedStorage::name, std::span<const unsigned char>(
                                         reinterpret_cast<const unsigned char*>(OwnedStorage::content.constData()),
                                         static_cast<size_t>(OwnedStorage::content.size()))) {}
};

// The count is part of the type: an extra name fails to compile, while a removed one leaves an
// empty name at the end unless 18 is lowered too.
constexpr std::array<std::string_view, 18> kThemeIconNames = {
    "mediaMusic",     "folder",       "cancel",    "arrowForward", "arrowBack",  "colorPalette",
    "upload",         "contentClear", "home",      "folderNew",    "folderOpen", "delete",
    "documentCreate", "file",         "mediaPlay", "documentSave", "document",   "contentCopy",
};

}  // namespace

ResourcePtr NewResource(std::string name, QByteArray content) {
  return std::make_shared<const OwnedResource>(std::move(name), std::move(content));
}

// A linear search with exact, case-sensitive comparison; the first match wins.
const Resource* Find(std::string_view name) {
  for (const Resource* r : All()) {
    if (r->Name() == name) return r;
  }
  return nullptr;
}

std::span<const std::string_view> ThemeIconNames() { return kThemeIconNames; }

const Resource* ThemeIconSvg(std::string_view iconName) {
  // Refusing a slash keeps the key directly under "theme/": "folder" becomes "theme/folder.svg",
  // while "a/b" gives null.
  if (iconName.empty() || iconName.find('/') != std::string_view::npos) return nullptr;
  std::string key = "theme/";
  key.append(iconName);
  key.append(".svg");
  return Find(key);
}

}  // namespace quenlark::ui::resources
