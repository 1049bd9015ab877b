// The texts of a variable's Type and Pattern cells, and the reading of a
// typed pattern back into the variable. The variable list shows and edits
// them; the HTML export writes the same texts.
#ifndef KESTRUNE_ODBC_QUORVANE_VARIABLETEXT_H_
#define KESTRUNE_ODBC_QUORVANE_VARIABLETEXT_H_

#include <string>

class SQLVariable;

// "Integer", "Float", "Text" or "Regex" for the type codes 0 to 3; the empty
// text for any other code.
const char* VariableTypeName(int type);

// The type code whose label equals `name` exactly (case-sensitive); -1 for
// any other text, null included.
int VariableTypeFromName(const char* name);

// The Pattern cell. Text and Regex: the text of a fixed variable, else empty.
// Any other type: "[lower, upper]" with an absent bound left empty, or empty
// when there is neither. Integer bounds are truncated toward zero (and held
// to the 32-bit range); other bounds are written with 12 significant digits,
// trailing fraction zeros dropped ("2.", "2.5", "5.00000007451e-002").
std::string VariablePatternText(const SQLVariable& variable);

// Why a typed pattern was refused.
enum class PatternError { kNone, kInvalidRegex, kInvalidFormat };

struct PatternResult {
  bool changed;        // the variable now holds other values than before
  PatternError error;  // set: the variable is exactly as it was
};

// Reads `typed` (white space around it ignored) into `variable`.
// Text and Regex: an empty text drops the constraint, any other text fixes
// the variable to it; a Regex pattern is compiled first and refused when
// boost.regex rejects it. Numbers: "[lower, upper]" with either side empty
// for no bound, the brackets optional; a single number sets both bounds; the
// empty text removes both. A side is read as a C float (leading blanks
// skipped, trailing characters ignored, "." as the decimal point whatever
// the locale); a side without a number, or whose number is not a finite
// float (nan, inf, 1e40), is refused.
PatternResult ApplyPattern(SQLVariable& variable, const std::string& typed);

#endif  // KESTRUNE_ODBC_QUORVANE_VARIABLETEXT_H_
