/*
 * Turns one line of text back into an ordered list of name and value strings, or rejects the whole
 * line. ParseTextRecord owns a single position that ReadToken advances over each name and value,
 * while ParseTextRecord itself consumes the '=' and the blank between them. Quoted tokens are
 * decoded on the way, with code points passed to AppendUtf8. A failure in a token comes back as
 * nullopt, so a caller gets a complete record or none.
 */
#pragma once

// Reads text records back: name=value pairs, values bare or quoted with backslash escapes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenlark::testing {

using TextRecord = std::vector<std::pair<std::string, std::string>>;

// The size of r picks the sequence length, and each continuation byte then carries six bits: 0xE9
// becomes 0xC3 0xA9.
inline void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Reads one token (bare up to a blank, or quoted) starting at pos; stops before stop when bare.
inline std::optional<std::string> ReadToken(std::string_view line, std::size_t& pos, char stop) {
  // On success pos is just past the token: after the closing quote, or on the blank or stop that
  // ended a bare one.
  std::string out;
  if (pos < line.size() && line[pos] == '"') {
    ++pos;
    while (pos < line.size() && line[pos] != '"') {
      char c = line[pos++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos >= line.size()) return std::nullopt;
      char e = line[pos++];
      auto hex = [&](int digits) -> std::optional<uint32_t> {
        if (pos + static_cast<std::size_t>(digits) > line.size()) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < digits; ++i) {
          char h = line[pos++];
          v <<= 4;
          // Only lowercase hex digits are accepted, so "\x1f" gives 31 and "\x1F" rejects the
          // token.
          if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
          else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
          else return std::nullopt;
        }
        return v;
      };
      switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
          auto v = hex(2);
          if (!v) return std::nullopt;
          out += static_cast<char>(*v);
          break;
        }
        case 'u':
        case 'U': {
          auto v = hex(e == 'u' ? 4 : 8);
          if (!v) return std::nullopt;
          AppendUtf8(out, *v);
          break;
        }
        default: return std::nullopt;
      }
    }
    if (pos >= line.size()) return std::nullopt;  // no closing quote
    ++pos;
    return out;
  }
  std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ' && line[pos] != stop) {
    if (line[pos] == '"') return std::nullopt;
    ++pos;
  }
  // An empty bare token is an error; an empty value has to be written as "".
  if (pos == start) return std::nullopt;
  return std::string(line.substr(start, pos - start));
}

// nullopt when the line is not a well-formed record.
inline std::optional<TextRecord> ParseTextRecord(std::string_view line) {
  TextRecord record;
  std::size_t pos = 0;
  while (pos < line.size()) {
    auto key = ReadToken(line, pos, '=');
    if (!key || pos >= line.size() || line[pos] != '=') return std::nullopt;
    ++pos;
    // No '=' stop here, so a=b=c reads as the name a with the value b=c.
    auto value = ReadToken(line, pos, '\0');
    if (!value) return std::nullopt;
    record.emplace_back(std::move(*key), std::move(*value));
    if (pos < line.size()) {
      if (line[pos] != ' ') return std::nullopt;
      ++pos;
    }
  }
  // The size test comes first because the three lookups after it index the record directly.
  if (record.size() < 3 || record[0].first != "time" || record[1].first != "level" || record[2].first != "msg") {
    return std::nullopt;
  }
  return record;
}

}  // namespace quenlark::testing
