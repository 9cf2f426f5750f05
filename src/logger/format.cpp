/*
 * Turns log records, single values and timestamps into key=value text or JSON, appending through a
 * Sink that is either a growing string or a fixed buffer. A record needs AppendRecordStart, then
 * its attributes, then AppendRecordEnd; FormatRecord runs that sequence into a string. Attribute
 * values are dispatched on their kind to text or JSON writers, which share the integer and digit
 * helpers. The Append functions keep no state outside the Sink, so nothing checks that the calls
 * come in order.
 */
#include "logger/format.h"

#include <time.h>

#include <cmath>
#include <cstring>

#include "core/hex.h"
#include "core/number_text.h"
#include "core/utf8.h"

namespace quenlark::logger::format {

namespace {

bool InRange(char32_t r, char32_t lo, char32_t hi) { return r >= lo && r <= hi; }

// Printable outside ASCII: everything but controls, separators other than the ASCII blank,
// format characters, private use and non-characters. Unassigned code points count as
// printable (no full Unicode table here).
bool IsPrintNonAscii(char32_t r) {
  if (r < 0xA0) return false;  // C1 controls
  if (r == 0xA0 || r == 0xAD || r == 0x1680 || r == 0x180E) return false;
  if (InRange(r, 0x2000, 0x200F) || InRange(r, 0x2028, 0x202F) || InRange(r, 0x205F, 0x206F)) return false;
  if (r == 0x3000 || r == 0xFEFF || InRange(r, 0xFFF9, 0xFFFB)) return false;
  if (InRange(r, 0x0600, 0x0605) || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x08E2) return false;
  if (r == 0x110BD || r == 0x110CD || InRange(r, 0x13430, 0x1343F) || InRange(r, 0x1BCA0, 0x1BCA3)) return false;
  if (InRange(r, 0x1D173, 0x1D17A) || r == 0xE0001 || InRange(r, 0xE0020, 0xE007F)) return false;
  if (InRange(r, 0xE000, 0xF8FF) || r >= 0xF0000) return false;  // private use
  // The mask ignores the plane and the lowest bit, so it catches the last two code points of a
  // plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if (InRange(r, 0xFDD0, 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// Printable ASCII for the JSON encoder and the quoting decision: ' ' to '~' and DEL, but not
// '"' or '\'.
bool JsonSafe(unsigned char c) { return (c >= 0x20 && c != '"' && c != '\\' && c <= 0x7F); }

// The second call passes the whole byte, so this relies on HexDigit looking at the low four bits
// only.
void PutHexByte(Sink& out, unsigned char c) {
  out.Put(HexDigit(c >> 4));
  out.Put(HexDigit(c));
}

// Writes one decoded character for a quoted text value; bytes is its original UTF-8, copied
// unchanged when printable. Quote and backslash are tested first because they would otherwise pass
// as printable.
void PutEscapedRune(Sink& out, char32_t r, std::string_view bytes) {
  if (r == '"' || r == '\\') {
    out.Put('\\');
    out.Put(static_cast<char>(r));
    return;
  }
  if (r < 0x80 ? (r >= 0x20 && r < 0x7F) : IsPrintNonAscii(r)) {
    out.Put(bytes);
    return;
  }
  switch (r) {
    case '\a': out.Put("\\a"); return;
    case '\b': out.Put("\\b"); return;
    case '\f': out.Put("\\f"); return;
    case '\n': out.Put("\\n"); return;
    case '\r': out.Put("\\r"); return;
    case '\t': out.Put("\\t"); return;
    case '\v': out.Put("\\v"); return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out.Put("\\x");
    PutHexByte(out, static_cast<unsigned char>(r));
  } else if (r < 0x10000) {
    out.Put("\\u");
    for (int s = 12; s >= 0; s -= 4) out.Put(HexDigit(r >> s));
  } else {
    out.Put("\\U");
    for (int s = 28; s >= 0; s -= 4) out.Put(HexDigit(r >> s));
  }
}

// Twenty characters hold the largest 64-bit value, 18446744073709551615, so minWidth must not
// exceed 20 either.
void PutDigits(Sink& out, uint64_t v, int minWidth = 1) {
  char buf[20];
  out.Put(std::string_view(buf, static_cast<std::size_t>(PutDecimal(buf, v, minWidth) - buf)));
}

// Converts days since 1970-01-01 to a Gregorian date. Years are counted from 1 March, which puts
// the leap day last, and grouped in 400-year eras of 146097 days. Day 0 becomes 719468: era 4,
// year 369 of the era, day 306 of that year, which gives 1 January 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down: -1 gives era
  // -1, not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the previous March-based year.
  if (m <= 2) ++y;
}

// "2026-03-09T14:05:07" in the clock's local time.
void PutDateTime(Sink& out, const Clock& t) {
  int64_t local = t.seconds + t.offsetSeconds;
  int64_t days = local / 86400;
  int64_t rem = local % 86400;
  // Before the epoch the remainder is negative. A local time of -1 becomes day -1 and second
  // 86399, which prints as 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  if (y < 0) {
    out.Put('-');
    y = -y;
  }
  PutDigits(out, static_cast<uint64_t>(y), 4);
  out.Put('-');
  PutDigits(out, m, 2);
  out.Put('-');
  PutDigits(out, d, 2);
  out.Put('T');
  PutDigits(out, static_cast<uint64_t>(rem / 3600), 2);
  out.Put(':');
  PutDigits(out, static_cast<uint64_t>(rem % 3600 / 60), 2);
  out.Put(':');
  PutDigits(out, static_cast<uint64_t>(rem % 60), 2);
}

// Splits the magnitude so that the minutes carry no sign: -12600 gives -03:30. Seconds of the
// offset are dropped, and zero prints as +00:00.
void PutOffset(Sink& out, int32_t offset) {
  out.Put(offset < 0 ? '-' : '+');
  int32_t a = offset < 0 ? -offset : offset;
  PutDigits(out, static_cast<uint64_t>(a / 3600), 2);
  out.Put(':');
  PutDigits(out, static_cast<uint64_t>(a % 3600 / 60), 2);
}

// Returns true when it has written the value; the caller must then stop, as the digit code that
// follows is for finite numbers.
bool PutNonFinite(Sink& out, double v, bool json) {
  const char* text = nullptr;
  if (std::isnan(v)) text = "NaN";
  else if (std::isinf(v)) text = v > 0 ? "+Inf" : "-Inf";
  if (!text) return false;
  // JSON has no such numbers: a string keeps the line valid.
  if (json) out.Put('"');
  out.Put(text);
  if (json) out.Put('"');
  return true;
}

}  // namespace

