// libFuzzer target: the statement normaliser, and learn/match of a rule
// against itself and against a rule of the same template.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/crc.hpp>

#include "rules/rules.h"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string statement(reinterpret_cast<const char*>(data), size);
  try {
    SQLRule rule(statement);
    // The id is the CRC-32 of the whole template: a statement with a NUL is
    // refused, so none reaches it.
    check(rule.templateText.find('\0') == std::string::npos);
    boost::crc_32_type crc;
    crc.process_bytes(rule.templateText.data(), rule.templateText.size());
    check(rule.crc == crc.checksum());
    check(rule.id.size() == 8);
    check(rule.stamp == (rule.created ^ static_cast<int32_t>(rule.crc) ^ STAMP_MASK));
    // Each key points at its placeholder.
    for (const auto& entry : rule.variables) {
      check(entry.first >= 0 && static_cast<size_t>(entry.first) < rule.templateText.size());
      const SQLVariable& v = entry.second;
      if (v.type == SQLVariable::Text) {
        check(entry.first >= 1 && rule.templateText.compare(entry.first - 1, 3, "'a'") == 0);
        check(v.fixed);
      } else {
        check(rule.templateText[entry.first] == '0');
        check(!v.fixed && v.hasMin && v.hasMax);
      }
    }
    // A rule admits itself (a NaN never refuses), and learning itself
    // changes nothing that counts unless a value is NaN.
    check(rule.match(rule, false));
    SQLRule again(statement);
    again.learn(rule, true);
    check(again.match(rule, true));
  } catch (const std::string& message) {
    check(message.rfind("Syntax Error: ", 0) == 0 || message == "Malloc error");
  }
  return 0;
}
