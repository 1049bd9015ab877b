// Rules that a connection learnt but could not store yet (the file stayed
// locked, the directory is missing or full): kept, so that what Learn mode
// acknowledged is stored later or reported, never silently lost.
#ifndef KESTRUNE_ODBC_CORE_UNSAVED_RULES_H_
#define KESTRUNE_ODBC_CORE_UNSAVED_RULES_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class SQLRule;

class UnsavedRules {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps a copy of `rule`; one already kept of its template is widened by
  // it instead. The first retry may come at once. Throws std::bad_alloc.
  void add(const SQLRule& rule);

  // True when rules are kept and a retry is due at `now`. Retries are spaced
  // out so that a file locked for long does not make every statement wait.
  bool due(Clock::time_point now) const;
  bool empty() const { return kept_.empty(); }

  // Stores each kept rule again into `rulesDir` (widening what is stored);
  // those stored are dropped. For each rule that fails and was not reported
  // yet (all of them with `last`), `report` gets a line that names it. With
  // `last` nothing is kept afterwards.
  template <typename Report>
  void retry(const std::string& rulesDir, bool last, Report report) {
    for (size_t k = 0; k < kept_.size();) {
      if (storeAgain(rulesDir, k)) continue;  // dropped: k is the next one
      if (last || !kept_[k].reported) report(describe(rulesDir, k, last));
      kept_[k].reported = true;
      ++k;
    }
    if (last) kept_.clear();
    next_ = Clock::now() + kRetrySpacing;
  }

 private:
  static constexpr std::chrono::seconds kRetrySpacing{1};

  struct Kept {
    std::unique_ptr<SQLRule> rule;
    bool reported = false;
  };

  // Stores kept rule `k`; true (and drops it) when that worked.
  bool storeAgain(const std::string& rulesDir, size_t k);
  std::string describe(const std::string& rulesDir, size_t k, bool last) const;

  std::vector<Kept> kept_;
  Clock::time_point next_{};
};

#endif  // KESTRUNE_ODBC_CORE_UNSAVED_RULES_H_
