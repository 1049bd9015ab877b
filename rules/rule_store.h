// Rule files in a rules directory: one file per rule id, each holding a rule
// list, locked on its first byte while it is read or written. Only regular
// files are rule files, never reached through a symlink; a save replaces the
// file whole (a temporary file beside it, synced, renamed over it), so it
// leaves either the old content or the new one. New files give others no
// access (0660 less the umask).
#ifndef KESTRUNE_RULES_RULE_STORE_H_
#define KESTRUNE_RULES_RULE_STORE_H_

#include <limits.h>

#include <cstddef>
#include <string>

#include "rules/sql_rule.h"

// A rule file path is the directory, "/" and the 8 digits of the rule id; a
// temporary file written beside it adds "." and "." + 6 characters.
constexpr size_t kTemporaryNameExtra = 8;
constexpr size_t kMaxRulesDirLength = PATH_MAX - 1 - (1 + 8 + kTemporaryNameExtra);

// "<rulesDir>/<id>", the one path under which a rule is both stored and
// looked up; an empty string when that path, or the temporary file beside
// it, would not be shorter than PATH_MAX. Never cut.
std::string ruleFilePath(const char* rulesDir, const std::string& id);

// A new list with the rules of the file at `path` (a damaged file yields the
// rules read whole before the damage; bytes after the last rule are not
// read), or null when the file is missing, is not a regular file, is a
// symlink, cannot be opened, stays locked through three attempts, or memory
// runs out. The caller owns the list and its rules (freeRuleList).
RuleList* loadRuleFile(const char* path);

// Replaces the file at `path` (or a symlink there, not its target) with one
// holding `list`. False when the file cannot be opened for writing, is not a
// regular file, stays locked, or the new file cannot be written, synced or
// renamed into place; the old file is then unchanged and no temporary file
// is left. The list stays the caller's.
bool saveRuleFile(const char* path, const RuleList& list);

// Puts `rule` into its file in `rulesDir`, replacing the rule of the same
// template. False, with the file left as it is, when the file is there but
// cannot be read (it stays locked, say). The rule stays the caller's.
bool storeRule(const char* rulesDir, SQLRule* rule);

// Takes the rule of `rule`'s template out of its file, deleting the file when
// no rule would remain. The rule stays the caller's.
bool removeRule(const char* rulesDir, SQLRule* rule);

#endif  // KESTRUNE_RULES_RULE_STORE_H_
