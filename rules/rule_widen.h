// Widening one stored rule by another rule of the same template, as learning
// does, and copying a rule: what several learners of one rule file need to
// put their rules together without losing what either learnt.
#ifndef KESTRUNE_RULES_RULE_WIDEN_H_
#define KESTRUNE_RULES_RULE_WIDEN_H_

#include <memory>

#include "rules/sql_rule.h"

// Widens `stored` so that it admits every value that `learnt` admits, where
// learning can express it: an exact number that differs from the stored one,
// or any bound that `learnt` lacks or lies beyond, drops the stored bound; a
// fixed text that `learnt` does not hold fixed and equal becomes any text; an
// Integer becomes a Float when `learnt` has a Float there. Regular
// expressions stay as they are (only people write them). Never narrows
// `stored`. For a `learnt` built from one statement this is exactly
// SQLRule::learn. Rules whose variables differ in number or offsets (damaged
// or foreign files) are left alone. True when `stored` changed in a way worth
// storing.
bool widenRule(SQLRule& stored, const SQLRule& learnt);

// A new rule equal to `rule` in every field. Throws std::bad_alloc.
std::unique_ptr<SQLRule> copyRule(const SQLRule& rule);

#endif  // KESTRUNE_RULES_RULE_WIDEN_H_
