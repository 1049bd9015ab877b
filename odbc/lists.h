// Black and white lists: regular expressions, one per line of a list file,
// searched for in the statements an application sends.
#ifndef KESTRUNE_ODBC_LISTS_H_
#define KESTRUNE_ODBC_LISTS_H_

#include <cstdio>
#include <string>
#include <vector>

#include <boost/regex.hpp>

// Appends to `list`, in file order, every line of the file at `path` that
// compiles as a regular expression (boost::regex::normal: Perl syntax,
// case-sensitive). A line is the whole line without its LF or CR LF, blanks
// included; a final line without a line break counts, a final line break
// adds nothing. Problems are "config error" lines in `log` (null: nowhere)
// and never stop the loading:
//   "error reading <path>: <system message>" when the file cannot be opened
//   or read (the lines read before a read error are kept);
//   "invalid regex: <line>" for a line that does not compile, an empty line
//   included, which is skipped.
// Throws std::bad_alloc only when memory runs out.
void loadRegexFile(const std::string& path, std::vector<boost::regex>& list,
                   FILE* log);

// True as soon as one expression of `list` is found anywhere in `statement`
// (regex_search with `flags`: an expression is anchored only by its own ^ or
// $); false for an empty list. An expression whose search the regex library
// abandons as too costly counts as not found, so a crafted statement can
// never make a white list admit it. (VirtualConn::isBlacklisted counts such an expression as
// found instead, so that neither can it slip past a black list.)
bool matchesAny(const std::string& statement,
                const std::vector<boost::regex>& list,
                boost::match_flag_type flags = boost::match_default);

#endif  // KESTRUNE_ODBC_LISTS_H_
