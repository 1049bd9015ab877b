#include "odbc/quorvane/ruleitem.h"

#include <sys/stat.h>

std::map<std::string, RuleItem*> g_ruleRegistry;
int g_modifiedRuleCount = 0;

namespace {

// removeRule answers false both for a file it could not change and for a
// rule that never had a file; only the first one leaves the rule on disk.
bool RuleFileExists(const char* rulesDir, const SQLRule* rule) {
  struct stat info;
  return ::stat(ruleFilePath(rulesDir, rule->id).c_str(), &info) == 0;
}

// Whether the rule file entry of `templateText` is `item`'s to remove: after
// an edit moved the item away from its stored template, another item may
// have been given that template. The entry becomes the other item's only
// once that one's rule of the template is in the rules directory (saved);
// until then the file still holds what `item` read.
bool OwnsTemplate(const RuleItem* item, const std::string& templateText) {
  const auto found = g_ruleRegistry.find(templateText);
  if (found == g_ruleRegistry.end() || found->second == item) return true;
  const RuleItem* other = found->second;
  return !(other->m_inRulesDir && other->Stored()->templateText == templateText);
}

}  // namespace

RuleItem::RuleItem(SQLRule* rule) : m_rule(rule), m_original(nullptr), m_modified(false), m_inRulesDir(true) {
  g_ruleRegistry[m_rule->templateText] = this;
}

RuleItem::~RuleItem() {
  g_ruleRegistry.erase(m_rule->templateText);
  ClearModified();
  delete m_rule;
  delete m_original;
}

void RuleItem::Replace(SQLRule* edited) {
  if (m_original == nullptr) m_original = m_rule;
  if (m_rule != nullptr) {
    g_ruleRegistry.erase(m_rule->templateText);
    if (m_rule != m_original) delete m_rule;
  }
  m_rule = edited;
  g_ruleRegistry[m_rule->templateText] = this;
  SetModified();
}

bool RuleItem::Save(const char* rulesDir) { return SaveRule(rulesDir, nullptr, nullptr) == StoreAsSeen::kStored; }

StoreAsSeen RuleItem::SaveIfAsSeen(const char* rulesDir, const RuleFileContent& seen, RuleFileContent* found) {
  return SaveRule(rulesDir, &seen, found);
}

StoreAsSeen RuleItem::SaveRule(const char* rulesDir, const RuleFileContent* seen, RuleFileContent* found) {
  if (!m_modified) return StoreAsSeen::kStored;
  // The new version goes in before the stored one comes out, so a failure
  // half-way never leaves the rule on neither side.
  if (seen != nullptr) {
    const StoreAsSeen stored = storeRuleIfAsSeen(rulesDir, m_rule, *seen, found);
    if (stored != StoreAsSeen::kStored) return stored;
  } else if (!storeRule(rulesDir, m_rule)) {
    return StoreAsSeen::kFailed;
  }
  if (m_original != nullptr) {
    // Same template: the store has already replaced it in its file.
    if (m_inRulesDir && m_original->templateText != m_rule->templateText &&
        OwnsTemplate(this, m_original->templateText)) {
      if (!removeRule(rulesDir, m_original) && RuleFileExists(rulesDir, m_original)) return StoreAsSeen::kFailed;
      if (found != nullptr && m_original->id == m_rule->id) *found = RuleFileContent();
    }
    delete m_original;
    m_original = nullptr;
  }
  m_inRulesDir = true;
  ClearModified();
  return StoreAsSeen::kStored;
}

std::vector<std::string> RuleItem::FilesToSave() const {
  std::vector<std::string> ids{m_rule->id};
  if (m_inRulesDir && m_original != nullptr && m_original->templateText != m_rule->templateText &&
      OwnsTemplate(this, m_original->templateText) && m_original->id != m_rule->id) {
    ids.push_back(m_original->id);
  }
  return ids;
}

void RuleItem::Reload(SQLRule* stored) {
  const auto registered = g_ruleRegistry.find(m_rule->templateText);
  if (registered != g_ruleRegistry.end() && registered->second == this) g_ruleRegistry.erase(registered);
  if (m_rule != m_original) delete m_rule;
  delete m_original;
  m_original = nullptr;
  m_rule = stored;
  g_ruleRegistry[m_rule->templateText] = this;
  m_inRulesDir = true;
  ClearModified();
}

SQLRule* RuleItem::RuleToRemove() const {
  SQLRule* stored = m_original != nullptr ? m_original : m_rule;
  return m_inRulesDir && OwnsTemplate(this, stored->templateText) ? stored : nullptr;
}

bool RuleItem::Remove(const char* rulesDir) {
  SQLRule* stored = RuleToRemove();
  if (stored != nullptr && !removeRule(rulesDir, stored) && RuleFileExists(rulesDir, stored)) return false;
  ClearModified();
  return true;
}

void RuleItem::SetModified() {
  if (m_modified) return;
  m_modified = true;
  ++g_modifiedRuleCount;
}

void RuleItem::ClearModified() {
  if (!m_modified) return;
  m_modified = false;
  --g_modifiedRuleCount;
}

void RuleItem::DeleteAll() {
  while (!g_ruleRegistry.empty()) delete g_ruleRegistry.begin()->second;
  g_modifiedRuleCount = 0;
}
