#include "odbc/core/unsaved_rules.h"

#include "rules/rules.h"

bool UnsavedRules::keep(const SQLRule& rule) {
  for (Kept& kept : kept_) {
    if (kept.rule->templateText == rule.templateText) {
      widenRule(*kept.rule, rule);
      return false;
    }
  }
  kept_.push_back({copyRule(rule), true});
  next_ = Clock::time_point{};
  return true;
}

bool UnsavedRules::due(Clock::time_point now) const { return !kept_.empty() && now >= next_; }

bool UnsavedRules::storeAgain(const std::string& rulesDir, size_t k, std::string& keptDamaged) {
  if (!widenStoredRule(rulesDir.c_str(), *kept_[k].rule, nullptr, &keptDamaged)) return false;
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(k));
  return true;
}

std::string UnsavedRules::describe(const std::string& rulesDir, size_t k, bool last) const {
  const SQLRule& rule = *kept_[k].rule;
  return "rule " + rule.id + " could not be stored in \"" + rulesDir + "\"" +
         (last ? ", and is lost: " : ", and is kept to be stored again: ") + rule.templateText;
}

std::string keptDamagedText(const std::string& kept) {
  const size_t mark = kept.rfind(".damaged.");
  return "rule file \"" + kept.substr(0, mark) + "\" could not be read whole: it is kept as \"" + kept +
         "\", and its rules read whole are stored anew";
}
