#include "odbc/alerts/quoted_printable.h"

#include <cstddef>

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isPrintable(unsigned char byte) { return byte >= 33 && byte <= 126; }

}  // namespace

std::string encodeQuotedPrintable(const std::string& text) {
  std::string encoded;
  encoded.reserve(text.size() + text.size() / 4 + 8);
  int column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    bool literal = false;
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;  // the LF that follows writes the whole line break
    } else if (byte == '\n') {
      encoded += "\r\n";
      column = 0;
      continue;
    } else if (byte == '\t' || byte == ' ') {
      // Whitespace at a line's end would be stripped in transit, so it
      // stays literal only before a printable byte.
      literal = i + 1 < text.size() &&
                isPrintable(static_cast<unsigned char>(text[i + 1]));
    } else {
      literal = isPrintable(byte) && byte != '=';
    }
    if (literal) {
      encoded += static_cast<char>(byte);
      column += 1;
    } else {
      encoded += '=';
      encoded += hexDigits[byte >> 4];
      encoded += hexDigits[byte & 0x0F];
      column += 3;
    }
    if (column > 72) {
      encoded += "=\r\n";
      column = 0;
    }
  }
  return encoded;
}
