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

// The index of the first quote in s[i, n), or n. Most texts are short: the
// first bytes are looked at here, sixteen a step where SSE2 is there, and
// only a longer search goes to memchr.
size_t nextQuote(const char* s, size_t i, size_t n) {
  const size_t near = n - i > 64 ? i + 64 : n;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('\'');
  for (; i + 16 <= near; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, quote));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < near; ++i) {
    if (s[i] == '\'') return i;
  }
  if (i >= n) return n;
  const void* found = std::memchr(s + i, '\'', n - i);
  return found ? static_cast<size_t>(static_cast<const char*>(found) - s) : n;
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

// The index of the quote that closes the text literal whose opening quote is
// s[open]; a doubled quote inside is part of the text. The search starts at
// `from`: open + 1, or the first quote after it when that is known already.
// Throws the normaliser's message when no quote closes it.
size_t closingQuote(const char* s, size_t open, size_t n, size_t from) {
  size_t j = from;
  for (;;) {
    j = j < n ? nextQuote(s, j, n) : n;
    if (j >= n) throwFormatted("Syntax Error: invalid quote at offset %d", static_cast<int>(open));
    if (j + 1 < n && s[j + 1] == '\'') {
      j += 2;  // a doubled quote stays two quotes in the text
      continue;
    }
    return j;
  }
}

// A number literal as read from the statement.
struct Number {
  size_t end;  // index of the first byte after it
  int type;    // SQLVariable::Integer or SQLVariable::Float
  float value;
};

// The value of the number text s[first, last), with the sign of a '-' that
// came before it. `hex`: "0x" and hex digits, read as a signed 32-bit
// integer; wider than 32 bits, a value no learnt bound admits, of the sign a
// 64-bit reading gives it (never NaN, which passes every bound). Without
// point or exponent, up to 9 digits are exact in 32 bits and rounded to
// float once, as the decimal conversion would.
float numberValue(const char* first, const char* last, bool negative, bool point, bool exponent, bool hex) {
  const size_t length = static_cast<size_t>(last - first);
  if (hex) {
    const char* lead = first + 2;
    while (lead < last && *lead == '0') ++lead;
    if (last - lead > 8) {
      return (last - lead == 16 && hexValue(static_cast<unsigned char>(*lead)) >= 8) ? -HUGE_VALF : HUGE_VALF;
    }
    uint32_t u = 0;
    for (const char* p = first + 2; p < last; ++p) u = (u << 4) | hexValue(static_cast<unsigned char>(*p));
    return static_cast<float>(static_cast<int32_t>(u));
  }
  if (!point && !exponent && length <= 9) {
    int32_t u = 0;
    for (const char* p = first; p < last; ++p) u = u * 10 + (*p - '0');
    if (negative && u == 0) return -0.0f;
    return static_cast<float>(negative ? -u : u);
  }
  float value;
  if (!exponent && shortDecimal(first, last, value)) return negative ? -value : value;
  if (!negative) return decimalValue(first, last);
  char local[64];
  if (length + 1 <= sizeof local) {
    local[0] = '-';
    std::memcpy(local + 1, first, length);
    return decimalValue(local, local + length + 1);
  }
  const std::string text = "-" + std::string(first, length);
  return decimalValue(text.data(), text.data() + text.size());
}

// Reads the number whose first digit is s[i]: digits with at most one point
// and one exponent letter ('e' or 'E', no sign of its own), or "0x" and hex
// digits when there is no '-' before it. The first byte that does not fit
// ends it.
Number readNumber(const char* s, size_t i, size_t n, bool negative) {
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
    } else if ((c == 'x' || c == 'X') && !negative && j == i + 1 && s[i] == '0') {
      hex = true;
      ++j;
    } else {
      break;
    }
  }
  const int type = (point || exponent) ? SQLVariable::Float : SQLVariable::Integer;
  return {j, type, numberValue(s + i, s + j, negative, point, exponent, hex)};
}

// What the bytes outside literals have opened: line and block comments (a
// literal inside a comment is not one), and whether the last byte continues
// a name (a digit then continues the name instead of starting a number).
// Fed every byte outside literals in order; a run of plain bytes at once.
class ScanState {
 public:
  bool inComment() const { return comment_ != 0; }
  bool inBlockComment() const { return comment_ > 0; }
  bool inName() const { return ident_; }

  // A run of plain bytes outside comments ending with `last`: each would
  // only set the state from itself, so the last one decides.
  void plainRun(unsigned char last) {
    ident_ = isName(last);
    prev_ = last;
  }
  // A text literal ends no name and leaves the comment marks as they were.
  void textLiteral() { ident_ = false; }

  // Any other byte, and every byte inside a comment. "--" opens a line
  // comment that the next line feed closes; "/*" opens a block comment,
  // nested ones included, and "*/" closes one. A closing '/' starts no
  // new mark.
  void step(unsigned char ch) {
    if (comment_ == 0 && ch == '-' && prev_ == '-') {
      comment_ = -1;
      prev_ = ch;
    } else if (comment_ >= 0 && ch == '*' && prev_ == '/') {
      ++comment_;
      prev_ = ch;
    } else {
      ident_ = isName(ch);
      if (comment_ == -1 && ch == '\n') {
        comment_ = 0;
        ident_ = false;
        prev_ = ch;
      } else if (comment_ > 0 && ch == '/' && prev_ == '*') {
        --comment_;
        ident_ = false;
        prev_ = ' ';
      } else {
        prev_ = ch;
      }
    }
  }

