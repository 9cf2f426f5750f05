#include "config/waveform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <cairo.h>
#include <png.h>
#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "core/try.h"
#include "logger/logger.h"

namespace quenlark::config {

namespace {

constexpr int kReadFrames = 16384;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct Rgba {
  int r = 0, g = 0, b = 0, a = 255;
};

// The drawing context's reading of a colour text: optional "#", then 8, 6 or 3 hex digits;
// anything else is opaque black.
Rgba ParseHexColor(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::vector<int> d;
  for (char c : text) {
    const int v = HexDigit(c);
    if (v < 0) return {};
    d.push_back(v);
  }
  switch (d.size()) {
    case 3:
      return {d[0] * 17, d[1] * 17, d[2] * 17, 255};
    case 6:
      return {d[0] * 16 + d[1], d[2] * 16 + d[3], d[4] * 16 + d[5], 255};
    case 8:
      return {d[0] * 16 + d[1], d[2] * 16 + d[3], d[4] * 16 + d[5], d[6] * 16 + d[7]};
    default:
      return {};
  }
}

void setHexColor(cairo_t* cr, std::string_view text) {
  const Rgba c = ParseHexColor(Trim(text));
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Where the encoder's bytes go; err is the errno of a failed write.
struct PngSink {
  int fd;
  int err;
};

// The straight-alpha RGBA of one row of cairo's premultiplied pixels, rounded as cairo's own
// writer does.
void UnpremultiplyRow(const uint32_t* src, int width, unsigned char* row) {
  for (int x = 0; x < width; ++x) {
    const uint32_t px = src[x];
    const uint32_t a = px >> 24;
    unsigned char* d = &row[static_cast<std::size_t>(x) * 4];
    if (a == 0 || a == 255) {
      const uint32_t straight = a == 0 ? 0 : px;
      d[0] = static_cast<unsigned char>(straight >> 16);
      d[1] = static_cast<unsigned char>(straight >> 8);
      d[2] = static_cast<unsigned char>(straight);
      d[3] = static_cast<unsigned char>(a);
      continue;
    }
    d[0] = static_cast<unsigned char>((((px >> 16) & 0xff) * 255 + a / 2) / a);
    d[1] = static_cast<unsigned char>((((px >> 8) & 0xff) * 255 + a / 2) / a);
    d[2] = static_cast<unsigned char>(((px & 0xff) * 255 + a / 2) / a);
    d[3] = static_cast<unsigned char>(a);
  }
}

// Encodes width x height premultiplied pixels as an 8-bit RGBA PNG into sink; row is scratch
// of width * 4 bytes. libpng reports failures by longjmp, so this holds nothing that needs a
// destructor. Returns 0, or an errno.
int WritePng(const unsigned char* pixels, int width, int height, int stride, unsigned char* row, PngSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return ENOMEM;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return sink->err != 0 ? sink->err : EIO;
  }
  png_set_write_fn(
      png, sink,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* to = static_cast<PngSink*>(png_get_io_ptr(p));
        while (length > 0) {
          const ssize_t n = ::write(to->fd, data, length);
          if (n < 0) {
            if (errno == EINTR) continue;
            to->err = errno;
            png_error(p, "write failed");
          }
          data += n;
          length -= static_cast<png_size_t>(n);
        }
      },
      [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    UnpremultiplyRow(reinterpret_cast<const uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride), width, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

// Encodes the surface as an 8-bit RGBA PNG into fd. A waveform is mostly transparent, in
// columns of one colour, so each row is nearly the one above it: the "up" filter and a fast
// deflate level pack it small, without the default encoder's per-row filter search and
// slower deflate (three quarters of the cost of drawing one picture).
Status EncodePng(cairo_surface_t* surface, int fd, const std::string& out) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  if (!pixels || width < 1 || height < 1) return Fail(fmt::format("write {}: no picture to encode", out));
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
  PngSink sink{fd, 0};
  if (const int err = WritePng(pixels, width, height, cairo_image_surface_get_stride(surface), row.data(), &sink);
      err != 0) {
    return Fail(OsError("write", out, err));
  }
  return {};
}

// Writes the surface as a PNG into a temporary file beside out and renames it over out, so
// a failed save never leaves a partial picture where readers take any file for a finished
// one. A new file gets 0644 (before the umask); an existing one keeps its permission.
// Leftovers of earlier writers that died mid-save are removed first.
Status SavePng(cairo_surface_t* surface, const std::string& out) {
  config::RemoveStaleTempFiles(out);
  auto temp = config::TempFile::Create(out, 0644);
  if (!temp) return Fail(OsError("open", out, temp.error().sys_errno()));
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0 && ::fchmod((*temp)->Fd(), st.st_mode & 07777) != 0) {
    // A picture is a cache: drawn again, it serves with the new file's mode.
    logger::Warn("The waveform picture could not keep the mode of the one it replaces", "path", out, "error",
                 OsError("chmod", out, errno));
  }
  QUENLARK_TRY(EncodePng(surface, (*temp)->Fd(), out));
  if (auto done = (*temp)->Commit(out); !done) {
    const Error& e = done.error();
    return Fail(OsError(e.op() == "sync" ? "write" : "rename", out, e.sys_errno()));
  }
  return {};
}

class DecoderFile final : public audio::FileInterface {
 public:
  explicit DecoderFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
  Status Close() override { return file_->Close(); }
  Result<std::size_t> Read(std::span<std::byte> buf) override { return file_->Read(buf.data(), buf.size()); }
  Result<int64_t> Seek(int64_t offset, audio::Whence whence) override {
    const int w = whence == audio::Whence::Start ? SEEK_SET : whence == audio::Whence::Current ? SEEK_CUR : SEEK_END;
    return file_->Seek(offset, w);
  }

