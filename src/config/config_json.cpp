// The configuration file's JSON form. Both directions are the program's own: reading decodes
// straight into the records in one pass, and writing controls the file's exact bytes (member
// order, escapes, number forms).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fast_float/fast_float.h>
#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/config.h"
#include "core/hex.h"
#include "core/number_text.h"
#include "core/utf8.h"

namespace quenlark::config {

namespace {

// ---------------------------------------------------------------------------------------------
// Fields
//
// Each record's members as the file has them, in declaration order. This one table serves the
// reader (the names it matches keys against), the writer (what it writes, in which order) and the
// bound of the encoded size (the strings it counts).

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  bool omitZero = false;  // not written while it holds its zero value
};

// Schema<R>: R's fields, and typeName, R's name in type errors (as Go names the type).
template <class R>
struct Schema;

template <>
struct Schema<Sound> {
  static constexpr std::string_view typeName = "Sound";
  static constexpr std::tuple fields{
      Field{"id", &Sound::ID},
      Field{"label", &Sound::Label},
      Field{"file", &Sound::File},
      Field{"loop", &Sound::Loop},
      Field{"multi_shoot", &Sound::MultiShoot},
      Field{"volume", &Sound::Volume},
      Field{"position", &Sound::Position, true},
      Field{"background_color", &Sound::BackgroundColor},
      Field{"text_color", &Sound::TextColor},
      Field{"progress_bar_color", &Sound::ProgressBarColor},
      Field{"soundwave_color", &Sound::SoundWaveColor},
  };
};

template <>
struct Schema<Collection> {
  static constexpr std::string_view typeName = "Collection";
  static constexpr std::tuple fields{
      Field{"id", &Collection::ID},
      Field{"name", &Collection::Name},
      Field{"sounds", &Collection::Sounds},
      Field{"soundwave_color", &Collection::SoundWaveColor},
      Field{"progress_bar_color", &Collection::ProgressBarColor},
      Field{"text_color", &Collection::TextColor},
      Field{"background_color", &Collection::BackgroundColor},
  };
};

template <>
struct Schema<Audio> {
  static constexpr std::string_view typeName = "Audio";
  static constexpr std::tuple fields{Field{"sampleRate", &Audio::SampleRate}};
};

template <>
struct Schema<Config> {
  static constexpr std::string_view typeName = "Config";
  static constexpr std::tuple fields{Field{"audio", &Config::Audio}, Field{"collections", &Config::Collections}};
};

template <class R>
constexpr auto kFieldNames =
    std::apply([](const auto&... field) { return std::array{field.name...}; }, Schema<R>::fields);

// fn(field) for R's field number f; false for a number it does not have.
template <class R, class Fn>
bool WithField(int f, Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((f == static_cast<int>(I) && (ok = fn(std::get<I>(Schema<R>::fields)), true)) || ...);
    return ok;
  }(std::make_index_sequence<std::tuple_size_v<decltype(Schema<R>::fields)>>());
}

// The \uXXXX escape at s[i] (s[i] == '\\'), or -1.
int EscapeAt(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = HexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// Decoding
//
// A strict JSON reader of the program's own, typed to the configuration's shape, rather than a
// JSON library's: the error texts must be those of Go's encoding/json word for word, keys match
// field names regardless of letter case (with Go's folding), and decoding straight into the
// records runs several times faster than a general parser (bench/bm_config.cpp). Strings without
// escapes are copied once from the input, and members the records do not have are validated and
// skipped. Syntax errors win over any type mismatch met earlier.

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Case-insensitive match of key against name (name is ASCII). Besides ASCII letters, the two
// non-ASCII letters that fold to ASCII ones count: U+017F (long s) and U+212A (Kelvin sign).
bool FoldEqual(std::string_view key, std::string_view name) {
  std::size_t i = 0, j = 0;
  while (i < key.size() && j < name.size()) {
    char c = key[i];
    char want = LowerAscii(name[j]);
    if (static_cast<unsigned char>(c) < 0x80) {
      if (LowerAscii(c) != want) return false;
      ++i;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      if (want != 's') return false;
      i += 2;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      if (want != 'k') return false;
      i += 3;
    } else {
      return false;
    }
    ++j;
  }
  return i == key.size() && j == name.size();
}

// expected is the field tried first: members usually come in declaration order.
int MatchField(std::span<const std::string_view> names, std::string_view key, int expected) {
  if (expected >= 0 && static_cast<std::size_t>(expected) < names.size() && key == names[expected]) {
    return expected;
  }
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (key.size() == names[f].size() && key == names[f]) return static_cast<int>(f);
  }
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (FoldEqual(key, names[f])) return static_cast<int>(f);
  }
  return -1;
}

