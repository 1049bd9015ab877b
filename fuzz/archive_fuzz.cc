// libFuzzer target: the rule file reader. Whatever the bytes, reading never
// crashes or leaks, and what was read is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rules/rule_archive.h"
#include "rules/rules.h"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
void freeAll(RuleList& list) {
  for (SQLRule* r : list) delete r;
  list.clear();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RuleList list;
  readRuleArchive(reinterpret_cast<const char*>(data), size, list);
  // The rules read whole round-trip: write, read, write again gives the same
  // bytes and the same rules.
  const std::string first = encodeRuleArchive(list);
  RuleList again;
  check(readRuleArchive(first.data(), first.size(), again));
  check(again.size() == list.size());
  const std::string second = encodeRuleArchive(again);
  check(first == second);
  for (size_t k = 0; k < list.size(); ++k) {
    check(list[k]->templateText == again[k]->templateText);
    check(list[k]->id == again[k]->id);
    check(list[k]->variables.size() == again[k]->variables.size());
  }
  freeAll(list);
  freeAll(again);
  return 0;
}
