#include "audio/audio_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/mutex.h"
#include "core/try.h"
#include "logger/logger.h"

namespace quenlark::audio {
namespace {

// Only needed by libraries older than 1.27, harmless after.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

class Mpg123Stream final : public MP3Stream {
 public:
  explicit Mpg123Stream(FilePtr file) : file_(std::move(file)) {}

  ~Mpg123Stream() override { ReleaseHandle(); }

  // Opens the decoder over the file and reads the format and the length.
  Result<stream::Format> Open() QUENLARK_EXCLUDES(mu_) {
    InitLibrary();
    // Nobody else holds the stream yet; the lock is what the decoding calls below expect.
    core::MutexLock lock(mu_);
    // The file may not be at its start; offsets are the file's own.
    if (auto at = file_->Seek(0, Whence::Current)) fileOffset_ = *at;
    const int64_t start = fileOffset_;
    long rate = 0;
    int channels = 0;
    QUENLARK_TRY(OpenHandle(mh_, rate, channels));
    channels_ = channels;

    off_t len = mpg123_length(mh_);
    if (len < 0) return Fail(DecoderError(true));
    long spliced = 0;
    if (mpg123_getstate(mh_, MPG123_FRANKENSTEIN, &spliced, nullptr) != MPG123_OK) spliced = 0;
    const bool odd = spliced || (headerFrames_ >= 0 && headerFrames_ != mpg123_framelength(mh_));
    if (odd && SmallEnoughToCount(start)) {
      // Joined or damaged streams, or a header that lied: parts in another format are
      // converted to this one, and the header's encoder padding is cut where the header put
      // the end, so the frame count no longer tells how many samples come out. Only decoding
      // does, in a second decoder, since a seek back does not restore the first one's state.
      QUENLARK_ASSIGN_OR_RETURN(const auto counted, CountByDecoding(start, rate, channels));
      len = static_cast<off_t>(counted);
      decodedLength_ = true;
    }
    len_.store(static_cast<int64_t>(len), std::memory_order_relaxed);
    if (len == 0) return Fail("decode mp3: no audio frames");
    start_ = start;
    rate_ = rate;

    stream::Format format;
    format.sampleRate = stream::SampleRate{static_cast<int>(rate)};
    format.numChannels = channels;
    format.precision = 2;
    return format;
  }

  Pull Stream(std::span<stream::Frame> frames) override QUENLARK_EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    if (frames.empty()) return {0, !ended_ && mh_ != nullptr};
    const std::size_t want = frames.size() * static_cast<std::size_t>(channels_);
    if (scratchSize_ < want) {
      scratch_ = std::make_unique_for_overwrite<int16_t[]>(want);
      scratchSize_ = want;
    }
    const int64_t n = ReadLocked(std::span<int16_t>(scratch_.get(), want));
    if (n == 0) return {0, false};
    constexpr float kScale = 1.0f / 32768.0f;
    const int16_t* src = scratch_.get();
    if (channels_ == 2) {
      for (int64_t i = 0; i < n; ++i) {
        frames[i].left = src[2 * i] * kScale;
        frames[i].right = src[2 * i + 1] * kScale;
      }
    } else {
      for (int64_t i = 0; i < n; ++i) frames[i].left = frames[i].right = src[i] * kScale;
    }
    return {static_cast<int>(n), true};
  }

  std::optional<Error> Err() const override QUENLARK_EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    return err_;
  }

  int64_t Len() const override { return len_.load(std::memory_order_relaxed); }
  int64_t Position() const override { return pos_.load(std::memory_order_relaxed); }