 private:
  int comment_ = 0;         // -1 line comment, n > 0 nested block comments
  unsigned char prev_ = 0;  // the last byte seen outside literals
  bool ident_ = false;      // prev_ continues a name
};

// The number of runs of digits in s[i, end); `digitBefore` says whether
// s[i - 1] was a digit and is left saying whether s[end - 1] was.
size_t digitRuns(const char* s, size_t i, size_t end, bool& digitBefore) {
  size_t runs = 0;
  unsigned before = digitBefore ? 1 : 0;
#ifdef __SSE2__
  const __m128i toDigits = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i pastDigits = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  for (; i + 16 <= end; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(v, toDigits), pastDigits)));
    // Few bits are set in most blocks: counting them one by one costs less
    // than a population count without the instruction for it.
    unsigned starts = digits & ~((digits << 1) | before) & 0xffff;
    for (; starts != 0; starts &= starts - 1) ++runs;
    before = (digits >> 15) & 1;
  }
#endif
  for (; i < end; ++i) {
    const unsigned digit = isDigit(static_cast<unsigned char>(s[i])) ? 1 : 0;
    runs += digit & ~before;
    before = digit;
  }
  digitBefore = before != 0;
  return runs;
}

// About how many literals a statement holds and how long its template is,
// read before the scan so that the variables and the template are each
// allocated once: a block grown during the scan moves everything made so
// far and leaves the old blocks behind, and a fixed guess fits only some
// statements. A text is a pair of quotes and becomes three bytes; a number
// starts a run of digits outside the texts. Never too low unless a comment
// holds a quote, and a figure too low only makes a block grow.
struct Estimate {
  size_t literals;
  size_t templateLength;
  // The longest pair of quotes: the scan need not search a long text twice.
  size_t longestOpen;   // n when there is none
  size_t longestClose;
};

Estimate estimate(const char* s, size_t n) {
  Estimate e{0, n, n, n};
  size_t i = 0;
  bool digitBefore = false;
  while (i < n) {
    const size_t quote = nextQuote(s, i, n);
    e.literals += digitRuns(s, i, quote, digitBefore);
    if (quote >= n) break;
    const size_t close = nextQuote(s, quote + 1, n);
    if (close >= n) break;
    const size_t end = close + 1;
    if (e.longestOpen == n || end - quote > e.longestClose - e.longestOpen) {
      e.longestOpen = quote;
      e.longestClose = end - 1;
    }
    ++e.literals;
    e.templateLength = e.templateLength - (end - quote) + 3;
    i = end;
    digitBefore = false;
  }
  return e;
}

// A rule parsed again keeps the block of its variables up to this size
// whatever the new statement's count.
constexpr size_t kKeptVariableBytes = 1 << 20;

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
    const Estimate expected = estimate(s, n);
    std::string tmpl;
    tmpl.reserve(expected.templateLength);
    // Built in key order and handed to the map whole, in the block of the
    // variables this rule held before when it is large enough and not far
    // too large: a rule parsed again and again (the driver's, once per
    // statement) then allocates no block for them.
    VariableMap::sequence_type found = variables.extract_sequence();
    if (found.capacity() * sizeof(VariableMap::value_type) > kKeptVariableBytes &&
        found.capacity() > 4 * expected.literals) {
      VariableMap::sequence_type().swap(found);
    }
    found.reserve(expected.literals);

    ScanState state;
    size_t run = 0;  // start of the plain bytes not yet copied
    size_t i = 0;
    while (i < n) {
      if (!state.inComment() && !isSpecial(static_cast<unsigned char>(s[i]))) {
        const size_t j = plainRunEnd(s, i + 1, n);
        state.plainRun(static_cast<unsigned char>(s[j - 1]));
        i = j;
        if (i >= n) break;
      }
      const unsigned char ch = static_cast<unsigned char>(s[i]);
      if (!state.inComment() && ch == '\'') {
        const size_t close = closingQuote(s, i, n, i == expected.longestOpen ? expected.longestClose : i + 1);
        tmpl.append(s + run, i - run);
        found.emplace_back(std::piecewise_construct, std::forward_as_tuple(static_cast<int>(tmpl.size() + 1)),
                           std::forward_as_tuple(SQLVariable::Text, std::string()));
        found.back().second.text.assign(s + i + 1, close - i - 1);  // copied once, in place
        tmpl.append("'a'", 3);
        state.textLiteral();
        i = close + 1;
        run = i;
        continue;
      }
      if (!state.inComment() && !state.inName() && isDigit(ch)) {
        tmpl.append(s + run, i - run);
        // A '-' right before the number is its sign: it leaves the template.
        const bool negative = !tmpl.empty() && tmpl.back() == '-';
        if (negative) tmpl.pop_back();
        const Number number = readNumber(s, i, n, negative);
        found.emplace_back(std::piecewise_construct, std::forward_as_tuple(static_cast<int>(tmpl.size())),
                           std::forward_as_tuple(number.type, number.value));
        tmpl.push_back('0');
        i = number.end;
        run = i;
        continue;
      }
      state.step(ch);
      ++i;
    }
    if (state.inBlockComment()) throw std::string("Syntax Error: unclosed block comment");
    tmpl.append(s + run, n - run);

    templateText.swap(tmpl);
    variables.adopt_sequence(boost::container::ordered_unique_range, std::move(found));
    crc = crc32Of(templateText.data(), templateText.size());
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
