// Text of the Unicode ("W") entry points: SQLWCHAR strings are UTF-16 here
// (unixODBC's SQLWCHAR is two bytes), while the driver works on UTF-8 bytes,
// the form an ANSI application in a UTF-8 locale passes. A statement or a
// name converted from UTF-16 is thus the same text, byte for byte, as the
// ANSI application's.
#ifndef KESTRUNE_ODBC_CORE_WIDE_TEXT_H_
#define KESTRUNE_ODBC_CORE_WIDE_TEXT_H_

#include <string>

#include "odbc/core/odbc_api.h"

using WideString = std::basic_string<SQLWCHAR>;

// The number of SQLWCHAR units before the terminating NUL.
size_t wideLength(const SQLWCHAR* text);

// Whether `code` is a surrogate: a UTF-16 unit that stands for no character
// on its own.
inline bool isSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// The character at unit `i` of the `units` units of `text`, and in `size`
// how many units it takes: a surrogate pair is read whole (2), any other
// unit, a lone surrogate too, is itself (1).
inline char32_t wideCharacterAt(const SQLWCHAR* text, size_t units, size_t i, size_t& size) {
  const char32_t unit = text[i];
  if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    size = 2;
    return 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  size = 1;
  return unit;
}

// `units` SQLWCHAR units of `text` (up to the NUL for SQL_NTS; a null text or
// another negative length is empty) as UTF-8 into `out`. False when the text
// is not well-formed UTF-16 (a surrogate without its partner): `out` then
// holds each lone surrogate written \uXXXX (four upper-case hex digits), for
// showing, never for running. Throws std::bad_alloc only.
bool wideToUtf8(const SQLWCHAR* text, SQLINTEGER units, std::string& out);
// The same for a count of units already known, which may exceed what a
// SQLINTEGER holds.
bool wideUnitsToUtf8(const SQLWCHAR* text, size_t units, std::string& out);

// `text` as UTF-16. Bytes that are not well-formed UTF-8 become U+FFFD each:
// the driver's own texts are UTF-8, but a statement of an ANSI application
// in another locale need not be. Throws std::bad_alloc only.
WideString utf8ToWide(const std::string& text);

#endif  // KESTRUNE_ODBC_CORE_WIDE_TEXT_H_