// The character in a syntax error, quoted as Go quotes it: 'x', '\n', '\x01', '\u0085', 'ÿ'.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  switch (c) {
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    case '\\': s += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += fmt::format("\\x{:02x}", c);
      } else if (c < 0x80) {
        s.push_back(static_cast<char>(c));
      } else if (c <= 0xA0 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
        s += fmt::format("\\u{:04x}", c);
      } else {  // the byte read as the code point U+00XX
        utf8::Append(s, c);
      }
  }
  s += "'";
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first byte in [p, end) that ends a plain run inside a string: a quote, a backslash, a
// control character or a non-ASCII byte.
const char* FindStringSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, so bytes from 0x80 compare below the space too.
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmplt_epi8(v, space));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// A member's or element's place, for type errors: "collections[1].sounds[0].volume".
struct PathNode {
  const PathNode* parent;
  std::string_view field;  // empty for an element
  std::size_t index = 0;
};

std::string PathText(const PathNode* node) {
  std::vector<const PathNode*> nodes;
  for (; node != nullptr; node = node->parent) nodes.push_back(node);
  std::string path;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if ((*it)->field.empty()) {
      path += fmt::format("[{}]", (*it)->index);
    } else {
      if (!path.empty()) path.push_back('.');
      path += (*it)->field;
    }
  }
  return path;
}

