#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quenlark::logger {

// One attribute value as the record encoders see it.
struct Value {
  enum class Kind { String, Int, Uint, Float, Bool, Duration, Error, Other };
  Kind kind = Kind::String;
  std::string text;      // String, Error, Other (its default text form)
  std::string json;      // Other: its JSON encoding
  int64_t i = 0;         // Int, Duration (nanoseconds)
  uint64_t u = 0;        // Uint
  double f = 0.0;        // Float
  bool b = false;        // Bool
};

struct Attr {
  std::string key;
  Value value;
};

// Conversions from the caller's values. Other types may provide an overload of
// ToLogValue(const T&) returning Value, found by argument-dependent lookup.
Value ToLogValue(std::string_view v);
inline Value ToLogValue(const std::string& v) { return ToLogValue(std::string_view(v)); }
inline Value ToLogValue(const char* v) { return ToLogValue(std::string_view(v ? v : "")); }
Value ToLogValue(bool v);
Value ToLogValue(double v);
inline Value ToLogValue(float v) { return ToLogValue(static_cast<double>(v)); }
Value ToLogValue(const quenlark::Error& v);
Value DurationValue(std::chrono::nanoseconds d);
inline Value ToLogValue(Value v) { return v; }  // already converted

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
Value ToLogValue(T v) {
  Value out;
  out.kind = Value::Kind::Int;
  out.i = static_cast<int64_t>(v);
  return out;
}

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
Value ToLogValue(T v) {
  Value out;
  out.kind = Value::Kind::Uint;
  out.u = static_cast<uint64_t>(v);
  return out;
}

template <typename Rep, typename Period>
Value ToLogValue(std::chrono::duration<Rep, Period> d) {
  return DurationValue(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

inline Value ToLogValue(const std::filesystem::path& p) { return ToLogValue(std::string_view(p.native())); }

// Enumerations log as their number.
template <typename T>
  requires std::is_enum_v<T>
Value ToLogValue(T v) {
  return ToLogValue(static_cast<std::underlying_type_t<T>>(v));
}

// A value of another kind: text is its default text form, json its JSON encoding.
Value OtherValue(std::string text, std::string json);
// A list: "[a b c]" in text records, a JSON array in JSON records.
Value ListValue(const std::vector<Value>& items);
// An absent value: "<nil>" in text records, null in JSON records.
Value NilValue();

template <typename T>
Value ToLogValue(const std::optional<T>& v) {
  if (!v) return NilValue();
  return ToLogValue(*v);
}

template <typename T>
Value ToLogValue(const std::vector<T>& v) {
  std::vector<Value> items;
  items.reserve(v.size());
  for (const auto& item : v) items.push_back(ToLogValue(item));
  return ListValue(items);
}

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

namespace detail {
inline void AppendAttrs(std::vector<Attr>&) {}
template <typename V, typename... Rest>
void AppendAttrs(std::vector<Attr>& out, std::string_view key, V&& value, Rest&&... rest) {
  out.push_back(Attr{std::string(key), ToLogValue(std::forward<V>(value))});
  AppendAttrs(out, std::forward<Rest>(rest)...);
}
void Emit(Level level, std::string_view msg, std::vector<Attr> attrs);
bool Enabled(Level level);
}  // namespace detail

// Builds the loggers from LOG_LEVEL, LOG_FORMAT and LOG_TO_FILE once per process. When the log
// folder or a log file cannot be created it throws std::runtime_error ("cannot create logs dir:
// ...", "cannot open log file: ...", "cannot open error log file: ..."); the construction then
// counts as done and the loggers stay unset, so later records are dropped.
void Init();

// Logs msg with alternating keys and values: Info("Sound registered", "soundID", id, "size", n).
template <typename... Args>
void Debug(std::string_view msg, Args&&... kv) {
  static_assert(sizeof...(Args) % 2 == 0, "attributes come as key, value pairs");
  if (!detail::Enabled(Level::Debug)) return;
  std::vector<Attr> attrs;
  attrs.reserve(sizeof...(Args) / 2);
  detail::AppendAttrs(attrs, std::forward<Args>(kv)...);
  detail::Emit(Level::Debug, msg, std::move(attrs));
}

template <typename... Args>
void Info(std::string_view msg, Args&&... kv) {
  static_assert(sizeof...(Args) % 2 == 0, "attributes come as key, value pairs");
  if (!detail::Enabled(Level::Info)) return;
  std::vector<Attr> attrs;
  attrs.reserve(sizeof...(Args) / 2);
  detail::AppendAttrs(attrs, std::forward<Args>(kv)...);
  detail::Emit(Level::Info, msg, std::move(attrs));
}

template <typename... Args>
void Warn(std::string_view msg, Args&&... kv) {
  static_assert(sizeof...(Args) % 2 == 0, "attributes come as key, value pairs");
  if (!detail::Enabled(Level::Warn)) return;
  std::vector<Attr> attrs;
  attrs.reserve(sizeof...(Args) / 2);
  detail::AppendAttrs(attrs, std::forward<Args>(kv)...);
  detail::Emit(Level::Warn, msg, std::move(attrs));
}

template <typename... Args>
void Error(std::string_view msg, Args&&... kv) {
  static_assert(sizeof...(Args) % 2 == 0, "attributes come as key, value pairs");
  if (!detail::Enabled(Level::Error)) return;
  std::vector<Attr> attrs;
  attrs.reserve(sizeof...(Args) / 2);
  detail::AppendAttrs(attrs, std::forward<Args>(kv)...);
  detail::Emit(Level::Error, msg, std::move(attrs));
}

// The fault guard: runs body; a fault inside it (an exception leaving body, or SIGSEGV,
// SIGABRT, SIGFPE, SIGBUS or SIGILL on this thread) is reported as an Error record
// "Panic recovered" with "panic" and "stack" and as "Panic recovered: ...\nStack trace:\n..."
// on standard error, and then continues: the exception is rethrown to the enclosing guard;
// a signal is reported once per guard level and then re-raised with its default action.
// Guards nest; use one at the top of a function running on the thread to protect:
//   logger::CapturePanic([&] { ... });
void CapturePanic(const std::function<void()>& body);

// The plain line logger: "YYYY/MM/DD HH:MM:SS <message>\n" on standard error, one write.
void PlainLog(std::string_view message);

}  // namespace quenlark::logger
