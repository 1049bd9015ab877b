// Quoted-printable body encoding for alert mails.
#ifndef KESTRUNE_ODBC_ALERTS_QUOTED_PRINTABLE_H_
#define KESTRUNE_ODBC_ALERTS_QUOTED_PRINTABLE_H_

#include <string>

// Encodes `text` byte by byte as a quoted-printable mail body. Printable
// ASCII other than "=" stays; a TAB or blank stays only when a printable
// byte follows it; LF and CR LF become a CR LF line break; every other
// byte, a CR on its own included, is "=" and two upper-case hex digits.
// After any byte that brings the column above 72, a soft line break "="
// CR LF follows, so no encoded line exceeds 76 characters. The result holds
// no bare CR or LF and ends with whatever the last byte gave (no line break
// is added).
std::string encodeQuotedPrintable(const std::string& text);

#endif  // KESTRUNE_ODBC_ALERTS_QUOTED_PRINTABLE_H_
