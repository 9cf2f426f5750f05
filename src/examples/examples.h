#pragma once

// The demonstrations of the examples gallery. Each creates its own application and window (or
// runs a console loop) and returns when it ends.

namespace quenlark::examples {

void FileManagerExample();
void EnhancedFileManagerExample();
void FileManagerWithFileSystemExample();
void ContextualMenuExample();
void AudioExample();
void SoundExample();
// Never returns: the sound plays to its end, then silence until the process is interrupted.
void MasterVolumenExample();
void PlayerExample();
void CustomGridWidgetExample();
void DraggableGridExample();
void AspectGridWrapExample();
void GridWrapExample();
void ProgressBarExample();

}  // namespace quenlark::examples