  Status Seek(int64_t p) override QUENLARK_EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    if (!mh_) return Fail("mp3 stream: seek on a closed stream");
    const int64_t len = Len();
    if (p < 0 || p > len) return Fail(fmt::format("mp3 stream: seek position {} out of range [0, {}]", p, len));
    ended_ = false;
    err_.reset();
    // mpg123 seeks by its frame index, which is exact for a plain stream; in a joined or
    // damaged one it can land elsewhere, so there the decoder starts over and decodes up to p.
    if (!decodedLength_) {
      const off_t at = mpg123_seek(mh_, static_cast<off_t>(p), SEEK_SET);
      if (at < 0) return Fail(DecoderError());
      if (at == static_cast<off_t>(p)) {
        pos_.store(p, std::memory_order_relaxed);
        return {};
      }
    }
    return RestartAt(p);
  }

  Status Close() override QUENLARK_EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    if (closed_) return {};
    closed_ = true;
    ReleaseHandle();
    ended_ = true;
    return file_->Close();
  }

  int NumChannels() const override { return channels_; }

  int64_t ReadPCM(std::span<int16_t> out) override QUENLARK_EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    return ReadLocked(out);
  }

 private:
  // mpg123 reads a frame header, then its body, and while resyncing through damage a few
  // bytes at a time; a read-ahead block keeps that from costing a file read each.
  static constexpr std::size_t kReadAhead = 64 * 1024;

  // mpg123 calls these two only from inside the decoding calls, made with mu_ held; the
  // analysis cannot see through its handle.
  static mpg123_ssize_t ReadCallback(void* handle, void* buf, size_t count) QUENLARK_NO_THREAD_SAFETY_ANALYSIS {
    auto* self = static_cast<Mpg123Stream*>(handle);
    auto* out = static_cast<std::byte*>(buf);
    std::size_t copied = 0;
    while (copied < count) {
      if (self->aheadPos_ == self->aheadLen_) {
        // Large reads go straight to the file; small ones refill the block.
        if (count - copied >= kReadAhead) {
          auto n = self->file_->Read(std::span<std::byte>(out + copied, count - copied));
          if (!n) return self->ReadFailed(n.error(), copied);
          self->fileOffset_ += static_cast<int64_t>(*n);
          copied += *n;
          break;
        }
        if (!self->ahead_) self->ahead_ = std::make_unique_for_overwrite<std::byte[]>(kReadAhead);
        auto n = self->file_->Read(std::span<std::byte>(self->ahead_.get(), kReadAhead));
        if (!n) {
          self->aheadLen_ = 0;
          self->aheadPos_ = 0;
          return self->ReadFailed(n.error(), copied);
        }
        self->aheadLen_ = *n;
        self->aheadPos_ = 0;
        self->fileOffset_ += static_cast<int64_t>(*n);
        if (*n == 0) break;
      }
      const std::size_t take = std::min(count - copied, self->aheadLen_ - self->aheadPos_);
      std::copy_n(self->ahead_.get() + self->aheadPos_, take, out + copied);
      self->aheadPos_ += take;
      copied += take;
    }
    return static_cast<mpg123_ssize_t>(copied);
  }

  // Bytes read before a failure are handed on; the next read meets the failure again.
  mpg123_ssize_t ReadFailed(const Error& err, std::size_t copied) QUENLARK_REQUIRES(mu_) {
    if (copied > 0) return static_cast<mpg123_ssize_t>(copied);
    ioErr_ = err;
    return -1;
  }

  static off_t SeekCallback(void* handle, off_t offset, int whence) QUENLARK_NO_THREAD_SAFETY_ANALYSIS {
    auto* self = static_cast<Mpg123Stream*>(handle);
    const int64_t aheadStart = self->fileOffset_ - static_cast<int64_t>(self->aheadLen_);
    const int64_t here = aheadStart + static_cast<int64_t>(self->aheadPos_);
    if (whence == SEEK_SET || whence == SEEK_CUR) {
      const int64_t target = whence == SEEK_SET ? static_cast<int64_t>(offset) : here + offset;
      if (target >= aheadStart && target <= self->fileOffset_) {
        self->aheadPos_ = static_cast<std::size_t>(target - aheadStart);
        return static_cast<off_t>(target);
      }
      if (target < 0) return -1;
      offset = static_cast<off_t>(target);
      whence = SEEK_SET;
    }
    const Whence w = whence == SEEK_SET ? Whence::Start : Whence::End;
    auto at = self->file_->Seek(static_cast<int64_t>(offset), w);
    if (!at) {
      self->ioErr_ = at.error();
      return -1;
    }
    self->aheadLen_ = 0;
    self->aheadPos_ = 0;
    self->fileOffset_ = *at;
    return static_cast<off_t>(*at);
  }

  // The decoder's last error, or the file's when a read or seek of the file failed.
  Error DecoderError(bool opening = false, mpg123_handle* mh = nullptr) QUENLARK_REQUIRES(mu_) {
    if (!mh) mh = mh_;
    if (ioErr_) {
      Error e = Error::Wrap("decode mp3", *ioErr_);
      ioErr_.reset();
      return e;
    }
    const int code = mh ? mpg123_errcode(mh) : MPG123_ERR;
    // While looking for the first frame these all mean the data holds no MPEG audio (the
    // reader error is mpg123 running out of bytes: a failing file read is in ioErr_).
    if (opening && (code == MPG123_DONE || code == MPG123_NEED_MORE || code == MPG123_ERR ||
                    code == MPG123_ERR_READER || code == MPG123_RESYNC_FAIL || code == MPG123_OUT_OF_SYNC)) {
      return Error("decode mp3: no MPEG audio frames found");
    }
    return Error(fmt::format("decode mp3: {}", mpg123_plain_strerror(code)));
  }

  // A decoder over the file from where it stands, its output held to the first frame's
  // layout (or to wantRate and wantChannels when given), its frames counted.
  Status OpenHandle(mpg123_handle*& mh, long& rate, int& channels, long wantRate = 0, int wantChannels = 0)
      QUENLARK_REQUIRES(mu_) {
    int err = MPG123_OK;
    mh = mpg123_new(nullptr, &err);
    if (!mh) return Fail(fmt::format("decode mp3: {}", mpg123_plain_strerror(err)));

    // ADD_FLAGS keeps the defaults (gapless among them); plain FLAGS would replace them.
    // ID3v2 tags are skipped unread: parsing one first allocates the size its header claims.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
    // Decode straight to 16-bit at the file's own rate and channel count.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; ++i) {
      mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_replace_reader_handle(mh, &ReadCallback, &SeekCallback, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh, this) != MPG123_OK) {
      return Fail(DecoderError(false, mh));
    }

    // mpg123_open accepts anything; a file without MPEG frames only fails here.
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return Fail(DecoderError(true, mh));
    if (rate <= 0 || (channels != 1 && channels != 2) || encoding != MPG123_ENC_SIGNED_16) {
      return Fail(fmt::format("decode mp3: unsupported format ({} Hz, {} channels)", rate, channels));
    }
    if (wantRate > 0) {
      rate = wantRate;
      channels = wantChannels;
    }
    // Hold the output to this layout, so a stream that changes channel count mid-way is
    // converted by the decoder instead of changing under the reader.
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);
    // The default limit stays for finding the first frame, so junk is refused quickly; once
    // the file is known to be MP3, search further past damage instead of ending there.
    mpg123_param(mh, MPG123_RESYNC_LIMIT, 256 * 1024, 0.0);

    // A Xing/Info or ID3 length is whatever the file claims: count the frames that are there.
    long claimed = 0;
    if (mh == mh_) {
      headerFrames_ = mpg123_getstate(mh, MPG123_ACCURATE, &claimed, nullptr) == MPG123_OK && claimed
                          ? static_cast<int64_t>(mpg123_framelength(mh))
                          : -1;
    }
    if (mpg123_scan(mh) != MPG123_OK) return Fail(DecoderError(true, mh));
    return {};
  }

  // Decoding a long file whole would hold up the opening (a registration on the UI thread)
  // for seconds; such a file keeps the counted length until it has been played through.
  static constexpr int64_t kMaxBytesToCount = 8 * 1024 * 1024;

  bool SmallEnoughToCount(int64_t start) QUENLARK_REQUIRES(mu_) {
    const int64_t resume = fileOffset_ - static_cast<int64_t>(aheadLen_) + static_cast<int64_t>(aheadPos_);
    const off_t end = SeekCallback(this, 0, SEEK_END);
    if (end < 0 || SeekCallback(this, static_cast<off_t>(resume), SEEK_SET) < 0) {
      ioErr_.reset();
      return false;
    }
    return static_cast<int64_t>(end) - start <= kMaxBytesToCount;
  }

  // Frames a full decode from start yields. The main decoder's reads resume where they were.
  Result<int64_t> CountByDecoding(int64_t start, long rate, int channels) QUENLARK_REQUIRES(mu_) {
    const int64_t resume = fileOffset_ - static_cast<int64_t>(aheadLen_) + static_cast<int64_t>(aheadPos_);
    mpg123_handle* counter = nullptr;
    struct Release {
      mpg123_handle*& mh;
      ~Release() {
        if (mh) {
          mpg123_close(mh);
          mpg123_delete(mh);
        }
      }
    } release{counter};
    if (SeekCallback(this, static_cast<off_t>(start), SEEK_SET) < 0) return Fail(DecoderError());
    long r = 0;
    int c = 0;
    QUENLARK_TRY(OpenHandle(counter, r, c, rate, channels));
    unsigned char* scratch = DecodeScratch();
    const std::size_t frameBytes = sizeof(int16_t) * static_cast<std::size_t>(channels);
    int64_t bytes = 0;
    for (;;) {
      size_t done = 0;
      const int rc = mpg123_read(counter, scratch, kDecodeScratch, &done);
      bytes += static_cast<int64_t>(done);
      if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
        if (done == 0 && rc == MPG123_OK) break;
        continue;
      }
      // A decoding error ends playback at the same place, so it ends the count; a failing
      // file does not, and is reported.
      if (ioErr_) return Fail(DecoderError());
      break;
    }
    if (SeekCallback(this, static_cast<off_t>(resume), SEEK_SET) < 0) return Fail(DecoderError());
    return bytes / static_cast<int64_t>(frameBytes);
  }

  // A fresh decoder from the start of the file, run up to frame p.
  Status RestartAt(int64_t p) QUENLARK_REQUIRES(mu_) {
    ReleaseHandle();
    if (SeekCallback(this, static_cast<off_t>(start_), SEEK_SET) < 0) return Fail(DecoderError());
    long rate = 0;
    int channels = 0;
    if (Status st = OpenHandle(mh_, rate, channels, rate_, channels_); !st) {
      ReleaseHandle();
      return Fail(Error::Wrap("mp3 stream: seek", st.error()));
    }
    pos_.store(0, std::memory_order_relaxed);
    const std::size_t frameBytes = sizeof(int16_t) * static_cast<std::size_t>(channels_);
    unsigned char* scratch = DecodeScratch();
    const int64_t perRead = static_cast<int64_t>(kDecodeScratch / frameBytes);
    int64_t skipped = 0;
    while (skipped < p) {
      const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(perRead, p - skipped)) * frameBytes;
      size_t done = 0;
      const int rc = mpg123_read(mh_, scratch, want, &done);
      skipped += static_cast<int64_t>(done / frameBytes);
      if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
        if (done == 0 && rc == MPG123_OK) break;
        continue;
      }
      break;
    }
    pos_.store(skipped, std::memory_order_relaxed);
    if (skipped != p) {
      ended_ = true;
      return Fail(fmt::format("mp3 stream: seek position {} past the decoded end {}", p, skipped));
    }
    return {};
  }

  // Reads whole frames of interleaved samples into out.
  int64_t ReadLocked(std::span<int16_t> out) QUENLARK_REQUIRES(mu_) {
    if (!mh_ || ended_) return 0;
    const std::size_t frameBytes = sizeof(int16_t) * static_cast<std::size_t>(channels_);
    const std::size_t capacity = (out.size() * sizeof(int16_t)) / frameBytes * frameBytes;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    std::size_t filled = 0;
    while (filled < capacity) {
      size_t done = 0;
      const int rc = mpg123_read(mh_, dst + filled, capacity - filled, &done);
      filled += done;
      if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
        // A format notice may come with no bytes; only a plain empty read would spin.
        if (done == 0 && rc == MPG123_OK) break;
        continue;
      }
      ended_ = true;
      if (rc != MPG123_DONE) err_ = DecoderError();
      break;
    }
    const int64_t frames = static_cast<int64_t>(filled / frameBytes);
    const int64_t pos = pos_.load(std::memory_order_relaxed) + frames;
    // Some damage only shows while decoding, past what counting the frames sees; then what
    // decoding really yields wins, and Position() never passes Len().
    if (pos > Len() || (ended_ && pos < Len())) len_.store(pos, std::memory_order_relaxed);
    pos_.store(pos, std::memory_order_relaxed);
    return frames;
  }

  // Where samples that are only counted or skipped are decoded to: one block for the stream's
  // life.
  static constexpr std::size_t kDecodeScratch = 64 * 1024;
  unsigned char* DecodeScratch() QUENLARK_REQUIRES(mu_) {
    if (!decodeScratch_) decodeScratch_ = std::make_unique_for_overwrite<unsigned char[]>(kDecodeScratch);
    return decodeScratch_.get();
  }

  void ReleaseHandle() QUENLARK_REQUIRES(mu_) {
    if (mh_) {
      mpg123_close(mh_);
      mpg123_delete(mh_);
      mh_ = nullptr;
    }
  }

  FilePtr file_;
  mutable core::Mutex mu_;
  mpg123_handle* mh_ QUENLARK_GUARDED_BY(mu_) = nullptr;
  std::atomic<int64_t> pos_{0};
  std::atomic<int64_t> len_{0};
  int channels_ = 2;
  bool ended_ QUENLARK_GUARDED_BY(mu_) = false;
  bool closed_ QUENLARK_GUARDED_BY(mu_) = false;
  std::optional<Error> err_ QUENLARK_GUARDED_BY(mu_);
  std::optional<Error> ioErr_ QUENLARK_GUARDED_BY(mu_);
  // The frame count the file's Xing/Info header claims, -1 without one.
  int64_t headerFrames_ QUENLARK_GUARDED_BY(mu_) = -1;
  // Set when the length had to be found by decoding; seeks then decode too.
  bool decodedLength_ QUENLARK_GUARDED_BY(mu_) = false;
  // Where the MP3 data starts in the file, and the output rate the stream is held to.
  int64_t start_ QUENLARK_GUARDED_BY(mu_) = 0;
  long rate_ QUENLARK_GUARDED_BY(mu_) = 0;
  // Read-ahead: ahead_[aheadPos_..aheadLen_) are the file's next bytes, and fileOffset_ is
  // the file's own offset, just past them. The blocks here are never zeroed, only read where
  // mpg123 or the file wrote them: zeroing touched every page of each on every opening, a
  // large share of decoding a short file under AddressSanitizer.
  std::unique_ptr<std::byte[]> ahead_ QUENLARK_GUARDED_BY(mu_);
  std::size_t aheadLen_ QUENLARK_GUARDED_BY(mu_) = 0;
  std::size_t aheadPos_ QUENLARK_GUARDED_BY(mu_) = 0;
  int64_t fileOffset_ QUENLARK_GUARDED_BY(mu_) = 0;
  std::unique_ptr<unsigned char[]> decodeScratch_ QUENLARK_GUARDED_BY(mu_);
  std::unique_ptr<int16_t[]> scratch_ QUENLARK_GUARDED_BY(mu_);
  std::size_t scratchSize_ QUENLARK_GUARDED_BY(mu_) = 0;
};

}  // namespace

