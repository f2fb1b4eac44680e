#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <mutex>
#include <string>

#include "base/file_io.h"
#include "base/text.h"

namespace {

struct LogState {
  std::mutex lock;  // serialises writers: a line is never lost to a concurrent one
  std::filesystem::path path;
};

LogState& Log() {
  static LogState state;
  return state;
}

void WriteLine(std::size_t max_units, const char* fmt, va_list args) {
  std::string message = ReplaceMalformedUtf8(TruncateUtf16(FormatV(fmt, args), max_units));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = Format("[%02d:%02d:%02d] ", local.tm_hour, local.tm_min, local.tm_sec);
  line += message;
  line += "\r\n";

  LogState& log = Log();
  std::lock_guard guard(log.lock);
  if (log.path.empty()) return;
  // Open, append, close per line: the line is on disk when LogLine returns, and a viewer that
  // holds the file open does not keep us from writing.
  const int fd = ::open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)WriteAll(fd, line);  // a full disk loses the line, never the program
  ::close(fd);
}

}  // namespace

void StartLog(const std::filesystem::path& path) {
  LogState& log = Log();
  std::lock_guard guard(log.lock);
  log.path = path;
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

std::filesystem::path LogPath() {
  std::lock_guard guard(Log().lock);
  return Log().path;
}

void LogLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  WriteLine(1023, fmt, args);
  va_end(args);
}

void LogLineShort(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  WriteLine(511, fmt, args);
  va_end(args);
}
