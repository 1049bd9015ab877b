/*
 * Parses ODBC connection strings into ordered key/value pairs and writes such pairs back out.
 * scanConnectionString walks the text once with a state machine, upper-casing keys and trimming
 * keys and values; buildConnectionString reverses it, using braces only where the scanner would
 * misread a plain value. Because scanned keys come out upper case, the builder can match "DSN"
 * exactly.
 */
#include "odbc/core/connection_string.h"

#include <cctype>

namespace {

// Only ASCII letters change, so keys fold the same way under any locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips any whitespace, newlines included, whereas isBlank skips only spaces and tabs between
// pairs.
void trim(std::string& s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t end = s.size();
  while (end > 0 && space(s[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && space(s[begin])) ++begin;
  s = s.substr(begin, end - begin);
}

bool isDsn(const std::string& key) {
  return key.size() == 3 && upper(key[0]) == 'D' && upper(key[1]) == 'S' &&
         upper(key[2]) == 'N';
}

}  // namespace

void scanConnectionString(const std::string& text, bool skipDsn,
                          ConnectionAttributes& attributes) {
  enum State { kBeforeKey, kInKey, kAfterEquals, kInValue, kInBraces, kAfterBraces };
  State state = kBeforeKey;
  std::string name;
  std::string value;
  auto store = [&]() {
    trim(name);
    trim(value);
    // Duplicate keys are all kept, in text order; with skipDsn a DSN key is dropped in any letter
    // case.
    if (!(skipDsn && isDsn(name))) attributes.emplace_back(name, value);
    name.clear();
    value.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case kBeforeKey:
        if (!isBlank(c)) {
          name.assign(1, upper(c));
          state = kInKey;
        }
        break;
      case kInKey:
        if (c == '=') {
          state = kAfterEquals;
        } else {
          name.push_back(upper(c));
        }
        break;
      case kAfterEquals:
        if (isBlank(c)) break;
        if (c == '{') {
          state = kInBraces;
        } else if (c == ';') {
          store();
          state = kBeforeKey;
        } else {
          value.assign(1, c);
          state = kInValue;
        }
        break;
      case kInValue:
        if (c == ';') {
          store();
          state = kBeforeKey;
        } else {
          value.push_back(c);
        }
        break;
      case kInBraces:
        // Example: "{a}}b}" gives the value "a}b", and its last "}" ends the value.
        if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
          value.push_back('}');  // "}}" inside braces stands for one "}"
          ++i;
        } else if (c == '}') {
          store();
          state = kAfterBraces;
        } else {
          value.push_back(c);
        }
        break;
      case kAfterBraces:
        // Text after the closing brace is ignored up to the next ";": "K={x} y;" gives K=x.
        if (c == ';') state = kBeforeKey;
        break;
    }
  }
  // When the text ends, a pending plain or empty value is stored, while a key with no "=" or an
  // unclosed brace is dropped.
  if (state == kInValue || state == kAfterEquals) store();
}

std::string buildConnectionString(const ConnectionAttributes& attributes,
                                  const std::string* dsnValue) {
  std::string buf;
  for (const auto& [key, ownValue] : attributes) {
    // An empty key would be read back as a key that swallows what follows.
    if (key.empty()) continue;
    const std::string& value =
        (dsnValue != nullptr && key == "DSN") ? *dsnValue : ownValue;
    buf += key;
    buf += '=';
    // A ";" would end a plain value and a leading "{" would open braces, so
    // such values go in braces, where a "}" is written "}}". Any other value,
    // one holding a "}" included, reads back as it stands.
    if (value.find(';') != std::string::npos || (!value.empty() && value[0] == '{')) {
      buf += '{';
      for (char c : value) {
        buf += c;
        if (c == '}') buf += '}';
      }
      buf += "};";
    } else {
      buf += value;
      buf += ';';
    }
  }
  return buf;
}
