#include "odbc/setup/attributes.h"

#include <strings.h>

#include <cstring>

const char* findAttribute(const char* list, const char* key) {
  if (list == nullptr) return nullptr;
  const std::size_t n = strlen(key);
  for (const char* entry = list; *entry != '\0'; entry += strlen(entry) + 1) {
    // strncasecmp stops at the entry's end, so a shorter entry never reads
    // past its terminating zero.
    if (strncasecmp(entry, key, n) == 0 && entry[n] == '=') return entry + n + 1;
  }
  return nullptr;
}
