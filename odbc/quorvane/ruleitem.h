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
  // Takes over `rule`, a rule read from the rules directory: no stored
  // version, not modified, in the rules directory. Registers this item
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
  // version is in the rules directory and had another template that no
  // other item has taken since, takes that one out of the directory. True
  // when there was nothing to do or every file change succeeded; then the
  // item is no longer modified, has no stored version and is in the rules
  // directory. On false the item
  // stays modified and keeps its stored version, so a later save retries.
  bool Save(const char* rulesDir);

  // Save, writing the rule's own file only while it holds `seen` (see
  // storeRuleIfAsSeen): kChanged when it holds something else, with nothing
  // written and the item as it was. `found` gets what the file holds: on
  // kChanged the other writer's rules, on kStored the viewer's (nothing read
  // when the save changed the file again afterwards). kFailed as Save's
  // false.
  StoreAsSeen SaveIfAsSeen(const char* rulesDir, const RuleFileContent& seen, RuleFileContent* found);

  // Takes RuleToRemove() out of `rulesDir`; a rule never read from there
  // nor written there leaves every file alone. True when that rule is no
  // longer in its rule file (also when it never had one, or there is none
  // to take out); then the modified mark is cleared and the caller deletes
  // the item next. False when the rule file exists but could not be changed
  // (locked, no access); the item is left as it was.
  bool Remove(const char* rulesDir);

  // The rule Remove takes out of the rules directory: the stored version
  // while the item is in the rules directory and no other item has saved a
  // rule of its template there since; else null. An item that was given
  // the template and is not saved yet does not count: the file still holds
  // what this item read.
  SQLRule* RuleToRemove() const;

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
  // modified; it is in the rules directory. No other item may hold that
  // template.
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
  // The stored version is a rule the viewer read from the rules directory
  // or wrote there. False for an added rule until it is saved: the rules
  // directory may hold a rule of its template, but not one the viewer
  // showed, and neither Save nor Remove takes that one out.
  bool m_inRulesDir;

 private:
  void ClearModified();
  // Save's work; `seen` and `found` as for SaveIfAsSeen when `seen` is given.
  StoreAsSeen SaveRule(const char* rulesDir, const RuleFileContent* seen, RuleFileContent* found);
};

// Every rule item by the template text of its rule, in byte order: the order
// of the tree, of saving and of the export. Refers to the items, owns none.
extern std::map<std::string, RuleItem*> g_ruleRegistry;

// Number of registered items with the modified mark set.
extern int g_modifiedRuleCount;

#endif  // KESTRUNE_ODBC_QUORVANE_RULEITEM_H_