const char* KindOfValue(char c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    default: return "number";
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Read(Config& cfg) {
    SkipSpace();
    if (!RecordValue(cfg, nullptr)) return false;
    SkipSpace();
    if (p_ != end_) return Syntax("after top-level value");
    return typeError_.empty();
  }

  const std::string& error() const { return syntaxError_.empty() ? typeError_ : syntaxError_; }

 private:
  bool At(char c) const { return p_ != end_ && *p_ == c; }

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Syntax(std::string_view context) {
    if (p_ == end_) {
      syntaxError_ = "unexpected end of JSON input";
    } else {
      syntaxError_ = "invalid character " + QuoteChar(static_cast<unsigned char>(*p_));
      syntaxError_ += ' ';
      syntaxError_ += context;
    }
    return false;
  }

  // Keeps the first mismatch only.
  void TypeError(std::string_view what, const PathNode* path, std::string_view goType) {
    if (!typeError_.empty()) return;
    if (path == nullptr) {
      typeError_ = fmt::format("json: cannot unmarshal {} into value of type {}", what, goType);
    } else {
      typeError_ = fmt::format("json: cannot unmarshal {} into field {} of type {}", what, PathText(path), goType);
    }
  }

  // A value of the wrong kind: noted, then stepped over.
  bool Mismatch(const PathNode* path, std::string_view goType) {
    if (p_ == end_) return Syntax("");
    TypeError(KindOfValue(*p_), path, goType);
    return SkipValue();
  }

  // p_ is on the first letter of word, already known to match.
  bool Literal(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i, ++p_) {
      if (p_ == end_) return Syntax("");
      if (*p_ != word[i]) {
        return Syntax(fmt::format("in literal {} (expecting {})", word,
                                  QuoteChar(static_cast<unsigned char>(word[i]))));
      }
    }
    return true;
  }

  // p_ is on '-' or a digit.
  bool Number(std::string_view& literal, bool& integral) {
    const char* start = p_;
    integral = true;
    if (*p_ == '-' && ++p_ == end_) return Syntax("");
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (++p_ != end_ && IsDigit(*p_)) {
      }
    } else {
      return Syntax("in numeric literal");
    }
    if (At('.')) {
      integral = false;
      if (++p_ == end_) return Syntax("");
      if (!IsDigit(*p_)) return Syntax("after decimal point in numeric literal");
      while (++p_ != end_ && IsDigit(*p_)) {
      }
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return Syntax("");
      if (!IsDigit(*p_)) return Syntax("in exponent of numeric literal");
      while (++p_ != end_ && IsDigit(*p_)) {
      }
    }
    literal = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // Four hex digits of a \u escape.
  bool Hex4(uint32_t& value) {
    value = 0;
    for (int k = 0; k < 4; ++k, ++p_) {
      if (p_ == end_) return Syntax("");
      int h = HexValue(*p_);
      if (h < 0) return Syntax("in \\u hexadecimal character escape");
      value = value * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  // p_ is on a backslash inside a string.
  bool Escape(std::string& out) {
    if (++p_ == end_) return Syntax("");
    switch (*p_) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        ++p_;
        uint32_t r;
        if (!Hex4(r)) return false;
        if (r >= 0xD800 && r <= 0xDBFF) {
          // A high surrogate pairs only with a low one right after it; else it stands alone.
          int low = EscapeAt(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            p_ += 6;
            r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
          } else {
            r = 0xFFFD;
          }
        } else if (r >= 0xDC00 && r <= 0xDFFF) {
          r = 0xFFFD;
        }
        utf8::Append(out, r);
        return true;
      }
      default: return Syntax("in string escape code");
    }
    ++p_;
    return true;
  }

  // p_ is on an opening quote. view is the input itself when the string holds no escapes and
  // only valid UTF-8; otherwise the decoded text is built in scratch and view refers to it.
  // Invalid UTF-8 bytes read as U+FFFD.
  bool String(std::string_view& view, std::string& scratch) {
    const char* start = ++p_;
    const char* copied = start;
    bool building = false;
    auto build = [&] {
      if (!building) scratch.clear(), building = true;
      scratch.append(copied, p_);
    };
    for (;;) {
      p_ = FindStringSpecial(p_, end_);
      if (p_ == end_) return Syntax("");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        build();
        if (!Escape(scratch)) return false;
        copied = p_;
      } else if (c < 0x20) {
        return Syntax("in string literal");
      } else if (std::size_t len = utf8::ValidLength(std::string_view(p_, static_cast<std::size_t>(end_ - p_)))) {
        p_ += len;
      } else {
        build();
        scratch += "\xEF\xBF\xBD";
        copied = ++p_;
      }
    }
    if (building) {
      scratch.append(copied, p_);
      view = scratch;
    } else {
      view = std::string_view(start, static_cast<std::size_t>(p_ - start));
    }
    ++p_;
    return true;
  }

  // After "{" or ",": a key and its colon, leaving p_ on the value.
  bool Key(std::string_view& key) {
    if (p_ == end_ || *p_ != '"') return Syntax("looking for beginning of object key string");
    if (!String(key, keyScratch_)) return false;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return Syntax("after object key");
    ++p_;
    SkipSpace();
    return true;
  }

  // p_ is on '{' or '['; item() reads each member or element up to the closing byte.
  template <class Item>
  bool Container(char close, std::string_view afterItem, Item&& item) {
    ++p_;
    SkipSpace();
    if (At(close)) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!item()) return false;
      SkipSpace();
      if (p_ == end_) return Syntax("");
      if (*p_ == close) {
        ++p_;
        return true;
      }
      if (*p_ != ',') return Syntax(afterItem);
      ++p_;
      SkipSpace();
    }
  }

  // member(key) reads each value.
  template <class Member>
  bool Object(Member&& member) {
    return Container('}', "after object key:value pair", [&] {
      std::string_view key;
      return Key(key) && member(key);
    });
  }

  // element(i) reads each element; count is how many there were.
  template <class Element>
  bool Array(std::size_t& count, Element&& element) {
    count = 0;
    return Container(']', "after array element", [&] { return element(count++); });
  }

  // Steps over one whole value, checking its syntax. Iterative, so depth costs no stack.
  bool SkipValue() {
    std::vector<char>& open = skipStack_;
    const std::size_t base = open.size();
    for (;;) {
      if (p_ == end_) return Syntax("");
      bool ok = true;
      switch (*p_) {
        case '{':
          ++p_;
          SkipSpace();
          if (At('}')) {
            ++p_;
            break;
          }
          open.push_back('}');
          {
            std::string_view key;
            if (!Key(key)) return false;
          }
          continue;
        case '[':
          ++p_;
          SkipSpace();
          if (At(']')) {
            ++p_;
            break;
          }
          open.push_back(']');
          continue;
        case '"': {
          std::string_view s;
          ok = String(s, skipScratch_);
          break;
        }
        case 't': ok = Literal("true"); break;
        case 'f': ok = Literal("false"); break;
        case 'n': ok = Literal("null"); break;
        default:
          if (*p_ == '-' || IsDigit(*p_)) {
            std::string_view literal;
            bool integral;
            ok = Number(literal, integral);
          } else {
            return Syntax("looking for beginning of value");
          }
      }
      if (!ok) return false;
      // After a value: close what ends here, or move on to the next member or element.
      for (;;) {
        if (open.size() == base) return true;
        SkipSpace();
        if (p_ == end_) return Syntax("");
        char close = open.back();
        if (*p_ == close) {
          ++p_;
          open.pop_back();
          continue;
        }
        if (*p_ != ',') return Syntax(close == '}' ? "after object key:value pair" : "after array element");
        ++p_;
        SkipSpace();
        if (close == '}') {
          std::string_view key;
          if (!Key(key)) return false;
        }
        break;
      }
    }
  }

  // Typed values. Each starts on the value's first byte; null leaves the destination as it is.

  bool Value(std::string& out, const PathNode& path) {
    if (At('"')) {
      std::string_view view;
      if (!String(view, out)) return false;
      if (view.data() != out.data()) out.assign(view);
      return true;
    }
    if (At('n')) return Literal("null");
    return Mismatch(&path, "string");
  }

  bool Value(bool& out, const PathNode& path) {
    if (At('t')) {
      out = true;
      return Literal("true");
    }
    if (At('f')) {
      out = false;
      return Literal("false");
    }
    if (At('n')) return Literal("null");
    return Mismatch(&path, "bool");
  }

  // A number, converted by convert(literal, integral); a literal it cannot take is a mismatch
  // that names the literal.
  template <class T, class Convert>
  bool NumberValue(T& out, const PathNode& path, std::string_view goType, Convert&& convert) {
    if (p_ != end_ && (*p_ == '-' || IsDigit(*p_))) {
      std::string_view literal;
      bool integral;
      if (!Number(literal, integral)) return false;
      if (std::optional<T> v = convert(literal, integral)) {
        out = *v;
      } else {
        TypeError(fmt::format("number {}", literal), &path, goType);
      }
      return true;
    }
    if (At('n')) return Literal("null");
    return Mismatch(&path, goType);
  }

  bool Value(int64_t& out, const PathNode& path) {
    return NumberValue(out, path, "int64", [](std::string_view literal, bool integral) -> std::optional<int64_t> {
      int64_t v;
      auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
      if (!integral || ec != std::errc() || end != literal.data() + literal.size()) return std::nullopt;
      return v;
    });
  }

  bool Value(double& out, const PathNode& path) {
    return NumberValue(out, path, "float64", [](std::string_view literal, bool) -> std::optional<double> {
      // The literal is already valid JSON, which fast_float reads in full; it rounds to nearest,
      // gives an infinity for a number too large and zero (or a subnormal) for one too small.
      double v;
      fast_float::from_chars(literal.data(), literal.data() + literal.size(), v);
      if (std::isinf(v)) return std::nullopt;
      return v;
    });
  }

  // A record: an object whose members are matched to R's fields; members it does not have are
  // skipped.
  template <class R>
  bool RecordValue(R& record, const PathNode* path) {
    if (At('{')) {
      int expected = 0;
      return Object([&](std::string_view key) {
        constexpr auto& names = kFieldNames<R>;
        int f = MatchField(names, key, expected);
        if (f < 0) return SkipValue();
        expected = f + 1;
        PathNode node{path, names[static_cast<std::size_t>(f)]};
        return WithField<R>(f, [&](const auto& field) { return Value(record.*field.member, node); });
      });
    }
    if (At('n')) return Literal("null");
    return Mismatch(path, Schema<R>::typeName);
  }

  // A list: a repeated member refills the earlier list, reusing its elements and dropping those
  // it did not reach; null empties it (clear).
  template <class T, class ReadElement, class Clear>
  bool ListValue(std::vector<T>& list, const PathNode& path, std::string_view goType, ReadElement&& read,
                 Clear&& clear) {
    if (At('[')) {
      std::size_t count;
      bool ok = Array(count, [&](std::size_t i) {
        if (i >= list.size()) {
          if (list.empty()) list.reserve(16);
          list.emplace_back();
        }
        PathNode node{&path, {}, i};
        return read(list[i], node);
      });
      if (ok) list.resize(count);
      return ok;
    }
    if (At('n')) {
      clear();
      return Literal("null");
    }
    return Mismatch(&path, goType);
  }

  bool Value(std::optional<std::vector<Sound>>& sounds, const PathNode& path) {
    // An array fills the list in place, so it exists from the opening bracket on.
    if (At('[') && !sounds) sounds.emplace();
    std::vector<Sound> none;  // stands in for an absent list when the value is no array
    return ListValue(
        sounds ? *sounds : none, path, "[]Sound",
        [&](Sound& s, const PathNode& node) { return RecordValue(s, &node); }, [&] { sounds.reset(); });
  }

  bool Value(std::vector<Collection>& collections, const PathNode& path) {
    return ListValue(
        collections, path, "[]Collection",
        [&](Collection& c, const PathNode& node) { return RecordValue(c, &node); },
        [&] { collections.clear(); });
  }

  bool Value(Audio& audio, const PathNode& path) { return RecordValue(audio, &path); }

  const char* p_;
  const char* const end_;
  std::string keyScratch_;
  std::string skipScratch_;
  std::vector<char> skipStack_;
  std::string syntaxError_;
  std::string typeError_;
};

