// SQLRule: the statement normaliser, learning and matching of
// rules, and freeRuleList.
#include "rules/sql_rule.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "rules/checksum.h"

namespace {

// Character classes of the C locale on the byte as an unsigned value.
enum : unsigned char { kDigit = 1, kName = 2, kHex = 4, kSpecial = 8 };

struct CharTable {
  unsigned char cls[256];
  constexpr CharTable() : cls() {
    for (int c = '0'; c <= '9'; ++c) cls[c] = kDigit | kName | kHex;
    for (int c = 'a'; c <= 'z'; ++c) cls[c] = kName;
    for (int c = 'A'; c <= 'Z'; ++c) cls[c] = kName;
    for (int c = 'a'; c <= 'f'; ++c) cls[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c) cls[c] |= kHex;
    cls[static_cast<int>('_')] = kName;
    cls[static_cast<int>('$')] = kName;
    cls[static_cast<int>('@')] = kName;
    // Bytes that the plain-byte fast path must not skip outside comments:
    // quotes and digits start literals, '-', '/' and '*' make comment marks.
    for (int c = '0'; c <= '9'; ++c) cls[c] |= kSpecial;
    cls[static_cast<int>('\'')] |= kSpecial;
    cls[static_cast<int>('-')] |= kSpecial;
    cls[static_cast<int>('/')] |= kSpecial;
    cls[static_cast<int>('*')] |= kSpecial;
  }
};
constexpr CharTable kChars;

inline bool isDigit(unsigned char c) { return kChars.cls[c] & kDigit; }
inline bool isName(unsigned char c) { return kChars.cls[c] & kName; }
inline bool isHex(unsigned char c) { return kChars.cls[c] & kHex; }
inline bool isSpecial(unsigned char c) { return kChars.cls[c] & kSpecial; }

// The end of the run of plain bytes that starts at i: the index of the first
// special byte at or after i, or n. Sixteen bytes per step where SSE2 is
// there; statements are mostly plain bytes.
size_t plainRunEnd(const char* s, size_t i, size_t n) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('\'');
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i star = _mm_set1_epi8('*');
  // Adding 0x80 - '0' moves the digits, and only them, to the ten smallest
  // signed byte values.
  const __m128i toDigits = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i pastDigits = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, minus)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, star)));
    const __m128i digits = _mm_cmplt_epi8(_mm_add_epi8(v, toDigits), pastDigits);
    const int mask = _mm_movemask_epi8(_mm_or_si128(marks, digits));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && !isSpecial(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// "%08x" of a 32-bit value.
void formatId(uint32_t value, std::string& out) {
  static const char digits[] = "0123456789abcdef";
  char text[8];
  for (int k = 7; k >= 0; --k) {
    text[k] = digits[value & 15];
    value >>= 4;
  }
  out.assign(text, 8);
}

inline unsigned hexValue(unsigned char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Decimal text -> 32-bit float, the longest leading part that forms a number.
// std::from_chars is locale-independent (the viewer's Qt sets LC_NUMERIC from
// the environment); beyond the range of a float it leaves the value alone, so
// then the C library's conversion in the C locale decides (inf, 0, denormal).
float decimalValue(const char* first, const char* last) {
  float value = 0.0f;
  std::from_chars_result r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ec == std::errc()) return value;
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string text(first, last);
  if (cLocale != static_cast<locale_t>(0)) return strtof_l(text.c_str(), nullptr, cLocale);
  return std::strtof(text.c_str(), nullptr);
}

// The number in [first, last) when it is short enough to be converted
// exactly by arithmetic: at most seven digits with an optional point and no
// exponent letter. The digits then form an integer below 2^24 and the point
// a power of ten up to 10^7, both exact in a float, and the one rounding of
// their quotient gives the same float as the decimal conversion.
bool shortDecimal(const char* first, const char* last, float& value) {
  static const float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  if (last - first > 8) return false;
  uint32_t digits = 0;
  int count = 0, scale = 0;
  bool point = false;
  for (const char* p = first; p != last; ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    digits = digits * 10 + static_cast<uint32_t>(*p - '0');
    ++count;
    if (point) ++scale;
  }
  if (count > 7) return false;
  value = static_cast<float>(digits) / kPowersOfTen[scale];
  return true;
}

[[noreturn]] void throwFormatted(const char* format, int value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, value);
  throw std::string(buffer);
}

}  // namespace

