// Rule file store (Part 1.105). Placeholder until the archive lands.
#include "rules/rule_store.h"

#include <cstdio>

std::string ruleFilePath(const char* rulesDir, const std::string& id) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s/%s", rulesDir ? rulesDir : "", id.c_str());
  buffer[255] = '\0';
  return buffer;
}
RuleList* loadRuleFile(const char*) { return nullptr; }
bool saveRuleFile(const char*, const RuleList&) { return false; }
bool storeRule(const char*, SQLRule*) { return false; }
bool removeRule(const char*, SQLRule*) { return false; }
