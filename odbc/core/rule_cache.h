// The rule cache shared per rules directory: every connection whose
// "rules_dir" has the same text shares one lock and one map of rules, which
// live until the driver is unloaded.
#ifndef KESTRUNE_ODBC_CORE_RULE_CACHE_H_
#define KESTRUNE_ODBC_CORE_RULE_CACHE_H_

#include <map>
#include <string>
#include <string_view>

#include "rules/rule_store.h"

class CriticalSection;
class SQLRule;

// Template text -> the cached rule stored under it. The key is a view of the
// rule's own templateText, which no one changes while the rule is cached, so
// that each template is held once. The rules belong to the RuleCache that
// holds the map. Beside the map: the stamp of each rule file as it was last
// read (rule id -> stamp), which tells whether the file may have changed
// since.
class RuleMap : public std::map<std::string_view, SQLRule*> {
 public:
  std::map<std::string, RuleFileStamp> fileStamps;
};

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
// "<rulesDir>/<parsed.id>" (without waiting for any lock) and caches each of
// its rules under its own template, then looks again. A template already
// cached keeps its rule object, whose values become those of the file: the
// file is the newer word. Null when `rules` is null or no rule of the
// template exists; a miss is not remembered, so the file is read again next
// time. The returned rule belongs to the cache. The caller holds the
// directory's lock.
SQLRule* findCachedRule(RuleMap* rules, const std::string& rulesDir,
                        const SQLRule& parsed);

// The cached rule of `parsed`'s template, without reading any file: null
// when `rules` is null or the template has no rule cached yet. The caller
// holds the directory's lock.
SQLRule* findCachedRuleInMemory(const RuleMap* rules, const SQLRule& parsed);

// For a statement that its cached rule is about to refuse: when the rule
// file of `parsed`'s id may have changed since this cache read it (one
// lstat; see ruleFileMayHaveChanged: a file saved within the file system's
// time granularity of the read counts, its stamp proving nothing), reads it
// again as findCachedRule does and answers the cached rule of the template,
// maybe wider now; null when the file did not change or holds no such rule.
// The caller holds the directory's lock.
SQLRule* rereadChangedRule(RuleMap* rules, const std::string& rulesDir,
                           const SQLRule& parsed);

// Learn mode, before a statement is learnt into the cached rule of its
// template: makes that rule what its file on disk holds. When the rule file
// of `parsed`'s id may have changed since this cache last read it (as for
// rereadChangedRule; a save by this process counts as a change), it is read
// again as findCachedRule reads it, so that an edit made elsewhere (the
// viewer's) is what the statement is learnt against. False only when the
// rule is gone: no rule file there any more, or one read to its end without
// a rule of the template; the statement is then to be stored as a new rule.
// A file that cannot be looked at or read (no access, no descriptor or
// memory left) is no deletion: true, and the cached rule stands. The cached
// rule stays in the cache either way. The caller holds the directory's lock.
bool refreshLearntRule(RuleMap* rules, const std::string& rulesDir,
                       const SQLRule& parsed);

// Learn mode, a template not cached: widens the stored rule of `parsed`'s
// template in its file in `rulesDir` by `parsed`, or adds it (never
// replacing a wider stored rule); the rule is not cached by this. True when
// `rules` is null or the template is cached (nothing to do), or the file was
// written. With `notes`, what the store did with a damaged file and why it
// failed (widenStoredRule). `parsed` stays the caller's. The caller holds
// the directory's lock.
bool learnUncachedRule(RuleMap* rules, const std::string& rulesDir,
                       SQLRule& parsed, StoreNotes* notes = nullptr);

// Learn mode, a cached rule that learning widened: widens the stored rule by
// it, and takes what the file then holds (what other processes learnt too)
// into the cached rule. False when the file could not be written; the
// cached rule is then as widened. `notes` as for learnUncachedRule. The
// caller holds the directory's lock.
bool storeWidenedRule(const std::string& rulesDir, SQLRule& cached,
                      StoreNotes* notes = nullptr);

#endif  // KESTRUNE_ODBC_CORE_RULE_CACHE_H_
