// Seeded randomized checks of the configuration reader and writer: the reader's grammar against
// nlohmann-json, config-shaped texts against the records they must give, and write-then-read
// round trips of random records.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"

namespace quenlark::config {
namespace {

using Rng = std::mt19937;

// Draws from 0 to n - 1, so n must be at least 1. Each draw advances the shared engine, so adding
// or removing one anywhere shifts every later case of that test. The distribution's algorithm is
// left to the standard library, so a seed may give other cases on another one.
int Pick(Rng& r, int n) { return std::uniform_int_distribution<int>(0, n - 1)(r); }
// With percent 30 the draws 0 to 29 succeed; 0 never does and 100 always does.
bool Chance(Rng& r, int percent) { return Pick(r, 100) < percent; }
int64_t AnyInt64(Rng& r) {
  return static_cast<int64_t>((static_cast<uint64_t>(r()) << 32) | r());
}

// ---------------------------------------------------------------------------------------------
// UTF-8

// Length of the valid UTF-8 sequence at s[i], or 0 (overlong forms, surrogates, beyond U+10FFFF
// and cut-short sequences are invalid).
std::size_t RuneLen(std::string_view s, std::size_t i) {
  // Reading past the end gives 0, which is never a continuation byte, so sequences cut short fail
  // the checks below without a separate length test.
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return b(k) >= lo && b(k) <= hi;
  };
  unsigned c = b(i);
  if (c < 0x80) return 1;
  // Covers stray continuation bytes (80 to BF) and the leads C0 and C1, which could only begin
  // overlong forms.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(i + 1) ? 2 : 0;
  if (c < 0xF0) {
    // After E0 the second byte starts at A0, which shuts out overlong forms; after ED it ends at
    // 9F, which shuts out surrogates. ED A0 80, for example, would be U+D800 and gives 0.
    return cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(i + 2) ? 3 : 0;
  }
  if (c < 0xF5) {
    // The same narrowing for four bytes: F0 needs at least 90 against overlong forms, and F4
    // allows at most 8F, which ends the range at U+10FFFF.
    return cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) && cont(i + 3)
               ? 4
               : 0;
  }
  return 0;
}

bool IsValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = RuneLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// What the writer makes of arbitrary bytes: each byte that starts no valid sequence becomes U+FFFD.
std::string ReplaceInvalidUTF8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = RuneLen(s, i);
    // Moves on by one byte, not by the length the lead promised. A final E2 82 therefore becomes
    // two replacement characters, since 82 is then judged by itself and fails as well.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Does not check for surrogates or for values above U+10FFFF, so callers must keep them out.
// U+20AC, for example, takes the three-byte branch and gives E2 82 AC.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A non-ASCII code point that is not a surrogate, from each UTF-8 length alike.
uint32_t NonASCIICodePoint(Rng& r) {
  switch (Pick(r, 3)) {
    case 0: return 0x80 + static_cast<uint32_t>(Pick(r, 0x780));
    case 1: {
      // Draws from a range shortened by the 0x800 surrogates, then shifts the upper part past
      // them: 0xD7FF stays, 0xD800 becomes 0xE000 and 0xF7FF becomes 0xFFFF.
      uint32_t cp = 0x800 + static_cast<uint32_t>(Pick(r, 0xF800 - 0x800));
      return cp >= 0xD800 ? cp + 0x800 : cp;  // over the surrogates
    }
    default: return 0x10000 + static_cast<uint32_t>(Pick(r, 0x100000));
  }
}

// The text as a C++ string literal, so that a failing case can be pasted back into a test.
std::string Escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  bool afterHex = false;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool hexDigit = std::isxdigit(c) != 0;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      // A \x escape in C++ swallows every hex digit that follows. Closing and reopening the
      // literal ends it, so byte 01 followed by the letter A is printed as \x01""A.
      if (afterHex && hexDigit) out += "\"\"";
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      afterHex = true;
      // Skips the reset below, so the flag is still set when the next character is looked at.
      continue;
    }
    afterHex = false;
  }
  return out + "\"";
}

// ---------------------------------------------------------------------------------------------
// Outcomes

enum class Outcome { Decoded, TypeError, SyntaxError, Unrecognized };

// Go's scanner texts.
bool IsSyntaxMessage(std::string_view m) {
  return m.starts_with("invalid character ") || m == "unexpected end of JSON input";
}

// The kind is read from the wording alone, so a change to the reader's messages has to be matched
// here and in IsSyntaxMessage.
Outcome Classify(const Result<Config>& got) {
  if (got) return Outcome::Decoded;
  std::string_view m = got.error().message();
  if (m.starts_with("json: cannot unmarshal ")) return Outcome::TypeError;
  return IsSyntaxMessage(m) ? Outcome::SyntaxError : Outcome::Unrecognized;
}

// A decoded record is shown by encoding it again. That can fail too, in which case the encoder's
// error is printed in its place.
std::string Describe(const Result<Config>& got) {
  if (!got) return "error: " + got.error().message();
  auto text = EncodeConfigJSON(*got);
  return "decoded:\n" + (text ? *text : "(unencodable) " + text.error().message());
}