void Sink::Put(char c) {
  if (str_) {
    str_->push_back(c);
  } else if (len_ < cap_) {
    buf_[len_++] = c;
  } else {
    truncated_ = true;
  }
}

// When the fixed buffer is too small, the part that fits is kept, which can split a multi-byte
// character. Comparing with the remaining room is sound because len_ never exceeds cap_.
void Sink::Put(std::string_view s) {
  if (str_) {
    str_->append(s);
    return;
  }
  std::size_t n = s.size();
  if (n > cap_ - len_) {
    n = cap_ - len_;
    truncated_ = true;
  }
  std::memcpy(buf_ + len_, s.data(), n);
  len_ += n;
}

// The offset is looked up for this very instant, so it follows daylight saving changes.
Clock Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return Clock{ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), static_cast<int32_t>(local.tm_gmtoff)};
}

Clock NowWithOffset(int32_t offsetSeconds) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Clock{ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), offsetSeconds};
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

bool NeedsQuoting(std::string_view s) {
  // Quoting keeps an empty value visible as "" after the equals sign.
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // A lone backslash stays bare; anything JSON would escape, a blank or '=' does not.
      if (c != '\\' && (c == ' ' || c == '=' || !JsonSafe(c))) return true;
      ++i;
      continue;
    }
    utf8::Rune r = utf8::Decode(s.substr(i));
    if (!r.valid || !IsPrintNonAscii(r.value)) return true;
    i += static_cast<std::size_t>(r.width);
  }
  return false;
}

