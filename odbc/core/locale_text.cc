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
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a failed call may leave a shift state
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

// `units` units of `text`, each below U+0100, as one byte each: the bytes
// that the Driver Manager widened, or the Latin-1 bytes that its own
// fallback sends for such units.
std::string lowBytes(const SQLWCHAR* text, size_t units) {
  std::string bytes(units, '\0');
  for (size_t i = 0; i < units; ++i) bytes[i] = static_cast<char>(text[i]);
  return bytes;
}

bool allBelowU0100(const SQLWCHAR* text, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (text[i] > 0xFF) return false;
  }
  return true;
}

// Whether the Driver Manager's conversion of an ANSI call's `bytes` from
// `codeSet` fails, the one case in which it widens them one by one.
bool managerConversionFails(const std::string& bytes, const std::string& codeSet) {
  Converter managers(kUcs2, codeSet.c_str());
  size_t stop;
  return managers.isOpen() && !managers.convert(bytes.data(), bytes.size(), nullptr, stop);
}

// Whether `text` is an ANSI call's bytes that the Driver Manager widened
// (see wideToLocaleBytes); then `out` holds those bytes. Told by a C1
// control (U+0080-U+009F), which Unicode applications practically never
// send while widened UTF-8 and cp1252 nearly always hold one, or in a UTF-8
// locale by bytes that are well-formed UTF-8 with a character beyond U+FFFF;
// either way only where the Driver Manager's conversion of those bytes
// fails, as it must have for it to widen them.
bool widenedByteByByte(const SQLWCHAR* text, size_t units, const std::string& codeSet,
                       std::string& out) {
  if (!allBelowU0100(text, units)) return false;
  const bool utf8 = codeSet == "UTF-8";
  bool c1 = false;
  bool fourByteLead = false;
  for (size_t i = 0; i < units; ++i) {
    if (text[i] >= 0x80 && text[i] <= 0x9F) c1 = true;
    if (text[i] >= 0xF0 && text[i] <= 0xF4) fourByteLead = true;
  }
  if (!c1 && !(utf8 && fourByteLead)) return false;
  std::string bytes = lowBytes(text, units);
  if (!c1) {
    // Not well-formed, the units are a Unicode application's own Latin-1
    // characters (ð and others that are no UTF-8 as bytes).
    size_t stop;
    Converter wellFormed(kUtf16, "UTF-8");
    if (!wellFormed.convert(bytes.data(), bytes.size(), nullptr, stop)) return false;
  }
  if (!managerConversionFails(bytes, codeSet)) return false;
  out = std::move(bytes);
  return true;
}

// The character that a refusal of `text`, which `codeSet` cannot hold, names:
// the first one that it cannot hold and that is beyond U+00FF (those up to it
// would pass as their low bytes), the one at unit `at` when there is none.
char32_t refusedCharacter(const SQLWCHAR* text, size_t units, const std::string& codeSet,
                          size_t at) {
  size_t size = 1;
  const char32_t first = wideCharacterAt(text, units, at, size);
  Converter toLocale(codeSet.c_str(), kUtf16);
  for (size_t i = at; i < units && toLocale.isOpen();) {
    const char32_t code = wideCharacterAt(text, units, i, size);
    if (code > 0xFF) return code;
    i += size;
    size_t stop = 0;
    if (toLocale.convert(reinterpret_cast<const char*>(text + i), (units - i) * sizeof(SQLWCHAR),
                         nullptr, stop)) {
      break;
    }
    i += stop / sizeof(SQLWCHAR);
  }
  return first;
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
  if (!wideUnitsToUtf8(text, units, out)) {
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
  // Not characters of the code set: units that are all below U+0100 go on
  // as their bytes, whether the Driver Manager widened them or a Unicode
  // application's characters are sent as its own fallback sends them.
  if (allBelowU0100(text, units)) {
    out = lowBytes(text, units);
    return LocaleBytes::kConverted;
  }
  const size_t at = stop / sizeof(SQLWCHAR);
  offending = at < units ? refusedCharacter(text, units, codeSet, at) : 0;
  return LocaleBytes::kNotCarried;
}
