// One literal slot of a rule's template: its type and the constraint that a
// value seen at that place must meet.
#ifndef KESTRUNE_RULES_SQL_VARIABLE_H_
#define KESTRUNE_RULES_SQL_VARIABLE_H_

#include <cstdint>
#include <string>

#include <boost/regex.hpp>

class SQLVariable {
 public:
  // Type codes, stored as they are in rule files.
  enum Type { Integer = 0, Float = 1, Text = 2, Regex = 3 };

  // Integer, not fixed, empty text, no bounds. Used by the file reader.
  SQLVariable();
  // That type, fixed, that text, no bounds: a string literal as written.
  SQLVariable(int type, const std::string& text);
  // That type, not fixed, both bounds equal to value: a number literal.
  SQLVariable(int type, float value);

  // Never copied; moved as a rule's map of variables is built.
  SQLVariable(const SQLVariable&) = delete;
  SQLVariable& operator=(const SQLVariable&) = delete;
  SQLVariable(SQLVariable&&) noexcept = default;
  SQLVariable& operator=(SQLVariable&&) noexcept = default;

  // Widens this (stored) variable so that it also admits `seen`. Returns true
  // when it changed (an Integer becoming a Float included), which makes the
  // rule worth storing again. `caseSensitive` is passed down from the data
  // source and changes no result.
  bool learn(const SQLVariable& seen, bool caseSensitive);

  // True when this (stored) variable admits the value of `seen`.
  bool match(const SQLVariable& seen, bool caseSensitive) const;

  int32_t type;
  bool fixed;
  std::string text;
  boost::regex regex;  // compiled `text` of a fixed Regex; never stored
  bool hasMin;
  float min;
  bool hasMax;
  float max;
};

#endif  // KESTRUNE_RULES_SQL_VARIABLE_H_