// ---------------------------------------------------------------------------------------------
// Encoding
//
// The text is written through a raw pointer into room sized up front for the worst case (every
// string byte a six-character escape). Every write still checks its room: a writer that runs
// out stops writing, and the whole text is written again into twice the room. (The worst case
// is reserved rather than a closer guess: freeing that large buffer also keeps the allocator
// from handing later loads fresh pages.)

constexpr std::size_t kRecordRoom = 640;
// The longest number: "-9223372036854775808", or "-0.0000012345678901234567", with room to spare.
constexpr std::size_t kNumberRoom = 48;
static_assert(kNumberRoom >= kFloatTextRoom);

class Writer {
 public:
  Writer(char* p, std::size_t room) : p_(p), end_(p + room) {}

  char* position() const { return p_; }
  // True when some write did not fit; the text is then incomplete.
  bool overflowed() const { return overflowed_; }

  template <std::size_t N>
  void Lit(const char (&s)[N]) {
    if (!Need(N - 1)) return;
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
  }

  template <std::size_t N>
  void Lit(const std::array<char, N>& s) {
    if (!Need(N)) return;
    std::memcpy(p_, s.data(), N);
    p_ += N;
  }

  void Bool(bool v) {
    if (v) Lit("true");
    else Lit("false");
  }

