// The configuration file's JSON form. Reading sits on nlohmann-json's SAX parser so that members
// are visited in file order and decoded straight into the records; writing is the program's own,
// because the file's exact bytes (member order, escapes, number forms) matter.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.h"

namespace quenlark::config {

namespace {

// ---------------------------------------------------------------------------------------------
// UTF-8 helpers

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts no valid sequence
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t ValidRuneLen(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const std::size_t n = s.size();
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  auto cont = [&](std::size_t k, unsigned lo, unsigned hi) {
    return k < n && b(k) >= lo && b(k) <= hi;
  };
  if (c < 0xE0) return cont(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (c < 0xF0) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c < 0xF5) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The \uXXXX escape at s[i] (s[i] == '\\'), or -1.
int EscapeAt(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = HexVal(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The decoder takes bytes that are not valid UTF-8, and escapes of unpaired surrogates, as
// U+FFFD. nlohmann-json rejects both, so they are replaced before parsing. Outside strings either
// is a syntax error before and after the replacement, so no string tracking is needed. Returns
// false when the text needs no change.
bool RepairText(std::string_view in, std::string& out) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t copied = 0;
  bool changed = false;
  auto replace = [&](std::size_t at, std::size_t len, std::string_view with) {
    if (!changed) {
      out.clear();
      out.reserve(in.size() + 16);
      changed = true;
    }
    out.append(in.substr(copied, at - copied));
    out.append(with);
    copied = at + len;
  };
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    // Most text is ASCII without backslashes: step over it eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, in.data() + i, 8);
      uint64_t x = w ^ 0x5C5C5C5C5C5C5C5CULL;  // a zero byte where w has a backslash
      uint64_t backslash = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
      if (((w & 0x8080808080808080ULL) | backslash) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\\') {
      if (i + 1 < n && in[i + 1] == 'u') {
        int v = EscapeAt(in, i);
        if (v >= 0xD800 && v <= 0xDBFF) {
          int low = EscapeAt(in, i + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;
          } else {
            replace(i, 6, "\\ufffd");
            i += 6;
          }
          continue;
        }
        if (v >= 0xDC00 && v <= 0xDFFF) {
          replace(i, 6, "\\ufffd");
          i += 6;
          continue;
        }
      }
      i += 2;  // any other escape: its second character is never special here
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = ValidRuneLen(in, i);
    if (len == 0) {
      replace(i, 1, kReplacement);
      ++i;
    } else {
      i += len;
    }
  }
  if (changed) out.append(in.substr(copied));
  return changed;
}

// ---------------------------------------------------------------------------------------------
// Decoding

enum class Kind { Config, Audio, Collections, Collection, Sounds, Sound, Skip };

// Field numbers per object kind, in declaration order.
enum ConfigField { kCfgAudio, kCfgCollections };
enum AudioField { kAudSampleRate };
enum CollectionField { kColID, kColName, kColSounds, kColSoundWave, kColProgress, kColText, kColBackground };
enum SoundField {
  kSndID, kSndLabel, kSndFile, kSndLoop, kSndMultiShoot, kSndVolume, kSndPosition,
  kSndBackground, kSndText, kSndProgress, kSndSoundWave
};

constexpr std::string_view kConfigNames[] = {"audio", "collections"};
constexpr std::string_view kAudioNames[] = {"sampleRate"};
constexpr std::string_view kCollectionNames[] = {"id", "name", "sounds", "soundwave_color",
                                                 "progress_bar_color", "text_color",
                                                 "background_color"};
constexpr std::string_view kSoundNames[] = {"id", "label", "file", "loop", "multi_shoot",
                                            "volume", "position", "background_color",
                                            "text_color", "progress_bar_color",
                                            "soundwave_color"};

std::span<const std::string_view> NamesOf(Kind k) {
  switch (k) {
    case Kind::Config: return kConfigNames;
    case Kind::Audio: return kAudioNames;
    case Kind::Collection: return kCollectionNames;
    case Kind::Sound: return kSoundNames;
    default: return {};
  }
}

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

int MatchField(Kind k, std::string_view key) {
  auto names = NamesOf(k);
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (key == names[f]) return static_cast<int>(f);
  }
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (FoldEqual(key, names[f])) return static_cast<int>(f);
  }
  return -1;
}

struct Frame {
  Kind kind;
  void* target = nullptr;  // the record or list the frame fills
  int field = -1;          // objects: the member whose value comes next (-1: unknown member)
  std::size_t index = 0;   // arrays: elements seen so far; Skip: nesting depth
};

// What the next value is decoded into.
enum class SlotType { Root, Audio, Collections, Sounds, CollectionElem, SoundElem, Str, Bool, Int, Float, Ignore };

struct Slot {
  SlotType type;
  void* ptr = nullptr;
  const char* goType = "";
};

class Decoder {
 public:
  explicit Decoder(Config& cfg) : cfg_(cfg) { stack_.reserve(8); }

