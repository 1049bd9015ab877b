// The rule cache shared per rules directory: every connection whose
// "rules_dir" has the same text shares one lock and one map of rules, which
// live until the driver is unloaded.
#ifndef KESTRUNE_ODBC_RULE_CACHE_H_
#define KESTRUNE_ODBC_RULE_CACHE_H_

#include <map>
#include <string>
#include <string_view>

class CriticalSection;
class SQLRule;

// Template text -> the cached rule stored under it. The key is a view of the
// rule's own templateText, which no one changes while the rule is cached, so
// that each template is held once. The rules belong to the RuleCache that
// holds the map.
using RuleMap = std::map<std::string_view, SQLRule*>;

// The lock and the rules of one rules directory. Owns both: destruction
// deletes the lock, then every rule of the map, then the map.
class RuleCache {
 public:
  RuleCache(CriticalSection* lock, RuleMap* rules);
  ~RuleCache();
  RuleCache(const RuleCache&) = delete;
  RuleCache& operator=(const RuleCache&) = delete;

  CriticalSection* lock;
  RuleMap* rules;
};

// Rules-directory text, compared byte for byte -> its cache. Owns the caches
// and deletes them when the driver is unloaded.
class RuleCaches {
 public:
  RuleCaches() = default;
  ~RuleCaches();
  RuleCaches(const RuleCaches&) = delete;
  RuleCaches& operator=(const RuleCaches&) = delete;

  std::map<std::string, RuleCache*> caches;
};

// The process-wide table of rule caches and the lock that guards it. The
// lock is held only while a connection attaches; never together with a
// directory's lock.
extern CriticalSection ruleCacheTableLock;
extern RuleCaches RuleCacheTable;

// Points `lock` and `rules` at the shared cache of `rulesDir` (its exact
// text: another letter case or a trailing slash is another cache), creating
// an empty one on first use. False when memory ran out: then both are null
// and the table is as it was. Takes ruleCacheTableLock itself.
bool attachRuleCache(const std::string& rulesDir, CriticalSection*& lock,
                     RuleMap*& rules);

// The cached rule of `parsed`'s template. On a miss reads the rule file
// "<rulesDir>/<parsed.id>" and caches each of its rules under its own
// template (a template already cached keeps its rule), then looks again.
// Null when `rules` is null or no rule of the template exists; a miss is not
// remembered, so the file is read again next time. The returned rule belongs
// to the cache. The caller holds the directory's lock.
SQLRule* findCachedRule(RuleMap* rules, const std::string& rulesDir,
                        const SQLRule& parsed);

// The cached rule of `parsed`'s template, without reading any file: null
// when `rules` is null or the template has no rule cached yet. The caller
// holds the directory's lock.
SQLRule* findCachedRuleInMemory(const RuleMap* rules, const SQLRule& parsed);

// Writes `parsed` into its rule file in `rulesDir` when `rules` is not null
// and does not cache its template yet; the rule is not cached by this. A
// failed write is not reported: the next statement of the template is
// learnt again. `parsed` stays the caller's. The caller holds the
// directory's lock.
void learnUncachedRule(RuleMap* rules, const std::string& rulesDir,
                       SQLRule& parsed);

#endif  // KESTRUNE_ODBC_RULE_CACHE_H_