  void Int(int64_t v) {
    if (Need(kNumberRoom)) p_ = std::to_chars(p_, p_ + kNumberRoom, v).ptr;
  }

  // Shortest text that reads back to v (PutJsonNumber); no text for a NaN or an infinity,
  // which JSON has no numbers for.
  bool Float(double v, std::string& err) {
    if (!std::isfinite(v)) {
      err = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
      return false;
    }
    if (Need(kNumberRoom)) p_ = PutJsonNumber(p_, v);
    return true;
  }

  // A JSON string with the escapes that keep it safe inside HTML and JavaScript; invalid UTF-8
  // bytes become U+FFFD.
  void String(std::string_view v) {
    const char* s = v.data();
    const char* const e = s + v.size();
    // Six bytes per input byte covers every escape, and the sixteen-byte stores below.
    if (!Need(6 * v.size() + 2)) return;
    *p_++ = '"';
    while (s != e) {
#if defined(__SSE2__)
      // Plain runs sixteen bytes at a time; the room taken for the string covers the whole store.
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i lt = _mm_set1_epi8('<');
      const __m128i gt = _mm_set1_epi8('>');
      const __m128i amp = _mm_set1_epi8('&');
      const __m128i space = _mm_set1_epi8(0x20);
      while (e - s >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, gt))),
            _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmplt_epi8(x, space)));  // signed: also >= 0x80
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p_), x);
        int mask = _mm_movemask_epi8(hit);
        if (mask == 0) {
          s += 16;
          p_ += 16;
          continue;
        }
        int k = __builtin_ctz(static_cast<unsigned>(mask));
        s += k;
        p_ += k;
        break;
      }
