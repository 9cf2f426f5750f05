#pragma once

// The file, form and widget demonstrations of the examples gallery. Each creates its own
// application and window and returns when that window is closed.

namespace quenlark::examples {

void FileExample();
void FileDialogExample();
void FileUploadWidgetExample();

void FormExample();
void FormValidationExample();
void FormValidationsExample();
void LoginFormExample();
void SoundFormExample();

void ColorPickerExample();
void Selector();
void SVGIconsExample();
void ThemeColorsExample();
void VolumeSlicerExample();
void WidgetColorExample();
void LoadingIndicatorExample();

}  // namespace quenlark::examples