 private:
  std::unique_ptr<File> file_;
};

// Walks the frames of a picture column by column: Advance(k) moves to the column of frame k,
// and Room(k) is how many frames from k on stay in the current column.
class Columns {
 public:
  Columns(int64_t width, int64_t total) : width_(width), total_(total) { next_ = startOf(1); }
  int64_t column() const { return column_; }
  void Advance(int64_t k) {
    while (k >= next_) {
      ++column_;
      next_ = startOf(column_ + 1);
    }
  }
  int64_t Room(int64_t k) const { return next_ - k; }

 private:
  int64_t startOf(int64_t c) const {
    // Past the last column everything stays in it.
    return c >= width_ ? std::numeric_limits<int64_t>::max() : WaveformColumnStart(c, width_, total_);
  }
  int64_t width_;
  int64_t total_;
  int64_t column_ = 0;
  int64_t next_ = 0;
};

// The loudest |left + right| of n frames of Channels interleaved samples, in 16-bit sample
// units (a mono sample counts twice, as both sides carry it). Blocks of a fixed number of
// frames keep one maximum per lane, which the compiler turns into vector instructions; the
// rest go one by one.
template <int Channels>
int32_t LoudestSumOf(const int16_t* src, int64_t n) {
  const auto loudness = [src](int64_t f) {
    const int32_t v = Channels == 2 ? static_cast<int32_t>(src[2 * f]) + static_cast<int32_t>(src[2 * f + 1])
                                    : 2 * static_cast<int32_t>(src[f]);
    return v < 0 ? -v : v;
  };
  constexpr int kLanes = 16;
  int32_t lanes[kLanes] = {};
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int j = 0; j < kLanes; ++j) lanes[j] = std::max(lanes[j], loudness(i + j));
  }
  int32_t m = *std::max_element(lanes, lanes + kLanes);
  for (; i < n; ++i) m = std::max(m, loudness(i));
  return m;
}

int32_t LoudestSum(const int16_t* src, int64_t n, int channels) {
  return channels == 2 ? LoudestSumOf<2>(src, n) : LoudestSumOf<1>(src, n);
}

// Fills peaks with each column's loudest |(left + right) / 2| and returns the frames read.
// The decoder's float samples are its 16-bit ones divided by 32768, so the mean of a frame
// is exactly (l + r) / 65536: the loudest sum per column, found in integers, gives the very
// same peak as converting every sample would. With into (of the stream's channel count),
// the decoded samples are appended there too, so one decoding serves both.
int64_t ComputePeaks(audio::stream::Streamer& s, int64_t width, int64_t total, std::vector<double>& peaks,
                     audio::stream::Buffer* into = nullptr) {
  Columns columns(width, total);
  int64_t k = 0;
  if (auto* mp3 = dynamic_cast<audio::MP3Stream*>(&s)) {
    const int channels = mp3->NumChannels();
    std::vector<int16_t> pcm(static_cast<std::size_t>(kReadFrames * channels));
    std::vector<int32_t> loudest(static_cast<std::size_t>(width), 0);
    for (;;) {
      const int64_t n = mp3->ReadPCM(pcm);
      if (n <= 0) break;
      if (into) into->AppendPCM(std::span<const int16_t>(pcm.data(), static_cast<std::size_t>(n * channels)));
      for (int64_t i = 0; i < n;) {
        columns.Advance(k);
        const int64_t take = std::min(n - i, columns.Room(k));
        int32_t& peak = loudest[static_cast<std::size_t>(columns.column())];
        peak = std::max(peak, LoudestSum(pcm.data() + i * channels, take, channels));
        i += take;
        k += take;
      }
    }
    for (int64_t c = 0; c < width; ++c) peaks[static_cast<std::size_t>(c)] = loudest[static_cast<std::size_t>(c)] / 65536.0;
    return k;
  }
  std::vector<audio::stream::Frame> buf(kReadFrames);
  for (;;) {
    const auto pull = s.Stream(buf);
    if (!pull.ok) break;
    for (int i = 0; i < pull.n; ++i) {
      columns.Advance(k);
      const double value = std::fabs((static_cast<double>(buf[i].left) + buf[i].right) * 0.5);
      double& peak = peaks[static_cast<std::size_t>(columns.column())];
      if (value > peak) peak = value;
      ++k;
    }
  }
  return k;
}

}  // namespace