  bool null() {
    if (Skipping()) return true;
    Slot s = Resolve();
    switch (s.type) {
      case SlotType::Collections: static_cast<std::vector<Collection>*>(s.ptr)->clear(); break;
      case SlotType::Sounds: static_cast<std::optional<std::vector<Sound>>*>(s.ptr)->reset(); break;
      default: break;  // records and plain values keep what they hold
    }
    return true;
  }
  bool boolean(bool v) {
    if (Skipping()) return true;
    Slot s = Resolve();
    if (s.type == SlotType::Bool) *static_cast<bool*>(s.ptr) = v;
    else if (s.type != SlotType::Ignore) TypeError("bool", s);
    return true;
  }
  bool number_integer(int64_t v) {
    if (Skipping()) return true;
    Slot s = Resolve();
    if (s.type == SlotType::Int) *static_cast<int64_t*>(s.ptr) = v;
    else if (s.type == SlotType::Float) *static_cast<double*>(s.ptr) = static_cast<double>(v);
    else if (s.type != SlotType::Ignore) TypeError("number", s);
    return true;
  }
  bool number_unsigned(uint64_t v) {
    if (Skipping()) return true;
    Slot s = Resolve();
    if (s.type == SlotType::Int) {
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        TypeError("number " + std::to_string(v), s);
      } else {
        *static_cast<int64_t*>(s.ptr) = static_cast<int64_t>(v);
      }
    } else if (s.type == SlotType::Float) {
      *static_cast<double*>(s.ptr) = static_cast<double>(v);
    } else if (s.type != SlotType::Ignore) {
      TypeError("number", s);
    }
    return true;
  }
  bool number_float(double v, const std::string& literal) {
    if (Skipping()) return true;
    Slot s = Resolve();
    if (s.type == SlotType::Float) *static_cast<double*>(s.ptr) = v;
    else if (s.type == SlotType::Int) TypeError("number " + literal, s);
    else if (s.type != SlotType::Ignore) TypeError("number", s);
    return true;
  }
  bool string(std::string& v) {
    if (Skipping()) return true;
    Slot s = Resolve();
    // A copy, not a move: the lexer keeps its buffer's capacity for the next string.
    if (s.type == SlotType::Str) static_cast<std::string*>(s.ptr)->assign(v);
    else if (s.type != SlotType::Ignore) TypeError("string", s);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // not produced by the text parser

  bool start_object(std::size_t) {
    if (Skipping()) return Nest();
    Slot s = Resolve();
    switch (s.type) {
      case SlotType::Root: stack_.push_back({Kind::Config, &cfg_}); break;
      case SlotType::Audio: stack_.push_back({Kind::Audio, s.ptr}); break;
      case SlotType::CollectionElem: stack_.push_back({Kind::Collection, s.ptr}); break;
      case SlotType::SoundElem: stack_.push_back({Kind::Sound, s.ptr}); break;
      default:
        if (s.type != SlotType::Ignore) TypeError("object", s);
        stack_.push_back({Kind::Skip, nullptr, -1, 1});
    }
    return true;
  }
  bool key(std::string& k) {
    Frame& top = stack_.back();
    if (top.kind != Kind::Skip) top.field = MatchField(top.kind, k);
    return true;
  }
  bool end_object() {
    if (Skipping()) return Unnest();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (Skipping()) return Nest();
    Slot s = Resolve();
    if (s.type == SlotType::Collections) {
      stack_.push_back({Kind::Collections, s.ptr});
    } else if (s.type == SlotType::Sounds) {
      auto* opt = static_cast<std::optional<std::vector<Sound>>*>(s.ptr);
      if (!opt->has_value()) opt->emplace();
      stack_.push_back({Kind::Sounds, &**opt});
    } else {
      if (s.type != SlotType::Ignore) TypeError("array", s);
      stack_.push_back({Kind::Skip, nullptr, -1, 1});
    }
    return true;
  }
  bool end_array() {
    if (Skipping()) return Unnest();
    Frame& top = stack_.back();
    // A repeated member reuses the earlier list; drop what the later one did not reach.
    if (top.kind == Kind::Collections) static_cast<std::vector<Collection>*>(top.target)->resize(top.index);
    else static_cast<std::vector<Sound>*>(top.target)->resize(top.index);
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (what.find("unexpected end of input") != std::string_view::npos) {
      syntaxError_ = "unexpected end of JSON input";
    } else {
      // Drop nlohmann's "[json.exception.parse_error.101] " tag.
      if (!what.empty() && what[0] == '[') {
        std::size_t close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
      }
      syntaxError_ = std::string(what);
    }
    return false;
  }

  const std::string& syntaxError() const { return syntaxError_; }
  const std::string& typeError() const { return typeError_; }

 private:
  bool Skipping() const { return !stack_.empty() && stack_.back().kind == Kind::Skip; }
  bool Nest() {
    ++stack_.back().index;
    return true;
  }
  bool Unnest() {
    if (--stack_.back().index == 0) stack_.pop_back();
    return true;
  }

  // The destination of the value that is arriving now; array elements are created (or, for a
  // repeated member, reused) here.
  Slot Resolve() {
    if (stack_.empty()) return {SlotType::Root, nullptr, "Config"};
    Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::Config: {
        auto* c = static_cast<Config*>(top.target);
        if (top.field == kCfgAudio) return {SlotType::Audio, &c->Audio, "Audio"};
        if (top.field == kCfgCollections) return {SlotType::Collections, &c->Collections, "[]Collection"};
        break;
      }
      case Kind::Audio: {
        auto* a = static_cast<Audio*>(top.target);
        if (top.field == kAudSampleRate) return {SlotType::Int, &a->SampleRate, "int64"};
        break;
      }
      case Kind::Collections: {
        auto* list = static_cast<std::vector<Collection>*>(top.target);
        if (top.index >= list->size()) list->emplace_back();
        return {SlotType::CollectionElem, &(*list)[top.index++], "Collection"};
      }
      case Kind::Sounds: {
        auto* list = static_cast<std::vector<Sound>*>(top.target);
        if (list->empty()) list->reserve(16);
        if (top.index >= list->size()) list->emplace_back();
        return {SlotType::SoundElem, &(*list)[top.index++], "Sound"};
      }
      case Kind::Collection: {
        auto* c = static_cast<Collection*>(top.target);
        switch (top.field) {
          case kColID: return {SlotType::Str, &c->ID, "string"};
          case kColName: return {SlotType::Str, &c->Name, "string"};
          case kColSounds: return {SlotType::Sounds, &c->Sounds, "[]Sound"};
          case kColSoundWave: return {SlotType::Str, &c->SoundWaveColor, "string"};
          case kColProgress: return {SlotType::Str, &c->ProgressBarColor, "string"};
          case kColText: return {SlotType::Str, &c->TextColor, "string"};
          case kColBackground: return {SlotType::Str, &c->BackgroundColor, "string"};
          default: break;
        }
        break;
      }
      case Kind::Sound: {
        auto* s = static_cast<Sound*>(top.target);
        switch (top.field) {
          case kSndID: return {SlotType::Str, &s->ID, "string"};
          case kSndLabel: return {SlotType::Str, &s->Label, "string"};
          case kSndFile: return {SlotType::Str, &s->File, "string"};
          case kSndLoop: return {SlotType::Bool, &s->Loop, "bool"};
          case kSndMultiShoot: return {SlotType::Bool, &s->MultiShoot, "bool"};
          case kSndVolume: return {SlotType::Float, &s->Volume, "float64"};
          case kSndPosition: return {SlotType::Int, &s->Position, "int64"};
          case kSndBackground: return {SlotType::Str, &s->BackgroundColor, "string"};
          case kSndText: return {SlotType::Str, &s->TextColor, "string"};
          case kSndProgress: return {SlotType::Str, &s->ProgressBarColor, "string"};
          case kSndSoundWave: return {SlotType::Str, &s->SoundWaveColor, "string"};
          default: break;
        }
        break;
      }
      case Kind::Skip: break;
    }
    return {SlotType::Ignore};
  }

