#pragma once

#include <QScrollArea>

namespace quenlark::ui::toolkit {

// A scroll area that scrolls vertically only: content takes the viewport's width and its
// height-for-width (or minimum height), so it grows downwards and scrolls.
QScrollArea* NewVScroll(QWidget* content, QWidget* parent = nullptr);

}  // namespace quenlark::ui::toolkit
