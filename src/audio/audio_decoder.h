#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio/file_system.h"
#include "audio/stream/buffer.h"
#include "audio/stream/streamer.h"
#include "core/error.h"

namespace quenlark::audio {

// What DecodeMP3 hands back: a stream that reads the file as it is pulled, and its format.
struct DecodedSound {
  stream::StreamSeekCloserPtr streamer;
  stream::Format format;
};

class AudioDecoderInterface {
 public:
  virtual ~AudioDecoderInterface() = default;
  // Decodes an open MP3 file. The stream takes the file over: closing the stream closes the
  // file. On an error no stream is returned and the file stays open for the caller to close.
  virtual Result<DecodedSound> DecodeMP3(FilePtr file) = 0;
};

class DefaultAudioDecoder : public AudioDecoderInterface {
 public:
  Result<DecodedSound> DecodeMP3(FilePtr file) override;
};

std::shared_ptr<AudioDecoderInterface> NewDefaultAudioDecoder();

// The stream DefaultAudioDecoder returns. Len() is the gapless length in frames, counted from
// the frames in the file (by decoding them when the stream is joined or damaged, in files up
// to 8 MiB), never taken from a header; should decoding still end elsewhere, Len() becomes
// what it yielded.
// Len() and Position() are atomic, so both may be read from any thread while the mixing thread
// pulls. Stream, Seek, ReadPCM and Close exclude each other.
class MP3Stream : public stream::StreamSeekCloser {
 public:
  ~MP3Stream() override = default;
  // Channels as decoded (1 or 2); Stream duplicates a mono channel to both sides.
  virtual int NumChannels() const = 0;
  // The fast path for filling a Buffer: reads up to out.size() / NumChannels() frames of
  // interleaved 16-bit samples as decoded, returns the frames read; 0 at the end or on an
  // error (Err() tells which).
  virtual int64_t ReadPCM(std::span<int16_t> out) = 0;
};

// Appends what is left of s to buf: through ReadPCM when s is an MP3Stream with buf's channel
// layout, else through Buffer::Append. Returns the error the stream ended with, if any.
Status AppendDecoded(stream::Buffer& buf, stream::Streamer& s);
// As above, into a buffer held weakly and taken only while a piece is decoded into it: stops
// early, without an error, once nobody holds it any more (looked at between pieces of a few
// thousand frames of an MP3 stream; another streamer is read whole).
Status AppendDecoded(const std::weak_ptr<stream::Buffer>& buf, stream::Streamer& s);

}  // namespace quenlark::audio
