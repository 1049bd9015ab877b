// Names in a rules directory. A rule file is named by its rule id, the 8
// hexadecimal digits that a look-up reads. Beside it a store may leave two
// other kinds of file, neither of them ever read as a rule file: a save's
// temporary file ".<id>.<6 characters>", and a damaged rule file kept aside
// as "<id>.damaged.<n>" (n from 1) before the store replaced or removed it.
#ifndef KESTRUNE_RULES_RULE_FILE_NAMES_H_
#define KESTRUNE_RULES_RULE_FILE_NAMES_H_

#include <string_view>

// Whether `name` (a file name, no folder) is that of a damaged rule file
// kept aside by a store.
bool isKeptDamagedName(std::string_view name);

#endif  // KESTRUNE_RULES_RULE_FILE_NAMES_H_
