// What the setup's tests share: the installer pointed at the ODBC fixture's
// temporary odbcinst.ini and odbc.ini, with the driver's entry "Kestrune"
// registered as its own setup library (Setup=, as an administrator would),
// and small helpers around SQLConfigDataSource and odbc.ini.
//
// The installer caches values per section and key for a while within one
// process: every case uses data source names of its own (uniqueName).
#ifndef KESTRUNE_TESTS_ODBC_SETUP_SETUP_SUPPORT_H_
#define KESTRUNE_TESTS_ODBC_SETUP_SETUP_SUPPORT_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace setup_test {

// Creates the fixture (once per process) and registers the built driver as
// the setup library of its entry "Kestrune". Returns the fixture's folder.
const std::string& prepareInstaller();

// A data source name no other case of this process uses: `stem` and a
// number, at most 32 characters for a short stem.
std::string uniqueName(const std::string& stem);

// The installer's attribute list (NUL-separated, ending in an empty string)
// of `attributes`.
std::string attributeList(const std::vector<std::string>& attributes);

struct ConfigResult {
  bool ok;
  std::string error;  // the installer's messages, "; "-joined
  unsigned code;      // the first message's error code, 0 without one
};

// SQLConfigDataSource for the driver "Kestrune" (or `driver`), with a window
// when `window` is true.
ConfigResult configDataSource(bool window, int request,
                              const std::vector<std::string>& attributes,
                              const std::string& driver = "Kestrune");

// The keys of data source `name` in file order with their values, read back
// through the installer; empty when there is no such section.
std::vector<std::pair<std::string, std::string>> keysOf(const std::string& name);

// Enters data source `name` for "Kestrune" with `keys`, through the installer.
void writeDataSource(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& keys);

// True when a library whose file name contains `part` is mapped into this
// process.
bool libraryLoaded(const std::string& part);

}  // namespace setup_test

#endif  // KESTRUNE_TESTS_ODBC_SETUP_SETUP_SUPPORT_H_
