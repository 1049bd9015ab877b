#include "rules/rule_widen.h"

#include <utility>

namespace {

bool isExact(const SQLVariable& v) { return v.hasMin && v.hasMax && v.min == v.max; }

// The number case of widenRule. The comparisons are those of
// SQLVariable::learn, so that a NaN behaves the same way in both.
bool widenNumber(SQLVariable& stored, const SQLVariable& learnt) {
  bool changed = false;
  if (stored.type == SQLVariable::Integer && learnt.type == SQLVariable::Float) {
    stored.type = SQLVariable::Float;
    changed = true;
  }
  if (isExact(stored) && isExact(learnt)) {
    if (!(stored.min == learnt.min)) {
      stored.hasMin = stored.hasMax = false;
      stored.min = stored.max = 0.0f;
      changed = true;
    }
    return changed;
  }
  if (learnt.type != SQLVariable::Integer && learnt.type != SQLVariable::Float) return changed;
  const bool wasExact = isExact(stored);
  if (stored.hasMin && (!learnt.hasMin || stored.min > learnt.min)) {
    stored.hasMin = false;
    changed = true;
  }
  if (stored.hasMax && (!learnt.hasMax || stored.max < learnt.max)) {
    stored.hasMax = false;
    changed = true;
  }
  // An exact value that lost both bounds is stored as learning leaves it,
  // 0 and 0, so that the file is the same whichever way it was widened; a
  // range keeps the values of the bounds it dropped, as learning does.
  if (wasExact && !stored.hasMin && !stored.hasMax) stored.min = stored.max = 0.0f;
  return changed;
}

bool widenVariable(SQLVariable& stored, const SQLVariable& learnt) {
  switch (stored.type) {
    case SQLVariable::Regex:
      return false;
    case SQLVariable::Text:
      if (stored.fixed && !(learnt.type == SQLVariable::Text && learnt.fixed && learnt.text == stored.text)) {
        stored.fixed = false;
        return true;
      }
      return false;
    default:
      return widenNumber(stored, learnt);
  }
}

}  // namespace

bool widenRule(SQLRule& stored, const SQLRule& learnt) {
  if (stored.variables.size() != learnt.variables.size()) return false;
  auto other = learnt.variables.begin();
  for (const auto& entry : stored.variables) {
    if (entry.first != other->first) return false;
    ++other;
  }
  bool changed = false;
  auto b = learnt.variables.begin();
  for (auto& entry : stored.variables) {
    if (widenVariable(entry.second, b->second)) changed = true;
    ++b;
  }
  return changed;
}

std::unique_ptr<SQLRule> copyRule(const SQLRule& rule) {
  auto copy = std::make_unique<SQLRule>();
  copy->templateText = rule.templateText;
  copy->id = rule.id;
  copy->created = rule.created;
  copy->stamp = rule.stamp;
  copy->crc = rule.crc;
  copy->variables.reserve(rule.variables.size());
  for (const auto& entry : rule.variables) {
    SQLVariable v;
    v.type = entry.second.type;
    v.fixed = entry.second.fixed;
    v.text = entry.second.text;
    v.regex = entry.second.regex;
    v.hasMin = entry.second.hasMin;
    v.min = entry.second.min;
    v.hasMax = entry.second.hasMax;
    v.max = entry.second.max;
    copy->variables.emplace_hint(copy->variables.end(), entry.first, std::move(v));
  }
  return copy;
}
