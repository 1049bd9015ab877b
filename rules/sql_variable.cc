// SQLVariable: constructors, learning and matching.
#include "rules/sql_variable.h"

SQLVariable::SQLVariable()
    : type(Integer), fixed(false), hasMin(false), min(0.0f), hasMax(false), max(0.0f) {}

SQLVariable::SQLVariable(int type_, const std::string& text_)
    : type(type_), fixed(true), text(text_), hasMin(false), min(0.0f), hasMax(false), max(0.0f) {}

SQLVariable::SQLVariable(int type_, float value)
    : type(type_), fixed(false), hasMin(true), min(value), hasMax(true), max(value) {}

bool SQLVariable::learn(const SQLVariable& seen, bool /*caseSensitive*/) {
  switch (type) {
    case Regex:
      return false;
    case Text:
      if (fixed && seen.fixed && text != seen.text) {
        fixed = false;
        return true;
      }
      return false;
    default: {
      // An Integer that becomes a Float admits Floats it refused before:
      // that alone is a change to store, or the other processes that read
      // the file keep refusing them.
      bool changed = false;
      if (type == Integer && seen.type == Float) {
        type = Float;
        changed = true;
      }
      const bool thisExact = hasMin && hasMax && min == max;
      const bool seenExact = seen.hasMin && seen.hasMax && seen.min == seen.max;
      if (thisExact && seenExact) {
        // A NaN compares unequal, so two NaN exact values count as different.
        if (!(min == seen.min)) {
          hasMin = false;
          hasMax = false;
          min = 0.0f;
          max = 0.0f;
          changed = true;
        }
      } else {
        if (hasMin && seen.hasMin && min > seen.min) {
          hasMin = false;
          changed = true;
        }
        if (hasMax && seen.hasMax && max < seen.max) {
          hasMax = false;
          changed = true;
        }
      }
      return changed;
    }
  }
}

bool SQLVariable::match(const SQLVariable& seen, bool /*caseSensitive*/) const {
  switch (type) {
    case Regex: {
      if (!fixed) return true;
      try {
        if (!regex.empty()) return boost::regex_match(seen.text, regex);
        // Not compiled (a caller set the type without compiling): compile now,
        // as the file reader would; an invalid pattern compares as Text.
        boost::regex compiled;
        try {
          compiled.assign(text, boost::regex::normal);
        } catch (const boost::regex_error&) {
          return text == seen.text;
        }
        return boost::regex_match(seen.text, compiled);
      } catch (const std::runtime_error&) {
        // boost gives up on a pathological match (complexity limit): refuse.
        return false;
      }
    }
    case Text:
      return !(fixed && text != seen.text);
    default:
      if (type == Integer && seen.type == Float) return false;
      if (hasMin && min > seen.min) return false;
      if (hasMax && max < seen.max) return false;
      return true;
  }
}