audio::FilePtr AsDecoderFile(std::unique_ptr<File> file) { return std::make_shared<DecoderFile>(std::move(file)); }

int64_t WaveformColumnStart(int64_t column, int64_t width, int64_t total) {
  // In 128 bits: a picture as wide as an int over a long file must not overflow.
  __extension__ using Wide = unsigned __int128;
  const Wide num = static_cast<Wide>(column) * static_cast<Wide>(total);
  return static_cast<int64_t>((num + static_cast<Wide>(width) - 1) / static_cast<Wide>(width));
}

int64_t countSamples(audio::stream::Streamer& s) {
  std::vector<audio::stream::Frame> buf(kReadFrames);
  int64_t total = 0;
  for (;;) {
    const auto pull = s.Stream(buf);
    total += pull.n;
    if (!pull.ok) break;
  }
  return total;
}

namespace {

// The open input and its decoded stream; closes the stream first, then the file, however the
// drawing ends.
struct OpenSound {
  audio::FilePtr file;
  audio::stream::StreamSeekCloserPtr streamer;
  audio::stream::Format format{};
  OpenSound() = default;
  OpenSound(OpenSound&& o) noexcept : file(std::move(o.file)), streamer(std::move(o.streamer)), format(o.format) {}
  OpenSound& operator=(OpenSound&&) = delete;
  ~OpenSound() {
    if (streamer) (void)streamer->Close();
    if (file) (void)file->Close();
  }
};

Status CheckOptions(const WaveformOptions& options) {
  if (options.In.empty()) {
    logger::Error("Waveform generation failed: input file is required");
    return Fail("File is required");
  }
  // Columns index the peaks and the canvas; without any there is nothing to draw into.
  if (options.Width < 1 || options.Height < 1) {
    logger::Error("Waveform generation failed: invalid size", "width", options.Width, "height", options.Height);
    return Fail(fmt::format("invalid waveform size {}x{}", options.Width, options.Height));
  }
  return {};
}

Result<OpenSound> OpenAndDecode(const std::string& file, FileSystemInterface& fileSystem) {
  logger::Debug("Opening input file", "file", file);
  auto opened = fileSystem.OpenFile(file);
  if (!opened) {
    logger::Error("Failed to open input file", "file", file, "error", opened.error());
    return FailWrap(fmt::format("error opening file {}", file), std::move(opened.error()));
  }
  audio::FilePtr in = AsDecoderFile(std::move(*opened));

  logger::Debug("Decoding MP3 file", "file", file);
  audio::DefaultAudioDecoder decoder;
  auto decoded = decoder.DecodeMP3(in);
  if (!decoded) {
    logger::Error("Failed to decode MP3 file", "file", file, "error", decoded.error());
    (void)in->Close();
    return FailWrap("error decodificando MP3", std::move(decoded.error()));
  }
  OpenSound sound;
  sound.file = std::move(in);
  sound.streamer = decoded->streamer;
  sound.format = decoded->format;
  logger::Debug("MP3 decoded successfully", "sampleRate", sound.format.sampleRate.hz, "numChannels",
                sound.format.numChannels);
  return sound;
}

// The stream's length in frames, counted by reading it through when it cannot tell.
Result<int64_t> FrameTotal(audio::stream::StreamSeekCloser& streamer, const std::string& file) {
  int64_t total = streamer.Len();
  if (total < 1) {
    logger::Debug("Streamer length unknown, counting samples", "file", file);
    total = countSamples(streamer);
    if (auto st = streamer.Seek(0); !st) {
      logger::Error("Failed to seek streamer", "file", file, "error", st.error());
      return FailWrap("error rebobinning streamer", std::move(st.error()));
    }
  }
  if (total < 1) {
    logger::Error("Unable to determine audio length", "file", file);
    return Fail("error determining audio length");
  }
  logger::Debug("Audio length determined", "file", file, "totalSamples", total);
  return total;
}

// Reads the stream to its end into one peak per column. With keep, the samples are decoded into
// a buffer on the way (one decoding for both), which *keep receives when the stream ended
// without an error.
std::vector<double> ReadPeaks(OpenSound& sound, int width, int64_t total, const std::string& file,
                              DecodedSamples* keep) {
  logger::Debug("Processing audio samples", "file", file, "width", width);
  std::vector<double> peaks(static_cast<std::size_t>(width), 0.0);
  int64_t k = 0;
  auto* mp3 = dynamic_cast<audio::MP3Stream*>(sound.streamer.get());
  if (keep && mp3 && sound.streamer->Position() == 0) {
    audio::stream::BufferPtr buffer = audio::stream::NewBuffer(sound.format);
    if (buffer->format().numChannels == mp3->NumChannels()) {
      buffer->Reserve(total);
      k = ComputePeaks(*mp3, width, total, peaks, buffer.get());
      if (!mp3->Err()) *keep = DecodedSamples{std::move(buffer), sound.format};
      logger::Debug("Audio samples processed", "file", file, "samplesProcessed", k);
      return peaks;
    }
  }
  k = ComputePeaks(*sound.streamer, width, total, peaks);
  logger::Debug("Audio samples processed", "file", file, "samplesProcessed", k);
  return peaks;
}

// Lifts a quiet recording until its loudest column reaches half the height, never higher.
void Normalize(std::vector<double>& peaks, const std::string& file) {
  logger::Debug("Calculating amplitude normalization", "file", file);
  const double maxAmp = *std::max_element(peaks.begin(), peaks.end());
  if (maxAmp > 0 && maxAmp < 0.5) {
    const double scale = 0.5 / maxAmp;
    logger::Debug("Normalizing amplitude", "file", file, "maxAmp", maxAmp, "scale", scale);
    for (double& p : peaks) p = std::clamp(p * scale, 0.0, 1.0);
  }
}

using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The picture: one round-capped line per column with a peak, on a transparent canvas.
Result<Surface> DrawPeaks(const WaveformOptions& options, const std::vector<double>& peaks,
                          const std::string& file) {
  logger::Debug("Creating canvas context", "file", file, "width", options.Width, "height", options.Height);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, options.Width, options.Height));
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    const std::string why = cairo_status_to_string(cairo_status(cr.get()));
    logger::Error("Failed to save PNG file", "output", options.Out, "error", why);
    return Fail(fmt::format("error saving PNG: {}", why));
  }
  cairo_set_source_rgba(cr.get(), 0, 0, 0, 0);
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  setHexColor(cr.get(), options.Color);
  cairo_set_line_width(cr.get(), options.Stroke);
  cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);

  logger::Debug("Drawing waveform", "file", file, "mirror", options.Mirror);
  const double mid = options.Height * 0.5;
  for (std::size_t x = 0; x < peaks.size(); ++x) {
    const double p = peaks[x];
    if (!(p > 0)) continue;
    const double X = static_cast<double>(x) + 0.5;
    const double h = p * (mid - 1);
    if (options.Mirror) {
      cairo_move_to(cr.get(), X, mid - h);
      cairo_line_to(cr.get(), X, mid + h);
    } else {
      cairo_move_to(cr.get(), X, mid);
      cairo_line_to(cr.get(), X, mid - h);
    }
    cairo_stroke(cr.get());
  }
  cairo_surface_flush(surface.get());
  return surface;
}

