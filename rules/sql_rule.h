// One shape of SQL statement: the template with its literals replaced and
// one SQLVariable per literal.
#ifndef KESTRUNE_RULES_SQL_RULE_H_
#define KESTRUNE_RULES_SQL_RULE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "rules/sql_variable.h"

// Mixed into the creation time of every stored rule (low 16 bits only). The
// driver and the viewer read each other's files, so it never changes.
constexpr int32_t STAMP_MASK = 0x5a3c;

// Offset of a literal's placeholder in the template -> its variable, owned
// by the map and iterated by increasing offset. The variables are held by
// value in one block, so a literal costs no allocation of its own; a
// reference to a variable lasts until the map changes size.
using VariableMap = boost::container::flat_map<int, SQLVariable>;

class SQLRule {
 public:
  // Empty rule; the file reader fills every field.
  SQLRule();
  // Normalises `statement`. Throws the normaliser's message as std::string
  // ("Syntax Error: invalid quote at offset %d", "Syntax Error: unclosed
  // block comment", "Malloc error"); nothing is leaked then.
  explicit SQLRule(const std::string& statement);
  ~SQLRule();

  SQLRule(const SQLRule&) = delete;
  SQLRule& operator=(const SQLRule&) = delete;

  // The normaliser: replaces variables, templateText, crc, id, created and
  // stamp. Throws as the constructor does. A rule parsed again reuses the
  // block that held its variables, so a caller that checks statement after
  // statement can keep one rule for them.
  void parse(const std::string& statement);

  // Widens this (stored) rule by the variables of `seen`, a rule of the same
  // template built from a statement. True when anything counted changed.
  bool learn(const SQLRule& seen, bool caseSensitive);

  // True when every variable of this rule admits the one at the same offset
  // of `seen`.
  bool match(const SQLRule& seen, bool caseSensitive) const;

  std::string templateText;
  std::string id;  // "%08x" of crc: the rule file's name
  VariableMap variables;
  int32_t created;
  int32_t stamp;  // created ^ crc ^ STAMP_MASK, the stored form of created
  uint32_t crc;   // CRC-32 of templateText (which holds no NUL)
};

// The content of one rule file. Whoever holds the list owns the rules in it.
using RuleList = std::vector<SQLRule*>;

// Deletes every rule of `list` and the list itself. Null is allowed.
void freeRuleList(RuleList* list);

#endif  // KESTRUNE_RULES_SQL_RULE_H_