#endif
      for (; s != e; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
        *p_++ = static_cast<char>(c);
      }
      if (s == e) break;
      unsigned char c = static_cast<unsigned char>(*s);
      if (c < 0x80) {
        switch (c) {
          case '"': Lit("\\\""); break;
          case '\\': Lit("\\\\"); break;
          case '\b': Lit("\\b"); break;
          case '\f': Lit("\\f"); break;
          case '\n': Lit("\\n"); break;
          case '\r': Lit("\\r"); break;
          case '\t': Lit("\\t"); break;
          default:
            Lit("\\u00");
            p_ = PutHexByte(p_, c);
        }
        ++s;
        continue;
      }
      std::size_t len = utf8::ValidLength(std::string_view(s, static_cast<std::size_t>(e - s)));
      if (len == 0) {
        Lit("\\ufffd");
        ++s;
      } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
                 (static_cast<unsigned char>(s[2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 end lines in JavaScript.
        if (static_cast<unsigned char>(s[2]) == 0xA8) Lit("\\u2028");
        else Lit("\\u2029");
        s += 3;
      } else {
        std::memcpy(p_, s, len);
        p_ += len;
        s += len;
      }
    }
    *p_++ = '"';
  }

 private:
  bool Need(std::size_t n) {
    if (overflowed_ || static_cast<std::size_t>(end_ - p_) < n) {
      overflowed_ = true;
      return false;
    }
    return true;
  }

  char* p_;
  char* const end_;
  bool overflowed_ = false;
};

// The records' texts, indented two spaces a level: a record at depth has its members one level
// deeper, and a list at depth its elements one level deeper. A record type always stands at the
// same depth, so every key with its indentation is one text made at compile time. Each returns
// false, with err set, for a value JSON cannot hold.

// A line break and the indentation of depth.
template <int Depth>
constexpr auto kNewLine = [] {
  std::array<char, 1 + 2 * Depth> text{};
  text.fill(' ');
  text[0] = '\n';
  return text;
}();

// What starts R's member number I at depth: the comma after the member before it, the line break,
// the indentation and the quoted name with its colon.
template <class R, std::size_t I, int Depth>
constexpr auto kKey = [] {
  constexpr std::string_view name = std::get<I>(Schema<R>::fields).name;
  constexpr std::size_t comma = I > 0 ? 1 : 0;
  std::array<char, comma + kNewLine<Depth>.size() + name.size() + 4> text{};
  auto out = text.begin();
  if (comma) *out++ = ',';
  out = std::copy(kNewLine<Depth>.begin(), kNewLine<Depth>.end(), out);
  *out++ = '"';
  out = std::copy(name.begin(), name.end(), out);
  std::copy_n("\": ", 3, out);
  return text;
}();

class RecordWriter {
 public:
  RecordWriter(Writer& w, std::string& err) : w_(w), err_(err) {}

  template <int Depth, class R>
  bool Record(const R& record) {
    // Only the first member comes without a comma, so it is always written.
    static_assert(!std::get<0>(Schema<R>::fields).omitZero);
    w_.Lit("{");
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (Member<R, I, Depth + 1>(record) && ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(Schema<R>::fields)>>());
    if (!ok) return false;
    w_.Lit(kNewLine<Depth>);
    w_.Lit("}");
    return true;
  }