// Reads four hex digits in either letter case, so "00e9" gives 233. Returns -1 when fewer than
// four characters remain or one is not a hex digit; -1 lies outside both surrogate ranges, so
// OracleFor treats a broken escape like an ordinary one.
int HexAt(std::string_view t, std::size_t i) {
  if (i + 4 > t.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = t[k];
    int h = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Accepts more than the number grammar does. It only bounds the piece handed to strtod, which
// stops by itself at the first character that does not fit.
bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Callers skip texts marked Differs, while Refuse still demands a syntax error from the reader.
enum class Oracle {
  Nlohmann,  // nlohmann::json::accept tells whether the text is JSON
  Refuse,    // a NUL byte outside strings: nlohmann-json takes it for the end of the input
  Differs,   // the two readers differ on purpose
};

// The deliberate differences: a byte-order mark, bytes that are not UTF-8 and escapes of unpaired
// surrogates (all read as U+FFFD here, refused by nlohmann-json), and numbers beyond double range
// (refused by nlohmann-json only). Strings are tracked as the reader sees them up to its first
// syntax error, which is all that matters.
Oracle OracleFor(std::string_view t) {
  // The byte-order mark needs a check of its own because its three bytes are valid UTF-8.
  if (t.starts_with("\xEF\xBB\xBF") || !IsValidUTF8(t)) return Oracle::Differs;
  bool inString = false;
  bool nul = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
      } else if (c == '\0') {
        // Only noted, not returned at once, because a difference found later in the text takes
        // precedence over Refuse.
        nul = true;
      } else if ((c == '-' || (c >= '0' && c <= '9')) && (i == 0 || !(t[i - 1] >= '0' && t[i - 1] <= '9'))) {
        // A number starts at a minus sign or at a digit with no digit before it. In 1e400 the
        // whole token is tried first and found infinite. The exponent digits of a finite number
        // are tried again as a number of their own, which does no harm.
        std::size_t end = i + 1;
        while (end < t.size() && IsNumberChar(t[end])) ++end;
        // The view is not NUL-terminated, so strtod needs a copy. Only overflow counts here:
        // 1e-400 becomes 0 and stays comparable.
        if (std::isinf(std::strtod(std::string(t.substr(i, end - i)).c_str(), nullptr))) return Oracle::Differs;
      }
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\' && i + 1 < t.size()) {
      if (t[i + 1] == 'u') {
        int v = HexAt(t, i + 2);
        if (v >= 0xD800 && v <= 0xDBFF) {
          // A value in the high surrogate range means that four digits were found, so i + 6 is at
          // most the text's length and substr cannot throw. The second escape's digits start at i
          // + 8, after its own backslash and u.
          int low = t.substr(i + 6, 2) == "\\u" ? HexAt(t, i + 8) : -1;
          if (low < 0xDC00 || low > 0xDFFF) return Oracle::Differs;
          i += 11;
          continue;
        }
        // A low surrogate met here has no high one before it, because proper pairs were skipped as
        // a whole above.
        if (v >= 0xDC00 && v <= 0xDFFF) return Oracle::Differs;
      }
      ++i;  // the escaped character is never a closing quote
    }
  }
  return nul ? Oracle::Refuse : Oracle::Nlohmann;
}

// ---------------------------------------------------------------------------------------------
// Generators

void AppendUEscape(Rng& r, std::string& out, uint32_t unit) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    const char* digits = Chance(r, 50) ? kLower : kUpper;
    out += digits[(unit >> shift) & 0xF];
  }
}

// Adds nothing in 60 percent of calls, otherwise one to three characters out of the four that JSON
// allows as whitespace.
void Ws(Rng& r, std::string& out) {
  static constexpr char kWs[] = " \t\n\r";
  if (Chance(r, 60)) return;
  for (int n = 1 + Pick(r, 3); n > 0; --n) out += kWs[Pick(r, 4)];
}

