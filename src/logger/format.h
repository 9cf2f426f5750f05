#pragma once

// Record encoding of the structured logger: the key=value text form and the JSON form.
// Everything that takes a Sink works without allocating when the Sink is a fixed buffer, so the
// fault guard's signal handler can format its record with the same code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"

namespace quenlark::logger::format {

// Output that either grows a std::string or fills a fixed buffer (silently cut when full).
class Sink {
 public:
  explicit Sink(std::string& out) : str_(&out) {}
  Sink(char* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) {}

  void Put(char c);
  void Put(std::string_view s);
  std::size_t size() const { return str_ ? str_->size() : len_; }
  // Fixed buffers only.
  std::string_view view() const { return std::string_view(buf_, len_); }
  bool truncated() const { return truncated_; }

 private:
  std::string* str_ = nullptr;
  char* buf_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t len_ = 0;
  bool truncated_ = false;
};

// A wall-clock instant with the local zone's offset from UTC at that instant.
struct Clock {
  int64_t seconds = 0;  // since the Unix epoch
  int32_t nanos = 0;    // 0..999,999,999
  int32_t offsetSeconds = 0;
};

// The current local time (uses localtime_r; not for signal handlers).
Clock Now();
// The current time with a known offset (signal-safe).
Clock NowWithOffset(int32_t offsetSeconds);

const char* LevelName(Level level);

// True when a text must be quoted in a text record: empty, or holding a blank, '=', '"',
// a control character, invalid UTF-8 or a non-printable character.
bool NeedsQuoting(std::string_view s);

void AppendQuoted(Sink& out, std::string_view s);      // "..." with backslash escapes
void AppendTextString(Sink& out, std::string_view s);  // bare, or quoted when needed
void AppendJsonString(Sink& out, std::string_view s);  // "..." JSON-escaped
void AppendInt(Sink& out, int64_t v);
void AppendUint(Sink& out, uint64_t v);
void AppendDuration(Sink& out, int64_t nanos);  // 1.5s, 250ms, 1m30s, 0s, 1.5µs
void AppendFloatText(Sink& out, double v);      // shortest form, exponent from 1e+06 / below 1e-04
void AppendFloatJson(Sink& out, double v);      // shortest form, exponent from 1e21 / below 1e-6
void AppendTimeMillis(Sink& out, const Clock& t);  // 2026-03-09T14:05:07.123+01:00
void AppendTimeNanos(Sink& out, const Clock& t);   // 2026-03-09T14:05:07.1234+01:00 (zeros trimmed)

// A record is a start, attributes in order, and an end (the end writes the line feed).
void AppendRecordStart(Sink& out, bool json, const Clock& t, Level level, std::string_view msg);
void AppendStringAttr(Sink& out, bool json, std::string_view key, std::string_view value);
void AppendAttr(Sink& out, bool json, const Attr& attr);
void AppendRecordEnd(Sink& out, bool json);

std::string FormatRecord(bool json, const Clock& t, Level level, std::string_view msg,
                         const std::vector<Attr>& attrs);

// One value as it appears in a text record (quoted when needed) and in a JSON record.
std::string TextValue(const Value& v);
std::string JsonValue(const Value& v);
// The plain text form, never quoted (used for list items).
std::string DefaultText(const Value& v);

}  // namespace quenlark::logger::format
