#pragma once

#include <cstdint>
#include <string>

#include <memory>

#include "audio/file_system.h"
#include "audio/stream/buffer.h"
#include "audio/stream/streamer.h"
#include "config/file_system.h"
#include "core/error.h"

namespace quenlark::config {

// What CreateWaveform draws: the MP3 file In as a PNG at Out, Width columns of one peak each.
struct WaveformOptions {
  std::string In;
  std::string Out;
  int Width = 0;
  int Height = 0;
  std::string Color;  // "#RRGGBBAA" (also 6 or 3 digits); white space around it is ignored
  double Stroke = 1.0;
  bool Mirror = true;
};

// Draws the peak amplitude of In over time into the PNG Out (transparent background, one
// round-capped line per column). Opens In through fileSystem; always overwrites Out, which
// is replaced only once the new picture is complete. Creates no folder.
Status CreateWaveform(const WaveformOptions& options, FileSystemInterface& fileSystem);

// The samples of In as the drawing decoded them, for whoever would decode the same file next.
struct DecodedSamples {
  audio::stream::BufferPtr buffer;  // complete, or null
  audio::stream::Format format{};
};
// As above, decoding In into a buffer on the way: samples gets it when In decoded to its end
// without an error, else stays empty. The picture is the same byte for byte.
Status CreateWaveform(const WaveformOptions& options, FileSystemInterface& fileSystem, DecodedSamples& samples);

// An open file of OpenFile as the byte source the MP3 decoder reads. The decoder's stream
// closes it when closed; a second Close only reports that it is closed already.
audio::FilePtr AsDecoderFile(std::unique_ptr<File> file);

// The number of frames s delivers until it ends (s is left at its end).
int64_t countSamples(audio::stream::Streamer& s);

// The first frame that falls in column `column` (0 <= column < width) of a picture of `total`
// frames: frame k belongs to column width * k / total (integer division), so column c starts
// at the ceiling of c * total / width. Frames from total on fall in the last column.
int64_t WaveformColumnStart(int64_t column, int64_t width, int64_t total);

}  // namespace quenlark::config