SQLRule::SQLRule() : created(0), stamp(0), crc(0) {}

SQLRule::SQLRule(const std::string& statement) : created(0), stamp(0), crc(0) {
  parse(statement);  // parse frees what it made before it throws
}

SQLRule::~SQLRule() = default;

void SQLRule::parse(const std::string& statement) {
  variables.clear();
  try {
    const char* s = statement.data();
    const size_t n = statement.size();
    // The real drivers end a statement at its first NUL: what follows would
    // be checked but never run.
    if (const void* nul = std::memchr(s, 0, n)) {
      throwFormatted("Syntax Error: NUL byte at offset %d", static_cast<int>(static_cast<const char*>(nul) - s));
    }
    // A string literal of two bytes or more becomes the three of 'a' and a
    // number never grows, so the template fits in 1.5 times the statement.
    std::string tmpl(n + n / 2 + 1, '\0');
    char* const base = tmpl.data();
    char* out = base;  // end of the template so far
    // Built in key order and handed to the map whole. Room for a literal in
    // every eight bytes saves the moves of growing for most statements.
    VariableMap::sequence_type found;
    found.reserve(n / 8 + 1);

    int comment = 0;          // -1 line comment, n > 0 nested block comments
    unsigned char prev = 0;   // last character seen by the plain-byte step
    bool ident = false;       // prev continues a name
    size_t run = 0;           // start of the plain bytes not yet copied
    auto copyRun = [&](size_t to) {
      std::memcpy(out, s + run, to - run);
      out += to - run;
    };

    size_t i = 0;
    while (i < n) {
      if (comment == 0 && !isSpecial(static_cast<unsigned char>(s[i]))) {
        // Fast path: a run of plain bytes outside comments. Each would only
        // set ident and prev from itself, so the last one decides.
        const size_t j = plainRunEnd(s, i + 1, n);
        const unsigned char last = static_cast<unsigned char>(s[j - 1]);
        ident = isName(last);
        prev = last;
        i = j;
        if (i >= n) break;
      }
      const unsigned char ch = static_cast<unsigned char>(s[i]);
      if (comment == 0 && ch == '\'') {
        copyRun(i);
        size_t j = i + 1;
        const size_t piece = j;
        for (;;) {
          const void* quote = j < n ? std::memchr(s + j, '\'', n - j) : nullptr;
          if (quote == nullptr) throwFormatted("Syntax Error: invalid quote at offset %d", static_cast<int>(i));
          j = static_cast<size_t>(static_cast<const char*>(quote) - s);
          if (j + 1 < n && s[j + 1] == '\'') {
            j += 2;  // a doubled quote stays two quotes in the text
            continue;
          }
          break;
        }
        found.emplace_back(std::piecewise_construct, std::forward_as_tuple(static_cast<int>(out - base + 1)),
                           std::forward_as_tuple(SQLVariable::Text, std::string()));
        found.back().second.text.assign(s + piece, j - piece);  // copied once, in place
        std::memcpy(out, "'a'", 3);
        out += 3;
        ident = false;
        i = j + 1;
        run = i;
        continue;
      }
      if (comment == 0 && !ident && isDigit(ch)) {
        copyRun(i);
        // The number's text: an optional '-' taken from the template, then
        // the bytes s[i, j). Kept as a pointer range plus the sign.
        bool negative = false;
        if (out != base && out[-1] == '-') {
          --out;
          negative = true;
        }
        bool point = false, exponent = false, hex = false;
        size_t j = i + 1;
        while (j < n) {
          const unsigned char c = static_cast<unsigned char>(s[j]);
          if (isDigit(c) || (hex && isHex(c))) {
            ++j;
          } else if (c == '.' && !point && !hex) {
            point = true;
            ++j;
          } else if ((c == 'e' || c == 'E') && !exponent && !hex) {
            exponent = true;
            ++j;
          } else if ((c == 'x' || c == 'X') && !negative && j == i + 1 && ch == '0') {
            hex = true;
            ++j;
          } else {
            break;
          }
        }
        float value;
        if (hex) {
          uint32_t u = 0;
          for (size_t k = i + 2; k < j; ++k) u = (u << 4) | hexValue(static_cast<unsigned char>(s[k]));
          value = static_cast<float>(static_cast<int32_t>(u));
          // Wider than 32 bits: a value no learnt bound admits, of the sign a
          // 64-bit reading gives it (never NaN, which passes every bound).
          size_t lead = i + 2;
          while (lead < j && s[lead] == '0') ++lead;
          if (j - lead > 8) value = (j - lead == 16 && hexValue(static_cast<unsigned char>(s[lead])) >= 8) ? -HUGE_VALF : HUGE_VALF;
        } else if (!point && !exponent && j - i <= 9) {
          // Up to 9 digits: exact in 32 bits, and rounded to float once, as
          // the decimal conversion would.
          int32_t u = 0;
          for (size_t k = i; k < j; ++k) u = u * 10 + (s[k] - '0');
          value = static_cast<float>(negative ? -u : u);
          if (negative && u == 0) value = -0.0f;
        } else if (!exponent && shortDecimal(s + i, s + j, value)) {
          if (negative) value = -value;
        } else if (negative) {
          char local[64];
          const size_t len = j - i;
          if (len + 1 <= sizeof local) {
            local[0] = '-';
            std::memcpy(local + 1, s + i, len);
            value = decimalValue(local, local + len + 1);
          } else {
            std::string text = "-" + std::string(s + i, len);
            value = decimalValue(text.data(), text.data() + text.size());
          }
        } else {
          value = decimalValue(s + i, s + j);
        }
        found.emplace_back(std::piecewise_construct, std::forward_as_tuple(static_cast<int>(out - base)),
                           std::forward_as_tuple((point || exponent) ? SQLVariable::Float : SQLVariable::Integer,
                                                 value));
        *out++ = '0';
        i = j;
        run = i;
        continue;
      }
      // Any other byte, and every byte inside a comment.
      if (comment == 0 && ch == '-' && prev == '-') {
        comment = -1;
        prev = ch;
      } else if (comment >= 0 && ch == '*' && prev == '/') {
        ++comment;
        prev = ch;
      } else {
        ident = isName(ch);
        if (comment == -1 && ch == '\n') {
          comment = 0;
          ident = false;
          prev = ch;
        } else if (comment > 0 && ch == '/' && prev == '*') {
          --comment;
          ident = false;
          prev = ' ';
        } else {
          prev = ch;
        }
      }
      ++i;
    }
    if (comment > 0) throw std::string("Syntax Error: unclosed block comment");
    copyRun(n);
    tmpl.resize(static_cast<size_t>(out - base));

    templateText.swap(tmpl);
    variables.adopt_sequence(boost::container::ordered_unique_range, std::move(found));
    const void* nul = std::memchr(templateText.data(), 0, templateText.size());
    const size_t crcLength =
        nul ? static_cast<size_t>(static_cast<const char*>(nul) - templateText.data()) : templateText.size();
    crc = crc32Of(templateText.data(), crcLength);
    formatId(crc, id);
    created = static_cast<int32_t>(std::time(nullptr));
    stamp = created ^ static_cast<int32_t>(crc) ^ STAMP_MASK;
  } catch (const std::bad_alloc&) {
    // Whatever allocation of the normaliser fails (the variables, the
    // template, a text) is reported the same way: it throws std::string only.
    variables.clear();
    throw std::string("Malloc error");
  } catch (...) {
    variables.clear();
    throw;
  }
}

bool SQLRule::learn(const SQLRule& seen, bool caseSensitive) {
  if (variables.size() != seen.variables.size()) return false;
  int count = 0;
  for (auto& entry : variables) {
    auto other = seen.variables.find(entry.first);
    if (other == seen.variables.end()) break;  // changes already made stay
    if (entry.second.learn(other->second, caseSensitive)) ++count;
  }
  return count > 0;
}

bool SQLRule::match(const SQLRule& seen, bool caseSensitive) const {
  if (variables.size() != seen.variables.size()) return false;
  // Both maps are ordered by offset: walk them side by side.
  auto other = seen.variables.begin();
  for (const auto& entry : variables) {
    if (other == seen.variables.end() || other->first != entry.first) {
      other = seen.variables.find(entry.first);
      if (other == seen.variables.end()) return false;
    }
    if (!entry.second.match(other->second, caseSensitive)) return false;
    ++other;
  }
  return true;
}

void freeRuleList(RuleList* list) {
  if (list == nullptr) return;
  for (SQLRule* rule : *list) delete rule;
  delete list;
}
