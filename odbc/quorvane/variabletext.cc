#include "odbc/quorvane/variabletext.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rules/rules.h"

namespace {

const char* const kTypeNames[] = {"Integer", "Float", "Text", "Regex"};
constexpr int kTypeCount = 4;

const char kWhiteSpace[] = " \t\n\v\f\r";

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

bool IsTextType(int type) { return type == SQLVariable::Text || type == SQLVariable::Regex; }

// An Integer bound, truncated toward zero. Outside the 32-bit range the
// conversion would be undefined; the bound is held at the nearest end.
std::string IntegerBoundText(float value) {
  if (std::isnan(value)) return "nan";
  int32_t whole;
  if (value >= 2147483648.0f) {
    whole = INT32_MAX;
  } else if (value < -2147483648.0f) {
    whole = INT32_MIN;
  } else {
    whole = static_cast<int32_t>(value);
  }
  return std::to_string(whole);
}

// Drops the zeros at the end of the fraction of `number` (a decimal with or
// without a point); the point itself stays.
void DropTrailingZeros(std::string& number) {
  if (number.find('.') == std::string::npos) return;
  number.erase(number.find_last_not_of('0') + 1);
}

// A bound of any type but Integer: 12 significant digits, fixed notation for
// decimal exponents -1 to 11, else one digit, the point, 11 digits and a
// three-digit exponent; then the fraction's trailing zeros go. to_chars is
// used because it ignores the locale, which the application sets from the
// environment.
std::string FloatBoundText(float bound) {
  const double value = bound;
  char buffer[400];
  if (!std::isfinite(value)) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  const auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 11);
  const std::string digits(buffer, scientific.ptr);
  const std::size_t letter = digits.find('e');
  const int exponent = std::atoi(digits.c_str() + letter + 1);
  if (exponent >= -1 && exponent <= 11) {
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 11 - exponent);
    std::string text(buffer, fixed.ptr);
    DropTrailingZeros(text);
    return text;
  }
  std::string mantissa = digits.substr(0, letter);
  DropTrailingZeros(mantissa);
  char tail[16];
  std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return mantissa + tail;
}

std::string BoundText(int type, float value) {
  return type == SQLVariable::Integer ? IntegerBoundText(value) : FloatBoundText(value);
}

// Reads a bound as sscanf's "%f" does, but always with "." as the decimal
// point: the application runs in the user's locale. A bound that is no
// finite float is refused: no comparison with NaN fails, so it would admit
// every value, and a number beyond a float's range would turn into infinity.
bool ReadBound(const std::string& side, float* value) {
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  const char* begin = side.c_str();
  char* end = nullptr;
  const float read = strtof_l(begin, &end, cLocale);
  if (end == begin || !std::isfinite(read)) return false;
  *value = read;
  return true;
}

PatternResult ApplyTextPattern(SQLVariable& variable, const std::string& pattern) {
  if (pattern.empty()) {
    if (!variable.fixed) return {false, PatternError::kNone};
    variable.fixed = false;
    variable.text.clear();
    return {true, PatternError::kNone};
  }
  if (variable.type == SQLVariable::Regex) {
    try {
      boost::regex compiled(pattern, boost::regex::normal);
      variable.regex.swap(compiled);
    } catch (const boost::regex_error&) {
      return {false, PatternError::kInvalidRegex};
    }
  }
  if (variable.fixed && variable.text == pattern) return {false, PatternError::kNone};
  variable.text = pattern;
  variable.fixed = true;
  return {true, PatternError::kNone};
}

PatternResult ApplyBounds(SQLVariable& variable, const std::string& pattern) {
  bool hasMin = false;
  bool hasMax = false;
  float min = 0.0f;
  float max = 0.0f;
  if (!pattern.empty()) {
    std::string inner = pattern;
    if (inner.front() == '[') inner.erase(0, 1);
    if (!inner.empty() && inner.back() == ']') inner.pop_back();
    std::string lower = inner;  // without a comma one number sets both
    std::string upper = inner;
    const std::size_t comma = inner.find(',');
    if (comma != std::string::npos) {
      lower = Trim(inner.substr(0, comma));
      upper = Trim(inner.substr(comma + 1));
    }
    if (!lower.empty()) {
      if (!ReadBound(lower, &min)) return {false, PatternError::kInvalidFormat};
      hasMin = true;
    }
    if (!upper.empty()) {
      if (!ReadBound(upper, &max)) return {false, PatternError::kInvalidFormat};
      hasMax = true;
    }
  }
  if (hasMin == variable.hasMin && min == variable.min && hasMax == variable.hasMax && max == variable.max) {
    return {false, PatternError::kNone};
  }
  variable.hasMin = hasMin;
  variable.min = min;
  variable.hasMax = hasMax;
  variable.max = max;
  return {true, PatternError::kNone};
}

}  // namespace

const char* VariableTypeName(int type) { return type >= 0 && type < kTypeCount ? kTypeNames[type] : ""; }

int VariableTypeFromName(const char* name) {
  if (name == nullptr) return -1;
  for (int type = 0; type < kTypeCount; ++type) {
    if (std::strcmp(name, kTypeNames[type]) == 0) return type;
  }
  return -1;
}

std::string VariablePatternText(const SQLVariable& variable) {
  if (IsTextType(variable.type)) return variable.fixed ? variable.text : std::string();
  if (!variable.hasMin && !variable.hasMax) return std::string();
  const std::string lower = variable.hasMin ? BoundText(variable.type, variable.min) : std::string();
  const std::string upper = variable.hasMax ? BoundText(variable.type, variable.max) : std::string();
  return "[" + lower + ", " + upper + "]";
}

PatternResult ApplyPattern(SQLVariable& variable, const std::string& typed) {
  const std::string pattern = Trim(typed);
  return IsTextType(variable.type) ? ApplyTextPattern(variable, pattern) : ApplyBounds(variable, pattern);
}
