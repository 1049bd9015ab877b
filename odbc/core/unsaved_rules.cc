#include "odbc/core/unsaved_rules.h"

#include "rules/rules.h"

void UnsavedRules::add(const SQLRule& rule) {
  for (Kept& kept : kept_) {
    if (kept.rule->templateText == rule.templateText) {
      widenRule(*kept.rule, rule);
      return;
    }
  }
  kept_.push_back({copyRule(rule), false});
  next_ = Clock::time_point{};
}

bool UnsavedRules::due(Clock::time_point now) const { return !kept_.empty() && now >= next_; }

bool UnsavedRules::storeAgain(const std::string& rulesDir, size_t k) {
  if (!widenStoredRule(rulesDir.c_str(), *kept_[k].rule)) return false;
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(k));
  return true;
}

std::string UnsavedRules::describe(const std::string& rulesDir, size_t k, bool last) const {
  const SQLRule& rule = *kept_[k].rule;
  return "rule " + rule.id + " could not be stored in \"" + rulesDir + "\"" +
         (last ? ", and is lost: " : ", and is kept to be stored again: ") + rule.templateText;
}
