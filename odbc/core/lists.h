// Black and white lists: regular expressions, one per line of a list file,
// searched for in the statements an application sends. The compiled
// expressions stay inside lists.cc, so that the connection code and the
// entry points need not parse the regex library.
#ifndef KESTRUNE_ODBC_CORE_LISTS_H_
#define KESTRUNE_ODBC_CORE_LISTS_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "odbc/alerts/log_line.h"

// An ordered list of compiled expressions (Perl syntax, case-sensitive).
class RegexList {
 public:
  RegexList();
  ~RegexList();
  RegexList(RegexList&&) noexcept;
  RegexList& operator=(RegexList&&) noexcept;

  // Where ^ and $ anchor: at every line break inside a statement as well, or
  // only at the start and the end of the whole statement. (\A and \z mean
  // the statement's ends under either.)
  enum class Anchors { kLines, kStatement };

  // Compiles `pattern` onto the end of the list. An empty pattern (which
  // would find every statement) and one the library refuses are skipped
  // with a "config error" line "invalid regex: <pattern>" in `log` (null:
  // nowhere). Throws std::bad_alloc only when memory runs out.
  void add(const std::string& pattern, const SharedLog& log);

  // Appends, in file order, every line of the file at `path` as add() does.
  // A line is the whole line without its LF or CR LF, blanks included; a
  // final line without a line break counts, a final line break adds
  // nothing. A file that cannot be opened or read is a "config error" line
  // "error reading <path>: <system message>" in `log`, and the lines read
  // before a read error are kept. Throws std::bad_alloc only when memory
  // runs out.
  void load(const std::string& path, const SharedLog& log);

  // True as soon as one expression is found anywhere in `statement` (an
  // expression is anchored only by its own ^ or $); false for an empty list.
  // An expression whose search the regex library abandons as too costly
  // counts as not found, so a crafted statement can never make a white list
  // admit it.
  bool matchesAny(const std::string& statement,
                  Anchors anchors = Anchors::kLines) const;
  // As matchesAny with Anchors::kLines, except that an abandoned search
  // counts as found, so that a crafted statement cannot slip past a black
  // list either.
  bool mayMatchAny(const std::string& statement) const;

  bool empty() const;
  void clear();
  // The expressions' texts, in list order.
  std::vector<std::string> patterns() const;

 private:
  struct Expressions;
  std::unique_ptr<Expressions> expressions_;
};

#endif  // KESTRUNE_ODBC_CORE_LISTS_H_
