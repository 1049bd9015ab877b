// The installer's attribute list: NUL-terminated "key=value" strings, the
// last one followed by an empty string.
#ifndef KESTRUNE_ODBC_SETUP_ATTRIBUTES_H_
#define KESTRUNE_ODBC_SETUP_ATTRIBUTES_H_

#include <string>
#include <vector>

// The value of the first string of `list` whose first characters equal `key`
// without regard to case and are followed by "=", or null. A null list, or
// one that starts with the empty string, has no attributes. The value points
// into `list`.
const char* findAttribute(const char* list, const char* key);

struct Attribute {
  std::string key;
  std::string value;
  // False for a string without "=": `key` then holds the whole string.
  bool hasValue;
};

// Every string of `list` in order, split at its first "=". A null list gives
// none. Throws std::bad_alloc.
std::vector<Attribute> parseAttributes(const char* list);

#endif  // KESTRUNE_ODBC_SETUP_ATTRIBUTES_H_
