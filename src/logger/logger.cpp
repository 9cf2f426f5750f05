// Minimal first version: text records on standard output. The full logger replaces this.
#include "logger/logger.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace quenlark::logger {

Value ToLogValue(std::string_view v) {
  Value out;
  out.kind = Value::Kind::String;
  out.text = std::string(v);
  return out;
}
Value ToLogValue(bool v) {
  Value out;
  out.kind = Value::Kind::Bool;
  out.b = v;
  return out;
}
Value ToLogValue(double v) {
  Value out;
  out.kind = Value::Kind::Float;
  out.f = v;
  return out;
}
Value ToLogValue(const quenlark::Error& v) {
  Value out;
  out.kind = Value::Kind::Error;
  out.text = v.message();
  return out;
}
Value DurationValue(std::chrono::nanoseconds d) {
  Value out;
  out.kind = Value::Kind::Duration;
  out.i = d.count();
  return out;
}

void Init() {}

namespace detail {
bool Enabled(Level) { return true; }
void Emit(Level level, std::string_view msg, std::vector<Attr> attrs) {
  std::string line = fmt::format("level={} msg=\"{}\"", static_cast<int>(level), msg);
  for (const auto& a : attrs) line += fmt::format(" {}={}", a.key, a.value.text);
  line += '\n';
  static std::mutex mu;
  std::lock_guard lock(mu);
  (void)::write(1, line.data(), line.size());
}
}  // namespace detail

void CapturePanic(const std::function<void()>& body) { body(); }

void PlainLog(std::string_view message) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = fmt::format("{} {}\n", stamp, message);
  (void)::write(2, line.data(), line.size());
}

}  // namespace quenlark::logger
