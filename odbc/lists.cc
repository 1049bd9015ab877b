#include "odbc/lists.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "odbc/alerts/log_line.h"
#include "odbc/virtual_conn.h"

namespace {

constexpr char kConfigError[] = "config error";

void logConfigError(FILE* log, const std::string& text) {
  writeLogLine(log, time(nullptr), kConfigError, text);
}

void logReadError(FILE* log, const std::string& path, int error) {
  if (log == nullptr) return;
  logConfigError(log, "error reading " + path + ": " + strerror(error));
}

// Owns the buffer that POSIX getline grows, so a throw cannot leak it.
struct LineBuffer {
  ~LineBuffer() { free(data); }
  char* data = nullptr;
  size_t capacity = 0;
};

// Compiles `line` into the end of `list`, or logs why it cannot.
void addExpression(const std::string& line, std::vector<boost::regex>& list,
                   FILE* log) {
  // This regex library accepts an empty pattern, which would find every
  // statement: an empty line in a white list would admit anything.
  if (line.empty()) {
    if (log != nullptr) logConfigError(log, "invalid regex: ");
    return;
  }
  try {
    list.emplace_back(line, boost::regex::normal);
  } catch (const std::runtime_error&) {
    // boost::regex_error, or any other refusal of the pattern by the library.
    if (log != nullptr) logConfigError(log, "invalid regex: " + line);
  }
}

}  // namespace

void loadRegexFile(const std::string& path, std::vector<boost::regex>& list,
                   FILE* log) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    logReadError(log, path, errno);
    return;
  }
  LineBuffer buffer;
  ssize_t length;
  errno = 0;
  // getline keeps NUL bytes and has no line limit.
  while ((length = getline(&buffer.data, &buffer.capacity, file)) >= 0) {
    size_t size = static_cast<size_t>(length);
    if (size > 0 && buffer.data[size - 1] == '\n') {
      --size;
      // Only the CR of a CR LF pair is part of the line break.
      if (size > 0 && buffer.data[size - 1] == '\r') --size;
    }
    try {
      addExpression(std::string(buffer.data, size), list, log);
    } catch (...) {
      fclose(file);
      throw;
    }
    errno = 0;
  }
  // A folder opens but cannot be read; say so rather than load nothing.
  if (ferror(file) || errno == ENOMEM) logReadError(log, path, errno);
  fclose(file);
}

namespace {

// As matchesAny, with `abandonedFinds` the answer of an expression whose
// search the matcher gives up (catastrophic backtracking exhausts its state
// or stack budget): the expression gives no answer either way.
bool searchList(const std::string& statement,
                const std::vector<boost::regex>& list,
                boost::match_flag_type flags, bool abandonedFinds) {
  for (const boost::regex& expression : list) {
    try {
      if (boost::regex_search(statement, expression, flags)) return true;
    } catch (const std::runtime_error&) {
      if (abandonedFinds) return true;
    }
  }
  return false;
}

}  // namespace

bool matchesAny(const std::string& statement,
                const std::vector<boost::regex>& list,
                boost::match_flag_type flags) {
  return searchList(statement, list, flags, false);
}

void VirtualConn::loadRegexList(const std::string& file,
                                std::vector<boost::regex>& list) {
  loadRegexFile(file, list, log);
}

// A statement crafted to make the matcher give up on a black-list expression
// must not slip past it: an unanswered expression counts as found.
bool VirtualConn::isBlacklisted(const std::string& statement) {
  return searchList(statement, blacklist, boost::match_default, true);
}

// For the white list ^ and $ anchor only at the start and the end of the
// statement, never at a line break inside it: a statement must not pass for
// an admitted one by holding it as a line of its own. (\A and \z mean the
// same under any flags.) The black list keeps the default flags, under which
// a line break can only make it find more.
bool VirtualConn::isWhitelisted(const std::string& statement) {
  return matchesAny(statement, whitelist,
                    boost::match_default | boost::match_single_line);
}
