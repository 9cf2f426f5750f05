#pragma once

#include <QWidget>
#include <vector>

namespace quenlark::examples {

// n sound buttons "Botón 1" ... "Botón n" with a half-full green bar on red; a tap prints
// "Clic en botón <n>". The caller's container takes them over.
std::vector<QWidget*> CreateSoundPanelWidgets(int n);

}  // namespace quenlark::examples
