/*
 * Recognises the names of damaged rule files kept aside: eight hexadecimal digits, then
 * ".damaged.", then a decimal number with no leading zero.
 */
#include "rules/rule_file_names.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kDamagedInfix = ".damaged.";
constexpr size_t kIdLength = 8;

bool allOf(std::string_view text, int (*test)(int)) {
  return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

bool isKeptDamagedName(std::string_view name) {
  // The name must be longer than the id and the infix together, so the number is never empty and
  // front() below is valid; "0000abcd.damaged." is refused here.
  if (name.size() <= kIdLength + kDamagedInfix.size() || name.substr(kIdLength, kDamagedInfix.size()) != kDamagedInfix) {
    return false;
  }
  const std::string_view number = name.substr(kIdLength + kDamagedInfix.size());
  return allOf(name.substr(0, kIdLength), std::isxdigit) && allOf(number, std::isdigit) && number.front() != '0';
}