 private:
  template <class R, std::size_t I, int Depth>
  bool Member(const R& record) {
    constexpr auto field = std::get<I>(Schema<R>::fields);
    const auto& value = record.*field.member;
    if constexpr (field.omitZero) {
      if (value == std::remove_cvref_t<decltype(value)>{}) return true;
    }
    w_.Lit(kKey<R, I, Depth>);
    return Value<Depth>(value);
  }

  template <int Depth, class R>
  bool List(const std::vector<R>& list) {
    if (list.empty()) {
      w_.Lit("[]");
      return true;
    }
    w_.Lit("[");
    for (std::size_t i = 0; i < list.size() && !w_.overflowed(); ++i) {
      if (i > 0) w_.Lit(",");
      w_.Lit(kNewLine<Depth + 1>);
      if (!Record<Depth + 1>(list[i])) return false;
    }
    w_.Lit(kNewLine<Depth>);
    w_.Lit("]");
    return true;
  }

  template <int>
  bool Value(const std::string& v) {
    w_.String(v);
    return true;
  }
  template <int>
  bool Value(bool v) {
    w_.Bool(v);
    return true;
  }
  template <int>
  bool Value(int64_t v) {
    w_.Int(v);
    return true;
  }
  template <int>
  bool Value(double v) {
    return w_.Float(v, err_);
  }
  template <int Depth>
  bool Value(const Audio& audio) {
    return Record<Depth>(audio);
  }
  template <int Depth>
  bool Value(const std::vector<Collection>& collections) {
    return List<Depth>(collections);
  }
  template <int Depth>
  bool Value(const std::optional<std::vector<Sound>>& sounds) {
    if (!sounds) {
      w_.Lit("null");
      return true;
    }
    return List<Depth>(*sounds);
  }

  Writer& w_;
  std::string& err_;
};

// The encoded size at most: each record's fixed text fits kRecordRoom (the audio record's within
// the root's), and each string byte takes six bytes at most.
template <class R>
std::size_t MembersBound(const R& record);

std::size_t ValueBound(const std::string& v) { return 6 * v.size(); }
std::size_t ValueBound(bool) { return 0; }
std::size_t ValueBound(int64_t) { return 0; }
std::size_t ValueBound(double) { return 0; }
std::size_t ValueBound(const Audio& audio) { return MembersBound(audio); }
template <class R>
std::size_t ValueBound(const std::vector<R>& list) {
  std::size_t n = 0;
  for (const R& record : list) n += kRecordRoom + MembersBound(record);
  return n;
}
std::size_t ValueBound(const std::optional<std::vector<Sound>>& sounds) { return sounds ? ValueBound(*sounds) : 0; }

template <class R>
std::size_t MembersBound(const R& record) {
  return std::apply([&](const auto&... field) { return (ValueBound(record.*field.member) + ... + 0); },
                    Schema<R>::fields);
}

std::size_t EncodedBound(const Config& cfg) { return kRecordRoom + MembersBound(cfg); }

}  // namespace

Result<Config> DecodeConfigJSON(std::string_view text) {
  Config cfg;
  Reader reader(text);
  if (!reader.Read(cfg)) return Fail(reader.error());
  return cfg;
}

Result<std::string> EncodeConfigJSON(const Config& cfg) { return detail::EncodeConfigJSON(cfg, EncodedBound(cfg)); }

Result<std::string> detail::EncodeConfigJSON(const Config& cfg, std::size_t initialRoom) {
  std::string out;
  std::string err;
  bool overflowed = false;
  for (std::size_t room = std::max<std::size_t>(initialRoom, 16);; room *= 2) {
    // Everything is written inside the call, so no byte is zero-filled first.
    out.resize_and_overwrite(room, [&](char* begin, std::size_t) -> std::size_t {
      Writer w(begin, room);
      if (!RecordWriter(w, err).Record<0>(cfg)) return 0;
      overflowed = w.overflowed();
      return overflowed ? 0 : static_cast<std::size_t>(w.position() - begin);
    });
    if (!err.empty()) return Fail("json: unsupported value: " + err);
    if (!overflowed) break;
  }
  // Let go of the unused room when it is large.
  if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
  return out;
}

}  // namespace quenlark::config