// Appends a string literal with random content; returns the value it stands for.
std::string StringLiteral(Rng& r, std::string& out) {
  // This table and the next run in parallel: the letter at index k stands for the character at
  // index k. Both must keep the same order and length.
  static constexpr char kEscapes[] = "\"\\/bfnrt";
  static constexpr char kValues[] = "\"\\/\b\f\n\r\t";
  std::string value;
  out += '"';
  for (int n = Pick(r, 9); n > 0; --n) {
    switch (Pick(r, 9)) {
      case 0:
      case 1:
      case 2: {
        char c = static_cast<char>(' ' + Pick(r, 95));
        // A raw quote would end the literal and a raw backslash would start an escape, so the
        // value would no longer match the text.
        if (c == '"' || c == '\\') c = 'q';
        out += c;
        value += c;
        break;
      }
      case 3: {
        int k = Pick(r, 8);
        out += '\\';
        out += kEscapes[k];
        value += kValues[k];
        break;
      }
      case 4: {  // \uXXXX of a control character, an ASCII one, or any BMP one
        uint32_t cp = Chance(r, 50) ? static_cast<uint32_t>(Pick(r, 0x80)) : NonASCIICodePoint(r);
        if (cp >= 0x10000) cp &= 0xFFF;
        AppendUEscape(r, out, cp);
        AppendUTF8(value, cp);
        break;
      }
      case 5: {  // a surrogate pair
        uint32_t cp = 0x10000 + static_cast<uint32_t>(Pick(r, 0x100000));
        // The 20 bits left after subtracting 0x10000 are split in halves. For U+1F600 that is
        // 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        AppendUEscape(r, out, 0xD800 + ((cp - 0x10000) >> 10));
        AppendUEscape(r, out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        AppendUTF8(value, cp);
        break;
      }
      case 6: {
        std::string raw;
        AppendUTF8(raw, NonASCIICodePoint(r));
        out += raw;
        value += raw;
        break;
      }
      case 7:
        // JSON forbids raw control characters only below 0x20, so 0x7F may stand unescaped. The
        // printable draw above ends at 0x7E and never yields it.
        out += '\x7F';
        value += '\x7F';
        break;
      default: {  // the line and paragraph separators, raw or escaped
        uint32_t cp = Chance(r, 50) ? 0x2028 : 0x2029;
        if (Chance(r, 50)) AppendUTF8(out, cp);
        else AppendUEscape(r, out, cp);
        AppendUTF8(value, cp);
      }
    }
  }
  out += '"';
  return value;
}

// Edges of double and int64 range, and forms that are easy to misread.
constexpr const char* kNumberEdges[] = {
    "0", "-0", "1e308", "-1.7976931348623157e308", "5e-324", "2e-324", "3e-324", "1e-320", "1e-400",
    "-1e-400", "-2.2250738585072014E-308", "18446744073709551615", "18446744073709551616",
    "9223372036854775807", "-9223372036854775808", "-9223372036854775809", "0.1e+1", "1E-0", "0e0",
    "123456789012345678901234567890.5e-10"};

// A number in any grammar form, its magnitude within double range.
std::string NumberLiteral(Rng& r, int edgePercent = 10) {
  // The table holds the hard cases that random digits would rarely hit; edgePercent sets how often
  // it is used.
  if (Chance(r, edgePercent)) return kNumberEdges[Pick(r, std::size(kNumberEdges))];
  std::string s;
  if (Chance(r, 40)) s += '-';
  // A leading zero must stand alone before the point or exponent, because JSON does not allow
  // forms like 012.
  if (Chance(r, 30)) {
    s += '0';
  } else {
    s += static_cast<char>('1' + Pick(r, 9));
    for (int n = Pick(r, 19); n > 0; --n) s += static_cast<char>('0' + Pick(r, 10));
  }
  if (Chance(r, 40)) {
    s += '.';
    for (int n = 1 + Pick(r, 10); n > 0; --n) s += static_cast<char>('0' + Pick(r, 10));
  }
  if (Chance(r, 30)) {
    s += Chance(r, 50) ? 'e' : 'E';
    static constexpr const char* kSigns[] = {"", "+", "-"};
    s += kSigns[Pick(r, 3)];
    // At most 19 integer digits and a two-digit exponent keep the magnitude below 1e118, so these
    // forms cannot overflow a double.
    for (int n = 1 + Pick(r, 2); n > 0; --n) s += static_cast<char>('0' + Pick(r, 10));
  }
  return s;
}

// Null must stay last: WrongValue leaves it out by drawing from the first five kinds only.
enum class JsonKind { Object, Array, String, Number, Bool, Null };

// Declared ahead because GenericOfKind and GenericValue call each other.
void GenericValue(Rng& r, std::string& out, int depth);

void GenericOfKind(Rng& r, std::string& out, JsonKind kind, int depth) {
  switch (kind) {
    case JsonKind::Object:
    case JsonKind::Array: {
      bool object = kind == JsonKind::Object;
      out += object ? '{' : '[';
      // Containers at depth 4 are always empty, which ends the recursion. Starting from depth 0,
      // brackets nest at most five deep.
      int n = depth >= 4 ? 0 : Pick(r, 5);
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        Ws(r, out);
        if (object) {
          StringLiteral(r, out);
          Ws(r, out);
          out += ':';
          Ws(r, out);
        }
        GenericValue(r, out, depth + 1);
        Ws(r, out);
      }
      if (n == 0) Ws(r, out);
      out += object ? '}' : ']';
      break;
    }
    case JsonKind::String: StringLiteral(r, out); break;
    case JsonKind::Number: out += NumberLiteral(r); break;
    case JsonKind::Bool: out += Chance(r, 50) ? "true" : "false"; break;
    case JsonKind::Null: out += "null"; break;
  }
}

void GenericValue(Rng& r, std::string& out, int depth) {
  GenericOfKind(r, out, static_cast<JsonKind>(Pick(r, 6)), depth);
}

// A value of any JSON kind but `right` (nor null).
void WrongValue(Rng& r, std::string& out, JsonKind right) {
  JsonKind k;
  // Null is left out because it is accepted for any field and would not cause the type error that
  // callers then expect.
  do k = static_cast<JsonKind>(Pick(r, 5)); while (k == right);
  GenericOfKind(r, out, k, 2);
}

// Root uses the position in this table to choose the field: 0 is Audio, anything else is
// Collections.
constexpr std::string_view kConfigNames[] = {"audio", "collections"};
constexpr std::string_view kAudioNames[] = {"sampleRate"};
// Positions match the case numbers in CollectionValue, whose default branch takes the last name.
// Reordering one without the other makes the expected record wrong.
constexpr std::string_view kCollectionNames[] = {"id", "name", "sounds", "soundwave_color",
                                                 "progress_bar_color", "text_color", "background_color"};
