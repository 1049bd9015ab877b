// The viewer's rules in memory: one RuleItem per rule of the open rules
// directory or added since, registered by template text in g_ruleRegistry.
#ifndef KESTRUNE_ODBC_QUORVANE_RULEITEM_H_
#define KESTRUNE_ODBC_QUORVANE_RULEITEM_H_

#include <map>
#include <string>
#include <vector>

#include "rules/rules.h"

class RuleItem {
 public:
  // Takes over `rule`: no stored version, not modified. Registers this item
  // under the rule's template, overwriting an entry with the same key; the
  // callers check for a registered template first, so none is shadowed.
  explicit RuleItem(SQLRule* rule);
  // Unregisters the item (by its current template), drops its modified mark
  // from g_modifiedRuleCount and deletes its rule and stored version.
  ~RuleItem();

  RuleItem(const RuleItem&) = delete;
  RuleItem& operator=(const RuleItem&) = delete;

  // Takes over `edited` in place of the current rule, re-registers the item
  // under the new template and marks it modified. The first replacement
  // since the last save keeps the current rule as the stored version (the one
  // in the rules directory); later ones delete the rule they replace.
  void Replace(SQLRule* edited);

  // Writes a modified item's rule into `rulesDir` and, when the stored
  // version had another template that no other item has taken since, takes
  // that one out of the directory. True
  // when there was nothing to do or every file change succeeded; then the
  // item is no longer modified and has no stored version. On false the item
  // stays modified and keeps its stored version, so a later save retries.
  bool Save(const char* rulesDir);

  // Takes the item's rule out of `rulesDir`: the stored version when there
  // is one (unless another item has its template by now), else the rule
  // itself. True when the rule is no longer in its rule
  // file (also when it never had one); then the modified mark is cleared and
  // the caller deletes the item next. False when the rule file exists but
  // could not be changed (locked, no access); the item is left as it was.
  bool Remove(const char* rulesDir);

  // The version in the rules directory: the stored one while an unsaved
  // replacement exists, else the rule itself.
  const SQLRule* Stored() const { return m_original != nullptr ? m_original : m_rule; }

  // The ids (file names) of the rule files that Save would change: the
  // rule's own, and the stored version's when Save would take that out of
  // its file.
  std::vector<std::string> FilesToSave() const;

  // Takes over `stored`, the rules directory's version of the stored rule,
  // in place of the item's rule and any replacement: the item's edits are
  // dropped, it is re-registered under the stored template and no longer
  // modified. No other item may hold that template.
  void Reload(SQLRule* stored);

  // Sets the modified mark, counting it once.
  void SetModified();

  // Deletes every registered item; the registry ends empty and the modified
  // count 0.
  static void DeleteAll();

  SQLRule* m_rule;      // as shown and edited; its template is the key
  SQLRule* m_original;  // the version in the rules directory while an
                        // unsaved replacement exists; else null
  bool m_modified;

 private:
  void ClearModified();
};

// Every rule item by the template text of its rule, in byte order: the order
// of the tree, of saving and of the export. Refers to the items, owns none.
extern std::map<std::string, RuleItem*> g_ruleRegistry;

// Number of registered items with the modified mark set.
extern int g_modifiedRuleCount;

#endif  // KESTRUNE_ODBC_QUORVANE_RULEITEM_H_
