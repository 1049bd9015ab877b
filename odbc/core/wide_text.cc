#include "odbc/core/wide_text.h"

namespace {

// Each byte that starts no well-formed UTF-8 sequence becomes this character in utf8ToWide.
constexpr char32_t kReplacement = 0xFFFD;

// Callers pass at most U+10FFFF, so four bytes always suffice; for example, U+20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void appendUtf16(char32_t code, WideString& out) {
  if (code < 0x10000) {
    out += static_cast<SQLWCHAR>(code);
  } else {
    // For example, U+1F600 minus 0x10000 is 0xF600, which gives D83D and then DE00.
    code -= 0x10000;
    out += static_cast<SQLWCHAR>(0xD800 + (code >> 10));
    out += static_cast<SQLWCHAR>(0xDC00 + (code & 0x3FF));
  }
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length
// in `size`; kReplacement with size 1 for a byte that starts none (overlong
// forms, surrogates and values above U+10FFFF included).
char32_t decodeUtf8(const std::string& text, size_t i, size_t& size) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size = 1;
  if (lead < 0x80) return lead;
  size_t length;
  char32_t code;
  char32_t least;
  // C0 and C1 are left out because they can only start overlong forms; the least check below
  // catches the rest.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return kReplacement;
  }
  // Only the lead byte of a cut-off sequence is consumed, so each byte after it is decoded again
  // on its own.
  if (i + length > text.size()) return kReplacement;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return kReplacement;
  }
  size = length;
  return code;
}

}  // namespace

size_t wideLength(const SQLWCHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool wideToUtf8(const SQLWCHAR* text, SQLINTEGER units, std::string& out) {
  if (text == nullptr || (units < 0 && units != SQL_NTS)) {
    out.clear();
    return true;
  }
  return wideUnitsToUtf8(text, units == SQL_NTS ? wideLength(text) : static_cast<size_t>(units),
                         out);
}

bool wideUnitsToUtf8(const SQLWCHAR* text, size_t n, std::string& out) {
  out.clear();
  if (text == nullptr) return true;
  // One byte per unit is a lower bound, enough for ASCII text without regrowth.
  out.reserve(n);
  bool wellFormed = true;
  size_t size = 1;
  for (size_t i = 0; i < n; i += size) {
    const char32_t code = wideCharacterAt(text, n, i, size);
    if (isSurrogate(code)) {
      // Shown as sent, so that a log line tells what the application passed.
      static const char kHex[] = "0123456789ABCDEF";
      wellFormed = false;
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
      continue;
    }
    appendUtf8(code, out);
  }
  return wellFormed;
}

WideString utf8ToWide(const std::string& text) {
  WideString out;
  out.reserve(text.size());
  // decodeUtf8 always sets size to at least 1, so the loop always advances.
  for (size_t i = 0; i < text.size();) {
    size_t size;
    appendUtf16(decodeUtf8(text, i, size), out);
    i += size;
  }
  return out;
}
