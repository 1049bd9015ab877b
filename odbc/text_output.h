// Text that the driver answers itself (own diagnostics, its ODBC version,
// kept attributes), written the ODBC way.
#ifndef KESTRUNE_ODBC_TEXT_OUTPUT_H_
#define KESTRUNE_ODBC_TEXT_OUTPUT_H_

#include <algorithm>
#include <cstring>
#include <string>

#include "odbc/odbc_api.h"

// Copies at most bufferLength - 1 bytes of `text` and a NUL into `buffer`
// (when it is not null and bufferLength > 0) and the full length to
// `*textLength` (when not null). SQL_SUCCESS_WITH_INFO when the text was cut.
template <typename Length>
SQLRETURN writeText(const std::string& text, SQLCHAR* buffer, Length bufferLength,
                    Length* textLength) {
  Length full = static_cast<Length>(text.size());
  if (buffer != nullptr && bufferLength > 0) {
    size_t n = std::min(text.size(), static_cast<size_t>(bufferLength - 1));
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  if (textLength != nullptr) *textLength = full;
  return full >= bufferLength ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

#endif  // KESTRUNE_ODBC_TEXT_OUTPUT_H_