  // "collections[2].sounds[0].volume" for the value being decoded.
  std::string Path() const {
    std::string path;
    for (const Frame& f : stack_) {
      switch (f.kind) {
        case Kind::Collections:
        case Kind::Sounds: path += fmt::format("[{}]", f.index == 0 ? 0 : f.index - 1); break;
        case Kind::Skip: break;
        default:
          if (f.field >= 0) {
            if (!path.empty()) path.push_back('.');
            path += NamesOf(f.kind)[static_cast<std::size_t>(f.field)];
          }
      }
    }
    return path;
  }

  // The first mismatch is kept; decoding goes on so that a later syntax error still wins.
  void TypeError(const std::string& what, const Slot& s) {
    if (!typeError_.empty()) return;
    if (stack_.empty()) {
      typeError_ = fmt::format("json: cannot unmarshal {} into value of type {}", what, s.goType);
    } else {
      typeError_ = fmt::format("json: cannot unmarshal {} into field {} of type {}", what, Path(), s.goType);
    }
  }

  Config& cfg_;
  std::vector<Frame> stack_;
  std::string syntaxError_;
  std::string typeError_;
};

// ---------------------------------------------------------------------------------------------
// Encoding

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    std::size_t len = ValidRuneLen(s, i);
    if (len == 0) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.substr(start, i - start));
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest text that reads back to v: plain decimal, or exponent form below 1e-6 and from 1e21
// ("1e-7", "1e+21").
bool AppendFloat(std::string& out, double v, std::string& err) {
  if (!std::isfinite(v)) {
    err = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    return false;
  }
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t len = static_cast<std::size_t>(r.ptr - buf);
  if (exp && len >= 4 && buf[len - 4] == 'e' && buf[len - 3] == '-' && buf[len - 2] == '0') {
    buf[len - 2] = buf[len - 1];
    --len;
  }
  out.append(buf, len);
  return true;
}

void Indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void Member(std::string& out, int level, std::string_view key) {
  Indent(out, level);
  out.push_back('"');
  out += key;  // keys are plain ASCII without characters that need escaping
  out += "\": ";
}

void StringMember(std::string& out, int level, std::string_view key, std::string_view value, bool last = false) {
  Member(out, level, key);
  AppendString(out, value);
  out += last ? "\n" : ",\n";
}

bool AppendSound(std::string& out, const Sound& s, int level, std::string& err) {
  const int l = level + 1;
  Indent(out, level);
  out += "{\n";
  StringMember(out, l, "id", s.ID);
  StringMember(out, l, "label", s.Label);
  StringMember(out, l, "file", s.File);
  Member(out, l, "loop");
  out += s.Loop ? "true,\n" : "false,\n";
  Member(out, l, "multi_shoot");
  out += s.MultiShoot ? "true,\n" : "false,\n";
  Member(out, l, "volume");
  if (!AppendFloat(out, s.Volume, err)) return false;
  out += ",\n";
  if (s.Position != 0) {
    Member(out, l, "position");
    AppendInt(out, s.Position);
    out += ",\n";
  }
  StringMember(out, l, "background_color", s.BackgroundColor);
  StringMember(out, l, "text_color", s.TextColor);
  StringMember(out, l, "progress_bar_color", s.ProgressBarColor);
  StringMember(out, l, "soundwave_color", s.SoundWaveColor, true);
  Indent(out, level);
  out.push_back('}');
  return true;
}

bool AppendCollection(std::string& out, const Collection& c, int level, std::string& err) {
  const int l = level + 1;
  Indent(out, level);
  out += "{\n";
  StringMember(out, l, "id", c.ID);
  StringMember(out, l, "name", c.Name);
  Member(out, l, "sounds");
  if (!c.Sounds) {
    out += "null";
  } else if (c.Sounds->empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < c.Sounds->size(); ++i) {
      if (!AppendSound(out, (*c.Sounds)[i], l + 1, err)) return false;
      out += i + 1 < c.Sounds->size() ? ",\n" : "\n";
    }
    Indent(out, l);
    out.push_back(']');
  }
  out += ",\n";
  StringMember(out, l, "soundwave_color", c.SoundWaveColor);
  StringMember(out, l, "progress_bar_color", c.ProgressBarColor);
  StringMember(out, l, "text_color", c.TextColor);
  StringMember(out, l, "background_color", c.BackgroundColor, true);
  Indent(out, level);
  out.push_back('}');
  return true;
}

}  // namespace

Result<Config> DecodeConfigJSON(std::string_view text) {
  // A byte-order mark is not JSON (nlohmann-json would skip it silently).
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Fail("invalid character 'ï' looking for beginning of value");
  }
  std::string repaired;
  std::string_view input = RepairText(text, repaired) ? std::string_view(repaired) : text;
  Config cfg;
  Decoder decoder(cfg);
  bool ok = nlohmann::json::sax_parse(input.begin(), input.end(), &decoder,
                                      nlohmann::json::input_format_t::json, true, false);
  if (!ok || !decoder.syntaxError().empty()) {
    return Fail(decoder.syntaxError().empty() ? std::string("invalid JSON") : decoder.syntaxError());
  }
  if (!decoder.typeError().empty()) return Fail(decoder.typeError());
  return cfg;
}

Result<std::string> EncodeConfigJSON(const Config& cfg) {
  std::string out;
  std::size_t sounds = 0;
  for (const auto& c : cfg.Collections) sounds += c.Sounds ? c.Sounds->size() : 0;
  out.reserve(128 + cfg.Collections.size() * 256 + sounds * 384);
  std::string err;
  out += "{\n  \"audio\": {\n    \"sampleRate\": ";
  AppendInt(out, cfg.Audio.SampleRate);
  out += "\n  },\n  \"collections\": ";
  if (cfg.Collections.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < cfg.Collections.size(); ++i) {
      if (!AppendCollection(out, cfg.Collections[i], 2, err)) {
        return Fail("json: unsupported value: " + err);
      }
      out += i + 1 < cfg.Collections.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

}  // namespace quenlark::config
