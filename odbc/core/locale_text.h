// A Unicode application's statement for a real driver that takes the ANSI
// functions only: its bytes in the locale's code set, made here and handed
// to the real Driver Manager's ANSI function, which passes them on to such a
// driver unchanged. The Driver Manager's own conversion would fall back to
// the low byte of each unit where it fails, and so run other text than the
// statement check read.
#ifndef KESTRUNE_ODBC_CORE_LOCALE_TEXT_H_
#define KESTRUNE_ODBC_CORE_LOCALE_TEXT_H_

#include <string>

#include "odbc/core/odbc_api.h"

// The code set of the process's current locale ("UTF-8", or
// "ANSI_X3.4-1968" in the C locale): the one the Driver Manager converts a
// connection's text with, chosen when the connection is made.
std::string localeCodeSet();

enum class LocaleBytes {
  kConverted,    // `out` holds the bytes for the real driver
  kIllFormed,    // not well-formed UTF-16
  kNotCarried,   // a character that `codeSet` cannot hold
};

// `units` SQLWCHAR units of `text` as bytes of `codeSet` in `out`, strictly.
// Units that the Driver Manager widened byte by byte from an ANSI call on a
// connection made with a W function become those bytes again: it widens so
// only where its own conversion of the application's bytes fails, which
// leaves no unit above U+00FF. Such units cannot always be told from a
// Unicode application's Latin-1 characters (café), so they are taken for
// bytes first only when they hold a C1 control (U+0080-U+009F), or in a
// UTF-8 locale form well-formed UTF-8 with a character beyond U+FFFF, and
// the Driver Manager's conversion of those bytes fails. Everything else is
// converted as characters; text that `codeSet` cannot hold goes on as the
// low bytes of its units when they are all below U+0100 (Latin-1 bytes in
// the C locale, as the Driver Manager's fallback sends them). Otherwise
// `out` holds the text as wideToUtf8 shows it, and `offending` a lone
// surrogate, or the first character that could not be converted, preferring
// one beyond U+00FF. Throws std::bad_alloc only.
LocaleBytes wideToLocaleBytes(const SQLWCHAR* text, size_t units, const std::string& codeSet,
                              std::string& out, char32_t& offending);

#endif  // KESTRUNE_ODBC_CORE_LOCALE_TEXT_H_
