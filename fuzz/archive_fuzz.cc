// libFuzzer target: the rule file reader. Whatever the bytes, reading never
// crashes or leaks, what was read is written and read back the same, and a
// stream of the same bytes reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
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
  const bool whole = readRuleArchive(reinterpret_cast<const char*>(data), size, list);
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
  // Read from a stream, with its size known or not, the bytes give the same.
  for (uint64_t bound : {uint64_t{size}, UINT64_MAX}) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    RuleList streamed;
    check(readRuleArchive(in, streamed, bound) == whole);
    check(encodeRuleArchive(streamed) == first);
    freeAll(streamed);
  }
  freeAll(list);
  freeAll(again);
  return 0;
}
