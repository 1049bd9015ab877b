/*
 * Keeps copies of rules whose store failed and words the log lines about them and about damaged
 * rule files. keep merges a rule into the copy kept for its template, storeAgain retries one copy
 * and drops it once stored, and describe words the line that add and retry report.
 */
#include "odbc/core/unsaved_rules.h"

#include "rules/rules.h"

bool UnsavedRules::keep(const SQLRule& rule, const std::string& why) {
  for (Kept& kept : kept_) {
    if (kept.rule->templateText == rule.templateText) {
      widenRule(*kept.rule, rule);
      kept.why = why;
      // Already kept, so add reports nothing a second time.
      return false;
    }
  }
  // Marked reported, since add reports a new copy at once.
  kept_.push_back({copyRule(rule), true, why});
  // A zero time point lets due answer true at once.
  next_ = Clock::time_point{};
  return true;
}

bool UnsavedRules::due(Clock::time_point now) const { return !kept_.empty() && now >= next_; }

bool UnsavedRules::storeAgain(const std::string& rulesDir, size_t k, StoreNotes& notes) {
  if (!widenStoredRule(rulesDir.c_str(), *kept_[k].rule, nullptr, &notes)) return false;
  // The next rule moves into slot k, so retry's cursor already points at it.
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(k));
  return true;
}

std::string UnsavedRules::describe(const std::string& rulesDir, size_t k, bool last) const {
  const SQLRule& rule = *kept_[k].rule;
  // The reason comes last: the template before it is the statement's text.
  return "rule " + rule.id + " could not be stored in \"" + rulesDir + "\"" +
         (last ? ", and is lost: " : ", and is kept to be stored again: ") + rule.templateText + ": " +
         kept_[k].why;
}

std::string damagedFileText(const StoreNotes& notes) {
  if (notes.damaged.empty()) return std::string();
  if (!notes.keptAs.empty()) {
    return "rule file \"" + notes.damaged + "\" could not be read whole: it is kept as \"" + notes.keptAs +
           "\", and its rules read whole are stored anew";
  }
  return "rule file \"" + notes.damaged +
         "\" could not be read whole, and its rules read whole are stored anew without a copy of it: "
         "damaged file could not be kept: " + notes.notKept;
}
