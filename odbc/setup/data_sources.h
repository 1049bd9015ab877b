// Data sources in odbc.ini through the installer API, as the setup needs
// them beyond single values: which exist, the keys of one, whole values, and
// the installer's error text. Everything follows the installer's current
// configuration mode (user, system or both) and, like the installer, compares
// names without regard to case. Each function may throw std::bad_alloc.
#ifndef KESTRUNE_ODBC_SETUP_DATA_SOURCES_H_
#define KESTRUNE_ODBC_SETUP_DATA_SOURCES_H_

#include <string>
#include <utility>
#include <vector>

// True when odbc.ini has a section named `name` (the installer's bookkeeping
// section "ODBC Data Sources" is no data source).
bool dataSourceExists(const std::string& name);

// Every key of the section `name` with its whole value, in file order; none
// when there is no such section.
std::vector<std::pair<std::string, std::string>> dataSourceKeys(
    const std::string& name);

// The whole value of `key` in the section `name`, however long; empty when
// the key or the section is absent.
std::string dataSourceValue(const std::string& name, const std::string& key);

// `name` without the blanks (spaces and tabs) at either end: the name under
// which the installer reads a section back from odbc.ini. Every name the
// setup is given goes through this before it is checked or used.
std::string installerName(const std::string& name);

// Empty when `name` (an installerName) can name a data source; otherwise why
// not, as a sentence that names it. A name is valid when it is not empty, the
// installer takes it (at most 32 characters, none of []{}(),;?*=!@\), it
// holds no control character (a line break would start a new line in
// odbc.ini) and it is not the installer's list "ODBC Data Sources".
std::string dataSourceNameProblem(const std::string& name);

// True when `value` holds a control character such as a line break, which
// would end the value early and start a line of its own in odbc.ini.
bool hasControlCharacter(const std::string& value);

// The messages the installer recorded for its last failing call, joined by
// "; ", or `fallback` when it recorded none.
std::string installerErrorText(const char* fallback);

#endif  // KESTRUNE_ODBC_SETUP_DATA_SOURCES_H_