Status Generate(const WaveformOptions& options, FileSystemInterface& fileSystem, DecodedSamples* keep) {
  const std::string& file = options.In;
  logger::Debug("Generating waveform", "input", options.In, "output", options.Out, "width", options.Width,
                "height", options.Height, "color", options.Color, "stroke", options.Stroke, "mirror",
                options.Mirror);
  if (auto st = CheckOptions(options); !st) return st;
  auto sound = OpenAndDecode(file, fileSystem);
  if (!sound) return std::unexpected(std::move(sound.error()));
  auto total = FrameTotal(*sound->streamer, file);
  if (!total) return std::unexpected(std::move(total.error()));

  std::vector<double> peaks = ReadPeaks(*sound, options.Width, *total, file, keep);
  Normalize(peaks, file);
  auto surface = DrawPeaks(options, peaks, file);
  if (!surface) return std::unexpected(std::move(surface.error()));

  logger::Debug("Saving PNG file", "file", file, "output", options.Out);
  if (auto st = SavePng(surface->get(), options.Out); !st) {
    logger::Error("Failed to save PNG file", "output", options.Out, "error", st.error());
    return FailWrap("error saving PNG", std::move(st.error()));
  }
  logger::Info("Waveform generated successfully", "input", options.In, "output", options.Out, "width",
               options.Width, "height", options.Height, "sampleRate", sound->format.sampleRate.hz, "numChannels",
               sound->format.numChannels);
  return {};
}

}  // namespace

Status CreateWaveform(const WaveformOptions& options, FileSystemInterface& fileSystem) {
  return Generate(options, fileSystem, nullptr);
}

Status CreateWaveform(const WaveformOptions& options, FileSystemInterface& fileSystem, DecodedSamples& samples) {
  samples = {};
  return Generate(options, fileSystem, &samples);
}

}  // namespace quenlark::config
