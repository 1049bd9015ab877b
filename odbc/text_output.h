// Text that the driver answers itself (own diagnostics, its ODBC version),
// written the ODBC way.
#ifndef KESTRUNE_ODBC_TEXT_OUTPUT_H_
#define KESTRUNE_ODBC_TEXT_OUTPUT_H_

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "odbc/core/odbc_api.h"
#include "odbc/core/wide_text.h"

// Copies at most bufferLength - 1 bytes of `text` and a NUL into `buffer`
// (when it is not null and bufferLength > 0) and the full length to
// `*textLength` (when not null). SQL_SUCCESS_WITH_INFO when the text was cut.
// A text longer than the largest buffer of type `Length` can take with its
// NUL is reported as that long (one less than the type's maximum) and always
// as cut: an application that sizes its buffer as the length plus one, as
// many do, still gets a size it can pass.
template <typename Length>
SQLRETURN writeText(const std::string& text, SQLCHAR* buffer, Length bufferLength,
                    Length* textLength) {
  constexpr size_t kMaxLength =
      static_cast<size_t>(std::numeric_limits<Length>::max()) - 1;
  const bool fits = text.size() <= kMaxLength;
  Length full = static_cast<Length>(fits ? text.size() : kMaxLength);
  if (buffer != nullptr && bufferLength > 0) {
    size_t n = std::min(text.size(), static_cast<size_t>(bufferLength - 1));
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  if (textLength != nullptr) *textLength = full;
  return !fits || full >= bufferLength ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The same for the Unicode entry points: `text` in UTF-16 units into a
// SQLWCHAR buffer. With `lengthsInBytes` (the functions whose buffer is a
// SQLPOINTER, such as SQLGetDiagFieldW and SQLGetInfoW) bufferLength and the
// length count bytes, otherwise SQLWCHAR units. A cut never splits a
// surrogate pair, so the buffer holds whole characters only; the length is
// always the full text's, clamped as writeText clamps it.
template <typename Length>
SQLRETURN writeWideText(const WideString& text, SQLWCHAR* buffer, Length bufferLength,
                        Length* textLength, bool lengthsInBytes = false) {
  const size_t unitSize = lengthsInBytes ? sizeof(SQLWCHAR) : 1;
  constexpr size_t kMaxLength =
      static_cast<size_t>(std::numeric_limits<Length>::max()) - 1;
  const size_t maxUnits = kMaxLength / unitSize;
  const bool fits = text.size() <= maxUnits;
  const size_t room = bufferLength > 0 ? static_cast<size_t>(bufferLength) / unitSize : 0;
  if (buffer != nullptr && room > 0) {
    size_t n = std::min(text.size(), room - 1);
    if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
  }
  if (textLength != nullptr) {
    *textLength = static_cast<Length>((fits ? text.size() : maxUnits) * unitSize);
  }
  return !fits || text.size() + 1 > room ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

#endif  // KESTRUNE_ODBC_TEXT_OUTPUT_H_
