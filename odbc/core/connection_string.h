// ODBC connection strings: "KEY=value;KEY={value with ;};..." scanned into an
// ordered attribute list and written back from one.
#ifndef KESTRUNE_ODBC_CORE_CONNECTION_STRING_H_
#define KESTRUNE_ODBC_CORE_CONNECTION_STRING_H_

#include <string>
#include <utility>
#include <vector>

using ConnectionAttributes = std::vector<std::pair<std::string, std::string>>;

// Appends the attributes of `text` to `attributes`, in order. Keys are
// upper-cased (a-z only) and both key and value are trimmed of white space;
// a value in braces runs to its first single "}" ("}}" inside braces stands
// for one "}") and what follows up to the next ";" is skipped. "KEY=" and
// "KEY=;" give an empty value; a key without "=" or an unclosed brace at the
// end is dropped. With `skipDsn`,
// attributes whose key is "DSN" are dropped. Throws std::bad_alloc only.
void scanConnectionString(const std::string& text, bool skipDsn,
                          ConnectionAttributes& attributes);

// The attributes written as "KEY=value;" each, so that the text scans back to
// the same list: a value holding ";" or beginning with "{" is written in
// braces, its "}" doubled; an attribute with an empty key is left out. When
// `dsnValue` is not null it replaces the value of every "DSN" key.
// Throws std::bad_alloc only.
std::string buildConnectionString(const ConnectionAttributes& attributes,
                                  const std::string* dsnValue);

#endif  // KESTRUNE_ODBC_CORE_CONNECTION_STRING_H_
