// The installer's attribute list: NUL-terminated "key=value" strings, the
// last one followed by an empty string.
#ifndef KESTRUNE_ODBC_SETUP_ATTRIBUTES_H_
#define KESTRUNE_ODBC_SETUP_ATTRIBUTES_H_

// The value of the first string of `list` whose first characters equal `key`
// without regard to case and are followed by "=", or null. A null list, or
// one that starts with the empty string, has no attributes. The value points
// into `list`.
const char* findAttribute(const char* list, const char* key);

#endif  // KESTRUNE_ODBC_SETUP_ATTRIBUTES_H_