// Tied in the same way to the case numbers in SoundValue, where index 10 falls to the default
// branch.
constexpr std::string_view kSoundNames[] = {"id", "label", "file", "loop", "multi_shoot", "volume",
                                            "position", "background_color", "text_color",
                                            "progress_bar_color", "soundwave_color"};
// Keys that are fields elsewhere, or near misses; used where they name no field.
constexpr std::string_view kOtherNames[] = {"audio", "collections", "sampleRate", "sounds", "volume",
                                            "name", "label", "id", "extra", "sound", "ids", "",
                                            "sample_rate", "collection", "loops", "audio "};

// Folds ASCII letters only, which is enough for the plain names in these tables. Lengths must
// match, so "audio " with its trailing space is not "audio". The casts are needed because tolower
// is undefined for negative values other than EOF.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Config-shaped texts together with the records they must decode to. typeError: some field got
// a value of the wrong JSON type, so the decode must fail with a type error instead.
class ShapedGen {
 public:
  explicit ShapedGen(Rng& r) : r_(r) {}

  std::string text;
  Config want;
  bool typeError = false;

  void Root() {
    Ws(r_, text);
    int roll = Pick(r_, 100);
    // Four percent are a bare null, which leaves the default record, six percent are some other
    // wrong kind, and the rest are objects.
    if (roll < 4) {
      text += "null";
    } else if (roll < 10) {
      WrongValue(r_, text, JsonKind::Object);
      typeError = true;
    } else {
      Object(kConfigNames, [&](int f) {
        if (f == 0) AudioValue(want.Audio);
        else CollectionsValue(want.Collections);
      });
    }
    Ws(r_, text);
  }

