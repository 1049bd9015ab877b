#include "odbc/core/lists.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <boost/regex.hpp>

#include "odbc/alerts/log_line.h"

struct RegexList::Expressions {
  std::vector<boost::regex> list;
};

namespace {

constexpr char kConfigError[] = "config error";

void logConfigError(const SharedLog& log, const std::string& text) {
  writeLogLine(log, time(nullptr), kConfigError, text);
}

void logReadError(const SharedLog& log, const std::string& path, int error) {
  if (log == nullptr) return;
  logConfigError(log, "error reading " + path + ": " + strerror(error));
}

// Owns the buffer that POSIX getline grows, so a throw cannot leak it.
struct LineBuffer {
  ~LineBuffer() { free(data); }
  char* data = nullptr;
  size_t capacity = 0;
};

// True as soon as one expression of `list` is found in `statement`, with
// `abandonedFinds` the answer of an expression whose search the matcher
// gives up (catastrophic backtracking exhausts its state or stack budget):
// the expression gives no answer either way.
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

// The expressions are made at the first add, so that an empty list (every
// connection's until its data source names a list file) allocates nothing.
RegexList::RegexList() = default;

RegexList::~RegexList() = default;
RegexList::RegexList(RegexList&&) noexcept = default;
RegexList& RegexList::operator=(RegexList&&) noexcept = default;

void RegexList::add(const std::string& pattern, const SharedLog& log) {
  // This regex library accepts an empty pattern, which would find every
  // statement: an empty line in a white list would admit anything.
  if (pattern.empty()) {
    if (log != nullptr) logConfigError(log, "invalid regex: ");
    return;
  }
  if (expressions_ == nullptr) expressions_ = std::make_unique<Expressions>();
  try {
    expressions_->list.emplace_back(pattern, boost::regex::normal);
  } catch (const std::runtime_error&) {
    // boost::regex_error, or any other refusal of the pattern by the library.
    if (log != nullptr) logConfigError(log, "invalid regex: " + pattern);
  }
}

void RegexList::load(const std::string& path, const SharedLog& log) {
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
      add(std::string(buffer.data, size), log);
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

bool RegexList::matchesAny(const std::string& statement, Anchors anchors) const {
  const boost::match_flag_type flags =
      anchors == Anchors::kStatement
          ? boost::match_default | boost::match_single_line
          : boost::match_default;
  return expressions_ != nullptr &&
         searchList(statement, expressions_->list, flags, false);
}

bool RegexList::mayMatchAny(const std::string& statement) const {
  return expressions_ != nullptr &&
         searchList(statement, expressions_->list, boost::match_default, true);
}

bool RegexList::empty() const {
  return expressions_ == nullptr || expressions_->list.empty();
}

void RegexList::clear() { expressions_.reset(); }

std::vector<std::string> RegexList::patterns() const {
  std::vector<std::string> texts;
  if (expressions_ == nullptr) return texts;
  texts.reserve(expressions_->list.size());
  for (const boost::regex& expression : expressions_->list) {
    texts.push_back(expression.str());
  }
  return texts;
}