void AppendQuoted(Sink& out, std::string_view s) {
  out.Put('"');
  for (std::size_t i = 0; i < s.size();) {
    utf8::Rune r = utf8::Decode(s.substr(i));
    // Only one byte is consumed on a decoding error, so decoding resumes at the very next byte and
    // no input is lost.
    if (!r.valid) {
      out.Put("\\x");
      PutHexByte(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    PutEscapedRune(out, r.value, s.substr(i, static_cast<std::size_t>(r.width)));
    i += static_cast<std::size_t>(r.width);
  }
  out.Put('"');
}

void AppendTextString(Sink& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    AppendQuoted(out, s);
  } else {
    out.Put(s);
  }
}

// Copies unescaped text in runs: start marks the first byte not yet written. Each escape must
// flush up to i and then move start past the input it replaced, or text would be lost or doubled.
// For a"b the content goes out as a, then \", then b.
void AppendJsonString(Sink& out, std::string_view s) {
  out.Put('"');
  std::size_t start = 0;
  auto flush = [&](std::size_t i) {
    if (start < i) out.Put(s.substr(start, i - start));
  };
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (JsonSafe(c)) {
        ++i;
        continue;
      }
      flush(i);
      out.Put('\\');
      switch (c) {
        case '\\':
        case '"': out.Put(static_cast<char>(c)); break;
        case '\n': out.Put('n'); break;
        case '\r': out.Put('r'); break;
        case '\t': out.Put('t'); break;
        default:
          out.Put("u00");
          PutHexByte(out, c);
      }
      start = ++i;
      continue;
    }
    utf8::Rune r = utf8::Decode(s.substr(i));
    if (!r.valid) {
      flush(i);
      // Each undecodable byte becomes one escaped replacement character, which keeps the output
      // valid UTF-8.
      out.Put("\\ufffd");
      start = ++i;
      continue;
    }
    // These two separators are legal in JSON but were line ends in older JavaScript. They differ
    // only in the last hex digit, 8 or 9.
    if (r.value == 0x2028 || r.value == 0x2029) {
      flush(i);
      out.Put("\\u202");
      out.Put(HexDigit(r.value));
      i += static_cast<std::size_t>(r.width);
      start = i;
      continue;
    }
    i += static_cast<std::size_t>(r.width);
  }
  flush(s.size());
  out.Put('"');
}

void AppendInt(Sink& out, int64_t v) {
  if (v < 0) {
    out.Put('-');
    // Negating as unsigned is defined even for the smallest int64_t, whose magnitude
    // 9223372036854775808 does not fit the signed type.
    PutDigits(out, 0 - static_cast<uint64_t>(v));
  } else {
    PutDigits(out, static_cast<uint64_t>(v));
  }
}

void AppendUint(Sink& out, uint64_t v) { PutDigits(out, v); }

