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

// What a read of a rule file into the cache found.
enum class FileRead { kTookRules, kNoFile, kFailed };

// Reads the rule file of `id` into the cache and keeps its stamp. kNoFile
// when there is no rule file to read; kFailed when one is there but could
// not be read (no access, no descriptor or memory left). With `wanted` and
// `whole`, whether the file holds a rule of that template and was read to
// its end.
FileRead cacheRuleFile(RuleMap& rules, const std::string& rulesDir, const std::string& id,
                       const std::string* wanted = nullptr, bool* tookWanted = nullptr, bool* whole = nullptr) {
  // The store's own path, so that a rule is looked up where it was stored.
  const std::string fileName = ruleFilePath(rulesDir.c_str(), id);
  RuleFileStamp stamp;
  RuleList* list = loadRuleFile(fileName.c_str(), &stamp, whole);
  if (list == nullptr) {
    RuleFileStamp ignored;
    const RuleFileLook look = lookAtRuleFile(fileName.c_str(), ignored);
    return look == RuleFileLook::kNone || look == RuleFileLook::kOtherFile ? FileRead::kNoFile : FileRead::kFailed;
  }
  const bool took = cacheRuleList(rules, list, id, wanted);
  if (tookWanted != nullptr) *tookWanted = took;
  rules.fileStamps[id] = stamp;
  return FileRead::kTookRules;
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
    if (cacheRuleFile(*rules, rulesDir, parsed.id) != FileRead::kTookRules) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return findCachedRuleInMemory(rules, parsed);
}

namespace {

// How the rule file of `id` stands against what the cache last read of it.
enum class FileNow { kAsRead, kMayHaveChanged, kGone, kUnknown };

// One lstat: kMayHaveChanged also when the stamp cannot tell (a file saved
// in the same tick as the read, see ruleFileMayHaveChanged), so that a
// change is never hidden behind an equal stamp.
FileNow compareWithRead(const RuleMap& rules, const std::string& rulesDir, const std::string& id) {
  RuleFileStamp now;
  switch (lookAtRuleFile(ruleFilePath(rulesDir.c_str(), id).c_str(), now)) {
    case RuleFileLook::kRuleFile:
      break;
    case RuleFileLook::kUnknown:
      return FileNow::kUnknown;
    default:
      return FileNow::kGone;
  }
  auto read = rules.fileStamps.find(id);
  return read == rules.fileStamps.end() || ruleFileMayHaveChanged(read->second, now) ? FileNow::kMayHaveChanged
                                                                                      : FileNow::kAsRead;
}

}  // namespace

SQLRule* rereadChangedRule(RuleMap* rules, const std::string& rulesDir,
                           const SQLRule& parsed) {
  if (rules == nullptr) return nullptr;
  try {
    if (compareWithRead(*rules, rulesDir, parsed.id) != FileNow::kMayHaveChanged) return nullptr;
    if (cacheRuleFile(*rules, rulesDir, parsed.id) != FileRead::kTookRules) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return findCachedRuleInMemory(rules, parsed);
}

bool refreshLearntRule(RuleMap* rules, const std::string& rulesDir, const SQLRule& parsed) {
  if (rules == nullptr) return true;
  try {
    switch (compareWithRead(*rules, rulesDir, parsed.id)) {
      case FileNow::kGone:
        return false;
      case FileNow::kMayHaveChanged:
        break;
      default:  // as read, or no telling: the cached rule stands
        return true;
    }
    bool tookWanted = false;
    bool whole = true;
    const FileRead read = cacheRuleFile(*rules, rulesDir, parsed.id, &parsed.templateText, &tookWanted, &whole);
    if (read == FileRead::kNoFile) return false;
    // A read that failed is no deletion, nor is a rule missing from a file
    // damaged before its end: it may be in what could not be read.
    return read == FileRead::kFailed || tookWanted || !whole;
  } catch (const std::bad_alloc&) {
    return true;
  }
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
