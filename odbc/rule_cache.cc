#include "odbc/rule_cache.h"

#include <new>

#include "odbc/installer.h"
#include "odbc/platform/locks.h"
#include "rules/rules.h"

// Every rules_dir a data source key can hold forms rule file paths: the
// store never refuses the driver's paths as too long.
static_assert(kProfileValueSize - 1 <= kMaxRulesDirLength);

// Defined in this order so that unloading deletes the caches, each with its
// directory lock, before the lock of the table.
CriticalSection ruleCacheTableLock;
RuleCaches RuleCacheTable;

RuleCache::RuleCache(CriticalSection* lock, RuleMap* rules)
    : lock(lock), rules(rules) {}

RuleCache::~RuleCache() {
  delete lock;
  if (rules != nullptr) {
    for (auto& entry : *rules) delete entry.second;
    delete rules;
  }
}

RuleCaches::~RuleCaches() {
  for (auto& entry : caches) delete entry.second;
}

bool attachRuleCache(const std::string& rulesDir, CriticalSection*& lock,
                     RuleMap*& rules) {
  lock = nullptr;
  rules = nullptr;
  ScopedLock tableLock(ruleCacheTableLock);
  auto found = RuleCacheTable.caches.find(rulesDir);
  if (found != RuleCacheTable.caches.end()) {
    lock = found->second->lock;
    rules = found->second->rules;
    return true;
  }
  CriticalSection* newLock = new (std::nothrow) CriticalSection;
  RuleMap* newRules = newLock ? new (std::nothrow) RuleMap : nullptr;
  RuleCache* cache =
      newRules ? new (std::nothrow) RuleCache(newLock, newRules) : nullptr;
  if (cache == nullptr) {
    delete newRules;
    delete newLock;
    return false;
  }
  try {
    RuleCacheTable.caches.emplace(rulesDir, cache);
  } catch (const std::bad_alloc&) {
    delete cache;
    return false;
  }
  lock = newLock;
  rules = newRules;
  return true;
}

namespace {

// Moves the rules of `list` into `rules`, each under its own template; a
// rule whose template is taken, or that cannot be entered, is deleted. The
// list container is freed.
void cacheRuleList(RuleMap& rules, RuleList* list) {
  for (SQLRule*& rule : *list) {
    try {
      if (!rules.emplace(rule->templateText, rule).second) delete rule;
    } catch (const std::bad_alloc&) {
      delete rule;
    }
    rule = nullptr;
  }
  delete list;
}

}  // namespace

SQLRule* findCachedRuleInMemory(const RuleMap* rules, const SQLRule& parsed) {
  if (rules == nullptr) return nullptr;
  auto found = rules->find(parsed.templateText);
  return found != rules->end() ? found->second : nullptr;
}

SQLRule* findCachedRule(RuleMap* rules, const std::string& rulesDir,
                        const SQLRule& parsed) {
  if (rules == nullptr) return nullptr;
  if (SQLRule* cached = findCachedRuleInMemory(rules, parsed)) return cached;
  try {
    // The store's own path, so that a rule is looked up where it was stored.
    const std::string fileName = ruleFilePath(rulesDir.c_str(), parsed.id);
    RuleList* list = loadRuleFile(fileName.c_str());
    if (list == nullptr) return nullptr;
    cacheRuleList(*rules, list);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return findCachedRuleInMemory(rules, parsed);
}

void learnUncachedRule(RuleMap* rules, const std::string& rulesDir,
                       SQLRule& parsed) {
  if (rules == nullptr) return;
  if (rules->count(parsed.templateText) != 0) return;
  storeRule(rulesDir.c_str(), &parsed);
}
