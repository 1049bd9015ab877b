#include "odbc/alerts/log_line.h"

#include <new>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kStampSize = 256;

bool needsEscape(unsigned char byte) {
  return byte == '\r' || byte == '\n' || byte == 127;
}

}  // namespace

std::string escapeLogText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!needsEscape(byte)) {
      escaped += c;
      continue;
    }
    escaped += "\\x";
    escaped += kHexDigits[byte >> 4];
    escaped += kHexDigits[byte & 0x0F];
  }
  return escaped;
}

void writeLogLine(FILE* file, time_t time, const std::string& who,
                  const std::string& text) {
  if (file == nullptr) return;
  char stamp[kStampSize] = {};
  struct tm local = {};
  // localtime_r: the delivery thread and application threads log at once.
  if (localtime_r(&time, &local) != nullptr) {
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  try {
    const std::string escaped = escapeLogText(text);
    fprintf(file, "%s %s: %s\n", stamp, who.c_str(), escaped.c_str());
  } catch (const std::bad_alloc&) {
    // Out of memory: the line is dropped; a logger has nobody to tell.
  }
}