 private:
  // A field name in random letter case, with letters sometimes escaped or written as the
  // non-ASCII letters that fold to them.
  void Key(std::string_view name) {
    text += '"';
    for (char c : name) {
      int roll = Pick(r_, 24);
      bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
      // Flipping bit 0x20 switches ASCII case, a (61) to A (41). It is limited to letters because
      // it would turn an underscore into the control character 7F.
      if (letter && roll < 8) c = static_cast<char>(c ^ 0x20);
      char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == 'k' && roll == 8) {
        // U+212A, the Kelvin sign, folds to k, so the reader must still recognise
        // "background_color" when its k is written this way. The branch below does the same for s
        // with U+017F, the long s.
        text += Chance(r_, 50) ? "\xE2\x84\xAA" : "\\u212A";
      } else if (lower == 's' && roll == 8) {
        text += Chance(r_, 50) ? "\xC5\xBF" : "\\u017f";
      } else if (roll == 9) {
        AppendUEscape(r_, text, static_cast<unsigned char>(c));
      } else {
        text += c;
      }
    }
    text += '"';
  }

  template <class Member>
  void Object(std::span<const std::string_view> names, Member member) {
    text += '{';
    // Up to five members, drawn independently, so the same field can occur more than once in one
    // object.
    int n = Pick(r_, 6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      Ws(r_, text);
      int field = Chance(r_, 80) ? Pick(r_, static_cast<int>(names.size())) : -1;
      std::string_view other;
      if (field < 0) {
        // Draws again until the name matches no field of this object in any letter case. Otherwise
        // the reader would fill a field that `want` knows nothing about. Names such as "extra"
        // match no table, so the loop ends.
        do other = kOtherNames[Pick(r_, std::size(kOtherNames))];
        while (std::any_of(names.begin(), names.end(), [&](std::string_view f) { return SameLetters(f, other); }));
      }
      Key(field >= 0 ? names[static_cast<std::size_t>(field)] : other);
      Ws(r_, text);
      text += ':';
      Ws(r_, text);
      // Members that name no field get an arbitrary value, and `want` stays untouched because the
      // reader must ignore them.
      if (field >= 0) member(field);
      else GenericValue(r_, text, 1);
      Ws(r_, text);
    }
    if (n == 0) Ws(r_, text);
    text += '}';
  }

  // Returns the number of elements written, which the callers need to trim a list left longer by
  // an earlier member.
  template <class Element>
  int Array(Element element) {
    text += '[';
    int n = Pick(r_, 4);
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      Ws(r_, text);
      element(static_cast<std::size_t>(i));
      Ws(r_, text);
    }
    if (n == 0) Ws(r_, text);
    text += ']';
    return n;
  }

  // Null leaves the field as it is; anything else of the wrong kind is a type error. True when
  // the caller is to write a value of the right kind.
  bool RightKind(JsonKind kind) {
    int roll = Pick(r_, 100);
    if (roll < 10) {
      text += "null";
      return false;
    }
    if (roll < 14) {
      WrongValue(r_, text, kind);
      typeError = true;
      return false;
    }
    return true;
  }

  void StringValue(std::string& dst) {
    // On null or a wrong kind dst keeps its earlier value, which matters when the field was
    // already set by a repeated member.
    if (RightKind(JsonKind::String)) dst = StringLiteral(r_, text);
  }
  void BoolValue(bool& dst) {
    if (!RightKind(JsonKind::Bool)) return;
    dst = Chance(r_, 50);
    text += dst ? "true" : "false";
  }
  void IntValue(int64_t& dst) {
    if (!RightKind(JsonKind::Number)) return;
    // The first four have a fraction or exponent, which an integer field refuses even when the
    // value is whole, as in 1.0. The last three lie outside the int64 range, the first of them by
    // just one.
    static constexpr const char* kNotInt64[] = {"1.0", "1e3", "-0.5", "2E+0", "9223372036854775808",
                                                "-9223372036854775809", "18446744073709551616"};
    if (Chance(r_, 4)) {
      text += kNotInt64[Pick(r_, std::size(kNotInt64))];
      typeError = true;
      return;
    }
    if (Chance(r_, 5)) {
      // A valid way to write integer zero that std::to_string below would never produce.
      text += "-0";
      dst = 0;
      return;
    }
    // Half the values span the whole int64 range, the others run from -1000 to 198999.
    dst = Chance(r_, 50) ? AnyInt64(r_) : Pick(r_, 200000) - 1000;
    text += std::to_string(dst);
  }
  void FloatValue(double& dst) {
    if (!RightKind(JsonKind::Number)) return;
    std::string literal = NumberLiteral(r_, 30);
    text += literal;
    // The expected value comes from strtod on the very same literal, so the reader has to round
    // exactly as it does. None of the literals overflows, so a number here never causes a type
    // error.
    dst = std::strtod(literal.c_str(), nullptr);
  }

  void AudioValue(Audio& a) {
    // Works on the record's existing Audio, so a second "audio" member without a rate keeps the
    // rate of the first.
    if (RightKind(JsonKind::Object)) Object(kAudioNames, [&](int) { IntValue(a.SampleRate); });
  }

  void CollectionsValue(std::vector<Collection>& list) {
    int roll = Pick(r_, 100);
    if (roll < 10) {
      text += "null";
      // Unlike for single values, null here has an effect: it empties a list filled by an earlier
      // member.
      list.clear();
      return;
    }
    if (roll < 14) {
      WrongValue(r_, text, JsonKind::Array);
      typeError = true;
      return;
    }
    // A repeated member reuses the earlier elements and drops those it does not reach.
    int n = Array([&](std::size_t i) {
      // Added before its value is written, so a null element still counts: [null] gives one
      // default Collection.
      if (i >= list.size()) list.emplace_back();
      CollectionValue(list[i]);
    });
    // If a first member had three elements and a repeated one has one, n is 1: element 0 keeps any
    // old fields that the second text did not set, and the other two are dropped.
    list.resize(static_cast<std::size_t>(n));
  }

  void CollectionValue(Collection& c) {
    if (!RightKind(JsonKind::Object)) return;
    Object(kCollectionNames, [&](int f) {
      switch (f) {
        case 0: StringValue(c.ID); break;
        case 1: StringValue(c.Name); break;
        case 2: SoundsValue(c.Sounds); break;
        case 3: StringValue(c.SoundWaveColor); break;
        case 4: StringValue(c.ProgressBarColor); break;
        case 5: StringValue(c.TextColor); break;
        default: StringValue(c.BackgroundColor);
      }
    });
  }

  void SoundsValue(std::optional<std::vector<Sound>>& sounds) {
    int roll = Pick(r_, 100);
    if (roll < 10) {
      text += "null";
      // Null means no list at all, which the record keeps distinct from an empty one.
      sounds.reset();
      return;
    }
    if (roll < 14) {
      WrongValue(r_, text, JsonKind::Array);
      typeError = true;
      return;
    }
    // Done before any element is written, so [] gives an empty list and not a missing one.
    if (!sounds) sounds.emplace();
    std::vector<Sound>& list = *sounds;
    int n = Array([&](std::size_t i) {
      if (i >= list.size()) list.emplace_back();
      SoundValue(list[i]);
    });
    list.resize(static_cast<std::size_t>(n));
  }

  void SoundValue(Sound& s) {
    if (!RightKind(JsonKind::Object)) return;
    Object(kSoundNames, [&](int f) {
      switch (f) {
        case 0: StringValue(s.ID); break;
        case 1: StringValue(s.Label); break;
        case 2: StringValue(s.File); break;
        case 3: BoolValue(s.Loop); break;
        case 4: BoolValue(s.MultiShoot); break;
        case 5: FloatValue(s.Volume); break;
        case 6: IntValue(s.Position); break;
        case 7: StringValue(s.BackgroundColor); break;
        case 8: StringValue(s.TextColor); break;
        case 9: StringValue(s.ProgressBarColor); break;
        default: StringValue(s.SoundWaveColor);
      }
    });
  }

  // The caller's engine, not a copy, so successive generators in one test continue the same
  // sequence. It must outlive this object.
  Rng& r_;
};

