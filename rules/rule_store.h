// Rule files in a rules directory: one file per rule id, each holding a rule
// list, locked on its first byte while it is read or written.
#ifndef KESTRUNE_RULES_RULE_STORE_H_
#define KESTRUNE_RULES_RULE_STORE_H_

#include <string>

#include "rules/sql_rule.h"

// "<rulesDir>/<id>", cut to 255 characters as the file store always does.
std::string ruleFilePath(const char* rulesDir, const std::string& id);

// A new list with the rules of the file at `path` (a damaged file yields the
// rules read whole before the damage), or null when the file cannot be
// opened, stays locked through three attempts, or memory runs out. The caller
// owns the list and its rules (freeRuleList).
RuleList* loadRuleFile(const char* path);

// Replaces the content of `path` with `list`. False when the file cannot be
// opened, stays locked, or a write fails. The list stays the caller's.
bool saveRuleFile(const char* path, const RuleList& list);

// Puts `rule` into its file in `rulesDir`, replacing the rule of the same
// template. The rule stays the caller's.
bool storeRule(const char* rulesDir, SQLRule* rule);

// Takes the rule of `rule`'s template out of its file, deleting the file when
// no rule would remain. The rule stays the caller's.
bool removeRule(const char* rulesDir, SQLRule* rule);

#endif  // KESTRUNE_RULES_RULE_STORE_H_
