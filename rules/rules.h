// The rules library shared by the driver and the viewer.
#ifndef KESTRUNE_RULES_RULES_H_
#define KESTRUNE_RULES_RULES_H_

#include "rules/sql_variable.h"
#include "rules/sql_rule.h"
#include "rules/rule_file_names.h"
#include "rules/rule_file_version.h"
#include "rules/rule_store.h"
#include "rules/rule_widen.h"

#endif  // KESTRUNE_RULES_RULES_H_