// One edit, sometimes two or three: a random byte deleted, inserted or replaced with a JSON-significant
// character, the text cut short, or a comma, colon or bracket dropped, doubled or swapped, or a
// comma put right before a closing bracket or after an opening one.
std::string Mutate(Rng& r, std::string text) {
  static constexpr char kChars[] = "{}[]:,\"\\ \t\n0123456789.eE+-truefalsnu/x\0\x1F\x7F";
  // The table contains a NUL, so its length is taken from the array, less the terminator. Building
  // the view from the pointer alone would stop at that NUL.
  static constexpr std::string_view kAlphabet{kChars, sizeof kChars - 1};
  // Relies on the six structural characters coming first in the table.
  static constexpr std::string_view kStructural = kAlphabet.substr(0, 6);
  // A single fault shows best whether the reader stops at it.
  for (int n = Chance(r, 70) ? 1 : 2 + Pick(r, 2); n > 0; --n) {
    // May equal the length, which lets an insertion append at the end; erasing and replacing check
    // for that case.
    std::size_t at = static_cast<std::size_t>(Pick(r, static_cast<int>(text.size()) + 1));
    char c = kAlphabet[static_cast<std::size_t>(Pick(r, static_cast<int>(kAlphabet.size())))];
    if (Chance(r, 50)) {
      std::vector<std::size_t> marks;
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Characters inside string literals are counted too, so some of these edits change only a
        // string and leave the text valid.
        if (kStructural.find(text[i]) != std::string_view::npos) marks.push_back(i);
      }
      // A text such as null has no such character; this round then passes without an edit.
      if (marks.empty()) continue;
      at = marks[static_cast<std::size_t>(Pick(r, static_cast<int>(marks.size())))];
      switch (Pick(r, 4)) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, text[at]); break;
        case 2: text[at] = kStructural[static_cast<std::size_t>(Pick(r, 6))]; break;
        // The comma goes before a closing bracket and after any other mark, so [1] becomes [1,] or
        // [,1].
        default: text.insert(text[at] == '}' || text[at] == ']' ? at : at + 1, 1, ',');
      }
      continue;
    }
    switch (Pick(r, 7)) {
      case 0:
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 2:
      case 3: text.insert(at, 1, c); break;
      case 4:
      case 5:
        if (at < text.size()) text[at] = c;
        break;
      default: text.resize(at);
    }
  }
  return text;
}

// nlohmann-json refuses the text exactly when the reader reports a syntax error. Returns false on
// a disagreement, after reporting it.
bool AgreesWithNlohmann(const std::string& text, Oracle oracle) {
  // For Refuse the other parser is not asked and the answer is fixed as not accepted. Texts marked
  // Differs must be skipped before the call, since they would be held to the same answer.
  bool accepted = oracle == Oracle::Nlohmann && nlohmann::json::accept(text);
  auto got = DecodeConfigJSON(text);
  Outcome outcome = Classify(got);
  if (outcome == Outcome::Unrecognized) {
    ADD_FAILURE() << "unrecognized error for " << Escaped(text) << "\n" << Describe(got);
    return false;
  }
  // A type error counts as accepted, because the text itself is well-formed. It also follows that
  // a syntax error must win over an earlier type error: {"audio": 1 without its closing brace has
  // to be reported as syntax.
  if (accepted != (outcome != Outcome::SyntaxError)) {
    ADD_FAILURE() << "nlohmann " << (accepted ? "accepts " : "refuses ") << Escaped(text) << "\n"
                  << Describe(got);
    return false;
  }
  return true;
}

// Ends a test's loop after this many counted failures, so one broad fault does not flood the log
// with thousands of texts.
constexpr int kMaxReported = 20;

TEST(ConfigJsonFuzz, SyntaxAgreesWithNlohmann) {
  Rng r(20261216);
  int failures = 0;
  for (int i = 0; i < 6000 && failures < kMaxReported; ++i) {
    std::string text;
    Ws(r, text);
    // Mostly objects, so that the typed paths see some of them too.
    GenericOfKind(r, text, Chance(r, 70) ? JsonKind::Object : static_cast<JsonKind>(Pick(r, 6)), 0);
    Ws(r, text);
    // Every third text stays as generated and is valid JSON, so the check covers wrongly refused
    // texts as well as wrongly accepted ones.
    if (i % 3 != 0) text = Mutate(r, text);
    Oracle oracle = OracleFor(text);
    if (oracle == Oracle::Differs) continue;
    if (!AgreesWithNlohmann(text, oracle)) ++failures;
  }
}

TEST(ConfigJsonFuzz, MutatedConfigTextsAgreeWithNlohmann) {
  Rng r(8259);
  int failures = 0;
  for (int i = 0; i < 4000 && failures < kMaxReported; ++i) {
    ShapedGen gen(r);
    gen.Root();
    // Only the text is used from here on; an edit may change values, so the expected record no
    // longer applies.
    std::string text = Mutate(r, gen.text);
    Oracle oracle = OracleFor(text);
    if (oracle == Oracle::Differs) continue;
    if (!AgreesWithNlohmann(text, oracle)) ++failures;
  }
}

