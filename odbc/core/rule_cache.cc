#include "odbc/core/rule_cache.h"

#include <memory>
#include <new>
#include <utility>

#include "odbc/settings/installer.h"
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

// Moves the rules of `list`, read from the rule file of `id`, into `rules`,
// each under its own template; a template already cached keeps its rule
// object and takes the values of the one read. Only rules whose id is `id`
// are taken: a copied or misnamed file must not change the rule of a
// template whose look-ups read another file. A rule not taken is deleted.
// The list container is freed. True when a rule of `wanted`'s template was
// taken, if `wanted` is given.
bool cacheRuleList(RuleMap& rules, RuleList* list, const std::string& id, const std::string* wanted) {
  bool tookWanted = false;
  for (SQLRule*& rule : *list) {
    try {
      if (rule->id != id) {
        delete rule;
        rule = nullptr;
        continue;
      }
      if (wanted != nullptr && rule->templateText == *wanted) tookWanted = true;
      auto entry = rules.emplace(rule->templateText, rule);
      if (!entry.second) {
        SQLRule& cached = *entry.first->second;
        cached.variables = std::move(rule->variables);
        cached.created = rule->created;
        cached.stamp = rule->stamp;
        delete rule;
      }
    } catch (const std::bad_alloc&) {
      delete rule;
    }
    rule = nullptr;
  }
  delete list;
  return tookWanted;
}

// Reads the rule file of `id` into the cache and keeps its stamp. False when
// there is no file to read, or, with `wanted`, when the file holds no rule
// of that template.
bool cacheRuleFile(RuleMap& rules, const std::string& rulesDir, const std::string& id,
                   const std::string* wanted = nullptr) {
  // The store's own path, so that a rule is looked up where it was stored.
  const std::string fileName = ruleFilePath(rulesDir.c_str(), id);
  RuleFileStamp stamp;
  RuleList* list = loadRuleFile(fileName.c_str(), &stamp);
  if (list == nullptr) return false;
  const bool tookWanted = cacheRuleList(rules, list, id, wanted);
  rules.fileStamps[id] = stamp;
  return wanted == nullptr || tookWanted;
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
    if (!cacheRuleFile(*rules, rulesDir, parsed.id)) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return findCachedRuleInMemory(rules, parsed);
}

namespace {

// Whether the rule file of `id` is not the one the cache last read (one
// lstat); `exists` tells whether there is a file at all.
bool changedSinceRead(const RuleMap& rules, const std::string& rulesDir, const std::string& id,
                      bool& exists) {
  RuleFileStamp now;
  exists = ruleFileStamp(ruleFilePath(rulesDir.c_str(), id).c_str(), now);
  if (!exists) return true;
  auto read = rules.fileStamps.find(id);
  return read == rules.fileStamps.end() || read->second != now;
}

}  // namespace

SQLRule* rereadChangedRule(RuleMap* rules, const std::string& rulesDir,
                           const SQLRule& parsed) {
  if (rules == nullptr) return nullptr;
  try {
    bool exists = false;
    if (!changedSinceRead(*rules, rulesDir, parsed.id, exists) || !exists) return nullptr;
    if (!cacheRuleFile(*rules, rulesDir, parsed.id)) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return findCachedRuleInMemory(rules, parsed);
}

bool refreshLearntRule(RuleMap* rules, const std::string& rulesDir, const SQLRule& parsed) {
  if (rules == nullptr) return true;
  bool exists = false;
  if (!changedSinceRead(*rules, rulesDir, parsed.id, exists)) return true;
  return exists && cacheRuleFile(*rules, rulesDir, parsed.id, &parsed.templateText);
}

bool learnUncachedRule(RuleMap* rules, const std::string& rulesDir,
                       SQLRule& parsed, StoreNotes* notes) {
  if (rules == nullptr) return true;
  if (rules->count(parsed.templateText) != 0) return true;
  return widenStoredRule(rulesDir.c_str(), parsed, nullptr, notes);
}

bool storeWidenedRule(const std::string& rulesDir, SQLRule& cached, StoreNotes* notes) {
  std::unique_ptr<SQLRule> written;
  if (!widenStoredRule(rulesDir.c_str(), cached, &written, notes)) return false;
  // Same template, so the same offsets: the cached rule takes the stored
  // values, which admit at least what it did (a damaged file whose rule
  // has other offsets is not taken).
  if (written->variables.size() == cached.variables.size()) cached.variables = std::move(written->variables);
  return true;
}
