#include "odbc/core/locale_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <utility>

#include "odbc/core/wide_text.h"

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUtf16 = "UTF-16LE";
constexpr const char* kUcs2 = "UCS-2LE";  // what the Driver Manager converts with
#else
constexpr const char* kUtf16 = "UTF-16BE";
constexpr const char* kUcs2 = "UCS-2BE";
#endif

// One iconv conversion, strict: no transliteration, nothing skipped.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (isOpen()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool isOpen() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `size` bytes at `in` whole, appending to `out` when it is not
  // null. False when some input cannot be converted exactly; `stop` is then
  // the offset of the input where it stopped.
  bool convert(const char* in, size_t size, std::string* out, size_t& stop) {
    char* next = const_cast<char*>(in);
    size_t left = size;
    bool done = false;
    while (!done) {
      char buffer[512];
      char* written = buffer;
      size_t room = sizeof buffer;
      // With the input used up, one more call writes what ends a shift state.
      const bool ending = left == 0;
      const size_t result = ending ? iconv(cd_, nullptr, nullptr, &written, &room)
                                   : iconv(cd_, &next, &left, &written, &room);
      const bool full = result == static_cast<size_t>(-1) && errno == E2BIG;
      if (out != nullptr) out->append(buffer, static_cast<size_t>(written - buffer));
      stop = static_cast<size_t>(next - in);
      // A count above zero tells of a conversion that was not exact.
      if (result != 0 && !full) return false;
      done = ending && !full;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Whether the Driver Manager made `text` by widening an ANSI call's bytes
// one by one (see wideToLocaleBytes); then `out` holds those bytes.
bool widenedByteByByte(const SQLWCHAR* text, size_t units, const std::string& codeSet,
                       std::string& out) {
  const bool utf8 = codeSet == "UTF-8";
  bool mayFail = false;
  for (size_t i = 0; i < units; ++i) {
    if (text[i] > 0xFF) return false;
    // Every code set here holds ASCII, so the conversion of ASCII never
    // fails; of well-formed UTF-8 it fails only at a character beyond
    // U+FFFF, whose first byte is one of these.
    if (utf8 ? text[i] >= 0xF0 && text[i] <= 0xF4 : text[i] >= 0x80) mayFail = true;
  }
  if (!mayFail) return false;
  std::string bytes(units, '\0');
  for (size_t i = 0; i < units; ++i) bytes[i] = static_cast<char>(text[i]);
  size_t stop;
  if (utf8) {
    // Well-formed, the bytes hold a character beyond U+FFFF, on which the
    // Driver Manager's conversion failed. Not well-formed, the units are a
    // Unicode application's own characters (see wideToLocaleBytes).
    Converter wellFormed(kUtf16, "UTF-8");
    if (!wellFormed.convert(bytes.data(), bytes.size(), nullptr, stop)) return false;
  } else {
    Converter managers(kUcs2, codeSet.c_str());
    if (!managers.isOpen() || managers.convert(bytes.data(), bytes.size(), nullptr, stop)) {
      return false;
    }
  }
  out = std::move(bytes);
  return true;
}

}  // namespace

std::string localeCodeSet() {
  const char* codeSet = nl_langinfo(CODESET);
  return codeSet != nullptr ? codeSet : "";
}

LocaleBytes wideToLocaleBytes(const SQLWCHAR* text, size_t units, const std::string& codeSet,
                              std::string& out, char32_t& offending) {
  if (widenedByteByByte(text, units, codeSet, out)) return LocaleBytes::kConverted;
  // One pass makes the UTF-8 form, the bytes themselves in a UTF-8 locale
  // and what a refusal shows in any other, and tells a lone surrogate.
  size_t size = 1;
  if (!wideToUtf8(text, static_cast<SQLINTEGER>(units), out)) {
    for (size_t i = 0; i < units; i += size) {
      offending = wideCharacterAt(text, units, i, size);
      if (isSurrogate(offending)) break;
    }
    return LocaleBytes::kIllFormed;
  }
  if (codeSet == "UTF-8") return LocaleBytes::kConverted;
  size_t ascii = 0;
  while (ascii < units && text[ascii] < 0x80) ++ascii;
  if (ascii == units) return LocaleBytes::kConverted;  // the same bytes in every code set here
  std::string bytes;
  size_t stop = 0;
  Converter toLocale(codeSet.c_str(), kUtf16);
  if (toLocale.isOpen() &&
      toLocale.convert(reinterpret_cast<const char*>(text), units * sizeof(SQLWCHAR), &bytes, stop)) {
    out = std::move(bytes);
    return LocaleBytes::kConverted;
  }
  const size_t at = stop / sizeof(SQLWCHAR);
  offending = at < units ? wideCharacterAt(text, units, at, size) : 0;
  return LocaleBytes::kNotCarried;
}