Result<DecodedSound> DefaultAudioDecoder::DecodeMP3(FilePtr file) {
  logger::Debug("Decoding MP3 file");
  if (!file) {
    Error err("decode mp3: no file");
    logger::Error("Failed to decode MP3", "error", err);
    return Fail(err);
  }
  auto s = std::make_shared<Mpg123Stream>(std::move(file));
  auto format = s->Open();
  if (!format) {
    logger::Error("Failed to decode MP3", "error", format.error());
    return Fail(format.error());
  }
  logger::Debug("MP3 decoded successfully", "sampleRate", format->sampleRate.hz, "numChannels",
                format->numChannels, "precision", format->precision);
  return DecodedSound{std::move(s), *format};
}

std::shared_ptr<AudioDecoderInterface> NewDefaultAudioDecoder() {
  logger::Debug("DefaultAudioDecoder initialized");
  return std::make_shared<DefaultAudioDecoder>();
}

namespace {

// What both AppendDecoded do, with the buffer from hold(), asked before each piece and kept for
// that piece only: a null one ends the decoding.
template <typename Hold>
Status AppendPieces(stream::Streamer& s, const Hold& hold) {
  auto* mp3 = dynamic_cast<MP3Stream*>(&s);
  int channels = 0;
  {
    const auto buf = hold();
    if (!buf) return {};
    if (!mp3 || mp3->NumChannels() != buf->format().numChannels) return buf->Append(s);
    channels = mp3->NumChannels();
    const int64_t remaining = std::max<int64_t>(0, mp3->Len() - mp3->Position());
    buf->Reserve(buf->Len() + remaining);
  }
  // Not zeroed: only what ReadPCM wrote is appended.
  const std::size_t chunkSize = static_cast<std::size_t>(16384 * channels);
  const auto chunkData = std::make_unique_for_overwrite<int16_t[]>(chunkSize);
  const std::span<int16_t> chunk(chunkData.get(), chunkSize);
  // A few frames of MP3 first: a sound played while it is decoded starts once they are in.
  std::size_t piece = static_cast<std::size_t>(2048 * channels);
  for (;;) {
    const auto buf = hold();
    if (!buf) return {};
    const int64_t n = mp3->ReadPCM(chunk.first(piece));
    piece = chunk.size();
    if (n == 0) break;
    buf->AppendPCM(std::span<const int16_t>(chunk.data(), static_cast<std::size_t>(n * channels)));
  }
  if (auto err = mp3->Err()) return Fail(*err);
  return {};
}

}  // namespace

Status AppendDecoded(stream::Buffer& buf, stream::Streamer& s) {
  return AppendPieces(s, [&] { return &buf; });
}

Status AppendDecoded(const std::weak_ptr<stream::Buffer>& buf, stream::Streamer& s) {
  return AppendPieces(s, [&] { return buf.lock(); });
}

}  // namespace quenlark::audio
