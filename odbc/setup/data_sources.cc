#include "odbc/setup/data_sources.h"

#include <strings.h>

#include <odbcinst.h>

namespace {

constexpr const char* kProfile = "odbc.ini";
constexpr const char* kBookkeepingSection = "ODBC Data Sources";
// The installer keeps each value it reads in a cache of the process, by
// section, key, default text and file name but not by buffer size: after a
// read into a short buffer (the dialog's and the driver's 260 bytes), every
// read with the same default gets the cut value. A whole value is therefore
// read with a default that no other read uses; it also marks an absent key.
constexpr const char* kWholeValueDefault = "\x01whole value\x01";

// SQLGetPrivateProfileString with a buffer large enough for the whole answer.
// The installer cuts a list of names before the first name that does not
// fit, and answers 0 when none fits, without saying so: the buffer is doubled
// until a larger one gives no more. A value is cut at the buffer's end, so
// for a value the buffer grows while the value fills it.
std::string readProfile(const char* section, const char* key) {
  std::string buffer(4096, '\0');
  int previous = -1;
  const bool list = section == nullptr || key == nullptr;
  for (;;) {
    int copied = SQLGetPrivateProfileString(section, key, list ? "" : kWholeValueDefault,
                                            buffer.data(), static_cast<int>(buffer.size()),
                                            kProfile);
    if (copied < 0) copied = 0;
    const bool whole = list ? copied == previous
                            : static_cast<std::size_t>(copied) + 1 < buffer.size();
    if (whole || buffer.size() >= (std::size_t{1} << 24)) {
      buffer.resize(static_cast<std::size_t>(copied));
      if (!list && buffer == kWholeValueDefault) buffer.clear();
      return buffer;
    }
    previous = copied;
    buffer.assign(buffer.size() * 2, '\0');
  }
}

// The NUL-separated names of a list answer.
std::vector<std::string> splitNames(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.emplace_back(list, start, end - start);
    start = end + 1;
  }
  return names;
}

}  // namespace

bool dataSourceExists(const std::string& name) {
  if (name.empty() || strcasecmp(name.c_str(), kBookkeepingSection) == 0) {
    return false;
  }
  for (const std::string& section : splitNames(readProfile(nullptr, nullptr))) {
    if (strcasecmp(section.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> dataSourceKeys(
    const std::string& name) {
  std::vector<std::pair<std::string, std::string>> keys;
  if (!dataSourceExists(name)) return keys;
  for (const std::string& key : splitNames(readProfile(name.c_str(), nullptr))) {
    keys.emplace_back(key, readProfile(name.c_str(), key.c_str()));
  }
  return keys;
}

std::string dataSourceValue(const std::string& name, const std::string& key) {
  if (name.empty() || key.empty()) return {};
  return readProfile(name.c_str(), key.c_str());
}

bool hasControlCharacter(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string installerName(const std::string& name) {
  const std::size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

std::string dataSourceNameProblem(const std::string& name) {
  if (name.empty()) return "The data source name is empty.";
  if (strcasecmp(name.c_str(), kBookkeepingSection) == 0) {
    return "\"" + name +
           "\" is the section where the installer lists its data sources; it "
           "cannot name a data source.";
  }
  if (hasControlCharacter(name) || !SQLValidDSN(name.c_str())) {
    return "\"" + name +
           "\" is not a valid data source name: it must be at most 32 "
           "characters long, on one line, and hold none of []{}(),;?*=!@\\.";
  }
  return {};
}

std::string installerErrorText(const char* fallback) {
  std::string text;
  for (WORD record = 1; record <= 8; ++record) {
    DWORD code = 0;
    char message[SQL_MAX_MESSAGE_LENGTH] = {};
    WORD length = 0;
    const RETCODE rc = SQLInstallerError(record, &code, message,
                                         sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    if (!text.empty()) text += "; ";
    text += message;
  }
  return text.empty() ? fallback : text;
}
