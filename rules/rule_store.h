// Rule files in a rules directory: one file per rule id, each holding a rule
// list. Only regular files are rule files, never reached through a symlink.
// A save replaces the file whole (a temporary file beside it, synced, renamed
// over it, and the directory synced), so it leaves either the old content or
// the new one, and a reader needs no lock. Writers lock the file (flock, see
// file_lock.h) from before they read it until their new file is in place, so
// that no writer's change is lost to another's. The directory must exist and
// be writable. New files give others no access (0660 less the umask). A
// temporary file of a killed save is removed by a later save into the same
// directory once it is five minutes old: a process looks for such files at
// its first save into a directory and then every five minutes, so that the
// cost of a save does not grow with the files beside it.
#ifndef KESTRUNE_RULES_RULE_STORE_H_
#define KESTRUNE_RULES_RULE_STORE_H_

#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rules/rule_file_version.h"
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
// symlink, cannot be opened, or memory runs out. Takes no lock and never
// waits for one. With `stamp`, the stamp of the file read is put there; with
// `whole`, whether the file read to its end without damage. The caller owns
// the list and its rules (freeRuleList).
RuleList* loadRuleFile(const char* path, RuleFileStamp* stamp = nullptr, bool* whole = nullptr);

// Replaces the file at `path` (or a symlink there, not its target) with one
// holding `list`. False when the file cannot be opened for writing, is not a
// regular file, stays locked, or the new file cannot be written, synced or
// renamed into place; the old file is then unchanged and no temporary file
// is left. The list stays the caller's.
bool saveRuleFile(const char* path, const RuleList& list);

// What a store has to tell beyond its result, for its caller's log.
struct StoreNotes {
  // A file that could not be read whole and that the store replaced: its
  // path, and the copy of it kept beside ("<path>.damaged.<n>"), or, when
  // none could be kept, why not.
  std::string damaged;
  std::string keptAs;
  std::string notKept;
  // Why a store that failed did: the system's error text, or the store's
  // own words (the file stayed locked, memory ran out).
  std::string failure;
};

// Puts `rule` into its file in `rulesDir`, replacing the rule of the same
// template (the viewer's save of an edited rule), with the file locked from
// its read to its replacement, so that other templates of the file stored
// meanwhile stay. False, with the file left as it is, when the file is there
// but cannot be locked or read. The rule stays the caller's.
//
// storeRule, widenStoredRule and removeRule wait for a file's lock for
// kLockPatience (file_lock.h) in all, however often other writers replace
// the file in that time, and then fail. They never replace or remove a file
// that they could not read whole (damaged, cut short, foreign, empty)
// without keeping it beside first under the name "<id>.damaged.<n>", which
// is no rule id: by a second link, or where the file system has none, by a
// copy written and synced. The new file holds the rules read whole before
// the damage with the change. When no copy can be kept (99 are there
// already, the disk is full), the store goes on without one, so that
// learning never stops at a damaged file, and says so in its notes.
bool storeRule(const char* rulesDir, SQLRule* rule);

// storeRule for an editor that showed the file's rules to someone: stores
// only while the file holds what the editor last read of it (`seen`; no
// rule file at all when `seen.read` is false) or nothing at all (a file
// gone since takes nothing from anyone). The comparison is made under the
// file's lock after its read, so that nothing another writer stored after
// the editor's read is replaced unasked, however long the lock took.
// kChanged when the file holds something else: nothing is written, and
// `found` gets what it holds (to be expected once the user has decided).
// kStored: `found` gets what the new file holds. kFailed as storeRule's
// false.
enum class StoreAsSeen { kStored, kChanged, kFailed };
StoreAsSeen storeRuleIfAsSeen(const char* rulesDir, SQLRule* rule, const RuleFileContent& seen,
                              RuleFileContent* found = nullptr);

// Learning's store: under the file's lock, widens the stored rule of
// `learnt`'s template by `learnt` (widenRule), or adds a copy of `learnt`
// when the file has none, and replaces the file. Never narrows what is
// stored, so what other processes learnt into the file stays; two processes
// creating the file at once both keep their rules. On success, with
// `written`, a copy of the rule as stored is put there. With `notes`, what
// the store did with a damaged file, and why a store that failed did. False,
// with the file left as it is, when the file stays locked or cannot be read
// or replaced.
bool widenStoredRule(const char* rulesDir, const SQLRule& learnt,
                     std::unique_ptr<SQLRule>* written = nullptr,
                     StoreNotes* notes = nullptr);

// Takes the rule of `rule`'s template out of its file, deleting the file when
// no rule would remain; all under the file's lock, so that a template stored
// meanwhile is never deleted with it. False when there is no file or it
// cannot be locked or changed. The rule stays the caller's.
bool removeRule(const char* rulesDir, SQLRule* rule);

#endif  // KESTRUNE_RULES_RULE_STORE_H_