// Fills buf from the end, with w the index of the first used character, so units and low digits
// are written first. For 1500 ns the unit goes in, then .5, then 1, giving 1.5µs. The longest
// result, with sign, hours and nine decimals, fits well within 40 characters.
void AppendDuration(Sink& out, int64_t nanos) {
  char buf[40];
  int w = sizeof buf;
  bool neg = nanos < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);

  // Writes the fraction of v / 10^prec without trailing zeros (and without the point when
  // the fraction is zero); returns v / 10^prec.
  auto frac = [&](uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      auto digit = static_cast<char>(v % 10);
      // Going from the right, print turns on at the first nonzero digit and stays on, so zeros
      // inside the fraction survive.
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto integer = [&](uint64_t v) {
    // Runs at least once, so a zero part is still written: 60 seconds gives 1m0s.
    do {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
  };

  constexpr uint64_t kSecond = 1000000000;
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      out.Put(std::string_view(buf + w, sizeof buf - static_cast<std::size_t>(w)));
      return;
    }
    if (u < 1000) {
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      // The two UTF-8 bytes go in reversed because the buffer fills backwards.
      buf[--w] = '\xB5';  // U+00B5 micro sign
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = frac(u, prec);
    integer(u);
  } else {
    buf[--w] = 's';
    u = frac(u, 9);
    integer(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  out.Put(std::string_view(buf + w, sizeof buf - static_cast<std::size_t>(w)));
}

void AppendFloatText(Sink& out, double v) {
  if (PutNonFinite(out, v, false)) return;
  const ShortestDigits g = ShortestDigitsOf(v);
  // The decimal exponent of the leading digit: 999999 has 5 and stays plain, 1000000 has 6 and
  // takes the exponent form.
  const int exp = g.dp - 1;
  char buf[kFloatTextRoom];
  const char* end = exp < -4 || exp >= 6 ? PutExponentForm(buf, g, 2) : PutPlainForm(buf, g);
  out.Put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void AppendFloatJson(Sink& out, double v) {
  if (PutNonFinite(out, v, true)) return;
  char buf[kFloatTextRoom];
  out.Put(std::string_view(buf, static_cast<std::size_t>(PutJsonNumber(buf, v) - buf)));
}

void AppendTimeMillis(Sink& out, const Clock& t) {
  PutDateTime(out, t);
  out.Put('.');
  // Cuts rather than rounds, so 999,999,999 ns prints .999 and cannot carry into the next second.
  PutDigits(out, static_cast<uint64_t>(t.nanos / 1000000), 3);
  PutOffset(out, t.offsetSeconds);
}

void AppendTimeNanos(Sink& out, const Clock& t) {
  PutDateTime(out, t);
  if (t.nanos != 0) {
    char digits[9];
    // The fixed width keeps leading zeros: 5,000,000 ns becomes 005000000 and is trimmed to .005.
    PutDecimal(digits, static_cast<uint64_t>(t.nanos) % 1000000000u, 9);  // nine digits, never more
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    out.Put('.');
    out.Put(std::string_view(digits, static_cast<std::size_t>(len)));
  }
  PutOffset(out, t.offsetSeconds);
}

// Time and level go out without escaping because their characters need none; the message does need
// it. The JSON brace stays open until AppendRecordEnd.
void AppendRecordStart(Sink& out, bool json, const Clock& t, Level level, std::string_view msg) {
  if (json) {
    out.Put("{\"time\":\"");
    AppendTimeNanos(out, t);
    out.Put("\",\"level\":\"");
    out.Put(LevelName(level));
    out.Put("\",\"msg\":");
    AppendJsonString(out, msg);
  } else {
    out.Put("time=");
    AppendTimeMillis(out, t);
    out.Put(" level=");
    out.Put(LevelName(level));
    out.Put(" msg=");
    AppendTextString(out, msg);
  }
}

// The separator can come first unconditionally because the record start has already written
// fields. Taking views lets the signal handler add text without building an Attr.
void AppendStringAttr(Sink& out, bool json, std::string_view key, std::string_view value) {
  if (json) {
    out.Put(',');
    AppendJsonString(out, key);
    out.Put(':');
    AppendJsonString(out, value);
  } else {
    out.Put(' ');
    AppendTextString(out, key);
    out.Put('=');
    AppendTextString(out, value);
  }
}

namespace {

void PutTextValue(Sink& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::String:
    case Value::Kind::Error:
    case Value::Kind::Other: AppendTextString(out, v.text); break;
    case Value::Kind::Int: AppendInt(out, v.i); break;
    case Value::Kind::Uint: AppendUint(out, v.u); break;
    case Value::Kind::Float: AppendFloatText(out, v.f); break;
    case Value::Kind::Bool: out.Put(v.b ? "true" : "false"); break;
    case Value::Kind::Duration: AppendDuration(out, v.i); break;
  }
}

// Differs from the text form in that durations are plain nanosecond counts, so 1.5s is 1500000000.
void PutJsonValue(Sink& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::String:
    case Value::Kind::Error: AppendJsonString(out, v.text); break;
    case Value::Kind::Other:
      if (v.json.empty()) {
        AppendJsonString(out, v.text);
      } else {
        // Written verbatim, so json must already hold one valid JSON value.
        out.Put(v.json);
      }
      break;
    case Value::Kind::Int:
    case Value::Kind::Duration: AppendInt(out, v.i); break;
    case Value::Kind::Uint: AppendUint(out, v.u); break;
    case Value::Kind::Float: AppendFloatJson(out, v.f); break;
    case Value::Kind::Bool: out.Put(v.b ? "true" : "false"); break;
  }
}

}  // namespace

void AppendAttr(Sink& out, bool json, const Attr& attr) {
  if (json) {
    out.Put(',');
    AppendJsonString(out, attr.key);
    out.Put(':');
    PutJsonValue(out, attr.value);
  } else {
    out.Put(' ');
    AppendTextString(out, attr.key);
    out.Put('=');
    PutTextValue(out, attr.value);
  }
}

void AppendRecordEnd(Sink& out, bool json) { out.Put(json ? "}\n" : "\n"); }

std::string FormatRecord(bool json, const Clock& t, Level level, std::string_view msg,
                         const std::vector<Attr>& attrs) {
  std::string line;
  // A size estimate to limit reallocation, 224 bytes for two attributes; longer lines still grow.
  line.reserve(128 + 48 * attrs.size());
  Sink out(line);
  AppendRecordStart(out, json, t, level, msg);
  for (const Attr& a : attrs) AppendAttr(out, json, a);
  AppendRecordEnd(out, json);
  return line;
}

std::string TextValue(const Value& v) {
  std::string s;
  Sink out(s);
  PutTextValue(out, v);
  return s;
}

std::string JsonValue(const Value& v) {
  std::string s;
  Sink out(s);
  PutJsonValue(out, v);
  return s;
}

// Text kinds bypass AppendTextString, which would quote a value such as one holding a blank; the
// other kinds have no quoting step.
std::string DefaultText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::String:
    case Value::Kind::Error:
    case Value::Kind::Other: return v.text;
    default: return TextValue(v);
  }
}

}  // namespace quenlark::logger::format