TEST(ConfigJsonFuzz, ConfigTextsDecodeToTheirRecords) {
  Rng r(44100);
  int failures = 0;
  for (int i = 0; i < 3000 && failures < kMaxReported; ++i) {
    ShapedGen gen(r);
    gen.Root();
    const std::string& text = gen.text;
    // Checks the generator itself, so that a malformed text is not blamed on the reader. No oracle
    // is needed, since the generated strings are valid UTF-8 with paired surrogates and the
    // numbers stay finite.
    EXPECT_TRUE(nlohmann::json::accept(text)) << "generated text is not JSON: " << Escaped(text);
    auto got = DecodeConfigJSON(text);
    bool ok;
    if (gen.typeError) {
      // Only the kind of error is compared, not which field caused it, because a text may hold
      // several wrong values.
      ok = Classify(got) == Outcome::TypeError;
    } else {
      ok = got && *got == gen.want;
    }
    if (!ok) {
      ++failures;
      auto want = EncodeConfigJSON(gen.want);
      ADD_FAILURE() << Escaped(text) << "\nwant "
                    << (gen.typeError ? "a type error" : "decoded:\n" + want.value_or("?")) << "\ngot "
                    << Describe(got);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Round trip

std::string AnyBytes(Rng& r) {
  // Pieces can combine: E2 82 followed by a random AC becomes a valid character. Validity can
  // therefore be judged only on the finished string, as ReplaceInvalidUTF8 does.
  static constexpr const char* kOdd[] = {"\xC0\x80", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80",
                                         "\xEF\xBF\xBD", "\xF0\x9F\x98", "\xF8\x88\x80\x80\x80",
                                         "\xEF\xBB\xBF"};
  std::string s;
  for (int n = Pick(r, 13); n > 0; --n) {
    switch (Pick(r, 8)) {
      case 0:
      case 1: s += static_cast<char>(' ' + Pick(r, 95)); break;
      case 2: s += static_cast<char>(Chance(r, 90) ? Pick(r, 0x20) : 0x7F); break;
      case 3: s += "<>&\"\\/"[Pick(r, 6)]; break;
      case 4: s += Chance(r, 50) ? "\xE2\x80\xA8" : "\xE2\x80\xA9"; break;
      case 5: AppendUTF8(s, NonASCIICodePoint(r)); break;
      case 6: s += static_cast<char>(0x80 + Pick(r, 0x80)); break;
      default: s += kOdd[Pick(r, std::size(kOdd))];
    }
  }
  return s;
}

// Returns finite values only, since JSON has no form for infinities or NaN.
double AnyVolume(Rng& r) {
  switch (Pick(r, 6)) {
    case 0: return std::uniform_real_distribution<double>(0, 1)(r);
    case 1: {
      double v;
      // Takes any bit pattern as a double and draws again when it is an infinity or NaN.
      do v = std::bit_cast<double>(static_cast<uint64_t>(AnyInt64(r))); while (!std::isfinite(v));
      return v;
    }
    case 2: {  // subnormal, or around the smallest normal
      // Keeping only the low 52 bits leaves the exponent field zero, which makes the value
      // subnormal or zero. Setting bit 52 raises the exponent field to 1, the lowest normal range.
      auto bits = static_cast<uint64_t>(AnyInt64(r)) & ((uint64_t{1} << 52) - 1);
      if (Chance(r, 30)) bits |= uint64_t{1} << 52;
      double v = std::bit_cast<double>(bits);
      return Chance(r, 50) ? -v : v;
    }
    case 3: {
      // Go's encoding/json changes to exponent form at 1e21 and below 1e-6. The factor 1 - 1e-16
      // gives the double just under each limit, so both sides of the switch are tried.
      static constexpr double kEdges[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                          std::numeric_limits<double>::denorm_min(), 1e21, 1e21 * (1 - 1e-16),
                                          1e-6, 1e-6 * (1 - 1e-16), 1e-7, -0.0, 0.0, 1.0, 100.0,
                                          9007199254740993.0, 1.8446744073709552e19};
      return kEdges[Pick(r, std::size(kEdges))];
    }
    // Exponents from -1022 to 1023 are equally likely, which covers the whole normal range; a
    // plain uniform draw would almost never give small magnitudes.
    case 4: return std::ldexp(std::uniform_real_distribution<double>(1, 2)(r), Pick(r, 2046) - 1022);
    // Multiples of one eighth from -125 to 125, all of them exact in binary.
    default: return static_cast<double>(Pick(r, 2001) - 1000) / 8;
  }
}

Config AnyConfig(Rng& r) {
  // Zero is made frequent because the writer leaves out a position of 0, a case that random
  // numbers would hardly ever reach.
  auto anyInt = [&] { return Chance(r, 30) ? 0 : Chance(r, 50) ? AnyInt64(r) : Pick(r, 96001); };
  Config cfg;
  cfg.Audio.SampleRate = anyInt();
  for (int n = Pick(r, 4); n > 0; --n) {
    // Fields are filled by position, with the sound list absent in third place, so reordering the
    // members of Collection would change what each value means here.
    Collection c{AnyBytes(r), AnyBytes(r), std::nullopt, AnyBytes(r), AnyBytes(r), AnyBytes(r), AnyBytes(r)};
    if (Chance(r, 75)) {
      // A list that is present may still get no sounds, so both null and [] come up in the written
      // text.
      c.Sounds.emplace();
      for (int k = Pick(r, 4); k > 0; --k) {
        c.Sounds->push_back(Sound{AnyBytes(r), AnyBytes(r), AnyBytes(r), Chance(r, 50), Chance(r, 50),
                                  AnyVolume(r), anyInt(), AnyBytes(r), AnyBytes(r), AnyBytes(r),
                                  AnyBytes(r)});
      }
    }
    cfg.Collections.push_back(std::move(c));
  }
  return cfg;
}

// Works on its own copy and returns what a round trip should give. Every string field has to be in
// the two pointer lists: one left out would fail the comparison as soon as it held invalid bytes.
Config WithUTF8Replaced(Config cfg) {
  for (Collection& c : cfg.Collections) {
    for (std::string* s : {&c.ID, &c.Name, &c.SoundWaveColor, &c.ProgressBarColor, &c.TextColor, &c.BackgroundColor}) {
      *s = ReplaceInvalidUTF8(*s);
    }
    if (!c.Sounds) continue;
    for (Sound& s : *c.Sounds) {
      for (std::string* f : {&s.ID, &s.Label, &s.File, &s.BackgroundColor, &s.TextColor, &s.ProgressBarColor,
                             &s.SoundWaveColor}) {
        *f = ReplaceInvalidUTF8(*f);
      }
    }
  }
  return cfg;
}

// The written text read by nlohmann-json gives the same values: an independent check of the
// writer's escapes and number forms.
void ExpectSameAsNlohmann(const std::string& text, const Config& want) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << "nlohmann refuses " << Escaped(text) << ": " << e.what();
    return;
  }
  auto str = [](const nlohmann::json& obj, const char* key) {
    // The placeholder makes a value of the wrong type show up as a plain mismatch instead of an
    // exception from get.
    return obj.at(key).is_string() ? obj.at(key).get<std::string>() : std::string("<not a string>");
  };
  EXPECT_EQ(j.at("audio").at("sampleRate").get<int64_t>(), want.Audio.SampleRate);
  const nlohmann::json& cols = j.at("collections");
  // Must hold before the loop, which indexes the expected list by the parsed one's positions. A
  // failed ASSERT leaves only this helper; the calling test stops through its HasFailure
  // condition.
  ASSERT_EQ(cols.size(), want.Collections.size()) << Escaped(text);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const nlohmann::json& jc = cols[i];
    const Collection& c = want.Collections[i];
    EXPECT_EQ(str(jc, "id"), c.ID) << Escaped(text);
    EXPECT_EQ(str(jc, "name"), c.Name) << Escaped(text);
    EXPECT_EQ(str(jc, "soundwave_color"), c.SoundWaveColor) << Escaped(text);
    EXPECT_EQ(str(jc, "progress_bar_color"), c.ProgressBarColor) << Escaped(text);
    EXPECT_EQ(str(jc, "text_color"), c.TextColor) << Escaped(text);
    EXPECT_EQ(str(jc, "background_color"), c.BackgroundColor) << Escaped(text);
    if (!c.Sounds) {
      // A missing list must be written as null; writing [] would lose the difference from an empty
      // one.
      EXPECT_TRUE(jc.at("sounds").is_null()) << Escaped(text);
      continue;
    }
    const nlohmann::json& js = jc.at("sounds");
    ASSERT_EQ(js.size(), c.Sounds->size()) << Escaped(text);
    for (std::size_t k = 0; k < js.size(); ++k) {
      const nlohmann::json& jsnd = js[k];
      const Sound& s = (*c.Sounds)[k];
      EXPECT_EQ(str(jsnd, "id"), s.ID) << Escaped(text);
      EXPECT_EQ(str(jsnd, "label"), s.Label) << Escaped(text);
      EXPECT_EQ(str(jsnd, "file"), s.File) << Escaped(text);
      EXPECT_EQ(jsnd.at("loop").get<bool>(), s.Loop);
      EXPECT_EQ(jsnd.at("multi_shoot").get<bool>(), s.MultiShoot);
      // Compared exactly, so the writer has to give enough digits to restore the same double. The
      // sign of a zero is not covered, since -0.0 equals 0.0.
      EXPECT_EQ(jsnd.at("volume").get<double>(), s.Volume) << jsnd.at("volume").dump();
      EXPECT_EQ(jsnd.contains("position") ? jsnd.at("position").get<int64_t>() : 0, s.Position);
      // Checks the omission both ways: the key is absent for 0 and present for any other value.
      EXPECT_EQ(jsnd.contains("position"), s.Position != 0);
      EXPECT_EQ(str(jsnd, "background_color"), s.BackgroundColor) << Escaped(text);
      EXPECT_EQ(str(jsnd, "text_color"), s.TextColor) << Escaped(text);
      EXPECT_EQ(str(jsnd, "progress_bar_color"), s.ProgressBarColor) << Escaped(text);
      EXPECT_EQ(str(jsnd, "soundwave_color"), s.SoundWaveColor) << Escaped(text);
    }
  }
}

TEST(ConfigJsonFuzz, WrittenConfigsReadBackTheSame) {
  Rng r(48000);
  // Stops after the first failing configuration, because each one can report many fields.
  for (int i = 0; i < 2000 && !::testing::Test::HasFailure(); ++i) {
    Config cfg = AnyConfig(r);
    auto text = EncodeConfigJSON(cfg);
    ASSERT_TRUE(text) << text.error().message();
    // Invalid bytes do not survive writing, so the result is compared with the replaced copy and
    // not with cfg itself.
    Config want = WithUTF8Replaced(cfg);
    auto got = DecodeConfigJSON(*text);
    ASSERT_TRUE(got) << Escaped(*text) << "\n" << got.error().message();
    EXPECT_TRUE(*got == want) << Escaped(*text) << "\n" << Describe(got);
    // Reading back with the project's own reader could hide a mistake that writer and reader
    // share, so a second parser checks the same text.
    ExpectSameAsNlohmann(*text, want);
  }
}

}  // namespace
}  // namespace quenlark::config
