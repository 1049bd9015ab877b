// Rules that a connection learnt but could not store yet (the file stayed
// locked, the directory is missing or full): kept, so that what Learn mode
// acknowledged is stored later or reported, never silently lost.
#ifndef KESTRUNE_ODBC_CORE_UNSAVED_RULES_H_
#define KESTRUNE_ODBC_CORE_UNSAVED_RULES_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "rules/rule_store.h"

// The text of the "rule store error" line for a damaged rule file that a
// store replaced: where it is kept beside, or why no copy of it could be;
// empty when the store met no damaged file.
std::string damagedFileText(const StoreNotes& notes);

class UnsavedRules {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps a copy of `rule`, whose store into `rulesDir` just failed for the
  // reason `why`; one already kept of its template is widened by it
  // instead. A rule not kept yet is reported at once: `report` gets a line
  // that names it, says it is kept to be stored again, and ends with `why`,
  // so that a process ending before the retry still leaves a trace. The
  // first retry may come at once. Throws std::bad_alloc.
  template <typename Report>
  void add(const std::string& rulesDir, const SQLRule& rule, const std::string& why, Report report) {
    if (keep(rule, why)) report(describe(rulesDir, kept_.size() - 1, false));
  }

  // True when rules are kept and a retry is due at `now`. Retries are spaced
  // out so that a file locked for long does not make every statement wait.
  bool due(Clock::time_point now) const;
  bool empty() const { return kept_.empty(); }

  // Stores kept rules again into `rulesDir` (widening what is stored), in
  // turn from where the last retry ended: at most kRetriesPerStatement of
  // them, and none after the first that fails, so that one statement never
  // pays for every kept rule (a full disk, a file locked for its 750 ms).
  // Those stored are dropped; while stores go through the next retry is due
  // at once, after a failure only when the spacing has passed. With `last`
  // every kept rule is tried and nothing is kept afterwards. For each rule
  // that fails and was not reported yet (all of them with `last`), and for
  // each damaged file a store replaced, `report` gets a line that names it;
  // a failure's line ends with the reason of that store's failure.
  template <typename Report>
  void retry(const std::string& rulesDir, bool last, Report report) {
    const size_t tries = last ? kept_.size() : std::min(kept_.size(), kRetriesPerStatement);
    bool failed = false;
    for (size_t n = 0; n < tries; ++n) {
      if (cursor_ >= kept_.size()) cursor_ = 0;
      StoreNotes notes;
      const bool stored = storeAgain(rulesDir, cursor_, notes);
      const std::string damaged = damagedFileText(notes);
      if (!damaged.empty()) report(damaged);
      if (stored) continue;  // dropped: the cursor is at the next one
      kept_[cursor_].why = notes.failure;
      if (last || !kept_[cursor_].reported) report(describe(rulesDir, cursor_, last));
      kept_[cursor_].reported = true;
      ++cursor_;
      failed = true;
      // The others most likely fail alike (a full disk), each at its cost.
      if (!last) break;
    }
    if (last) kept_.clear();
    next_ = failed ? Clock::now() + kRetrySpacing : Clock::time_point{};
  }

 private:
  static constexpr std::chrono::seconds kRetrySpacing{1};
  static constexpr size_t kRetriesPerStatement = 4;

  struct Kept {
    std::unique_ptr<SQLRule> rule;
    bool reported = false;
    std::string why;  // why its last store failed
  };

  // Keeps `rule` as add says, marked reported; true when its template was
  // not kept yet.
  bool keep(const SQLRule& rule, const std::string& why);
  // Stores kept rule `k`; true (and drops it) when that worked. `notes` say
  // what became of a damaged file and why a store failed.
  bool storeAgain(const std::string& rulesDir, size_t k, StoreNotes& notes);
  std::string describe(const std::string& rulesDir, size_t k, bool last) const;

  std::vector<Kept> kept_;
  size_t cursor_ = 0;  // the kept rule that the next retry tries first
  Clock::time_point next_{};
};

#endif  // KESTRUNE_ODBC_CORE_UNSAVED_RULES_H_
