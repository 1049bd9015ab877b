/*
 * Sets up the shared helpers for the setup tests and runs the installer calls they need.
 * prepareInstaller registers the fixture's built driver as the Setup library of entry "Kestrune"
 * once per process, and each helper that writes through the installer calls it first.
 * configDataSource turns its strings into a NUL-separated attribute list, calls
 * SQLConfigDataSource, then collects the installer's error records. writeDataSource writes
 * odbc.ini sections and keysOf reads them back, both through the installer's profile functions.
 */
#include "setup_support.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <odbcinst.h>

#include "odbc_fixture.h"

namespace setup_test {

const std::string& prepareInstaller() {
  // The static local runs this lambda only once; if it throws, the variable stays uninitialized
  // and the next call tries again.
  static const std::string dir = [] {
    OdbcFixture& odbc = OdbcFixture::get();
    if (!SQLWritePrivateProfileString("Kestrune", "Setup", odbc.driverPath().c_str(),
                                      "odbcinst.ini")) {
      throw std::runtime_error("cannot register the setup library");
    }
    return odbc.dir();
  }();
  return dir;
}

std::string uniqueName(const std::string& stem) {
  static int counter = 0;
  // The pid modulo 10000 keeps at most four digits: pid 123456 and stem "own" give "own_3456_1" on
  // the first call.
  return stem + "_" + std::to_string(getpid() % 10000) + "_" + std::to_string(++counter);
}

std::string attributeList(const std::vector<std::string>& attributes) {
  std::string list;
  for (const std::string& attribute : attributes) {
    list += attribute;
    list += '\0';
  }
  // Each attribute ends in its own NUL and one more NUL ends the list, so {"DSN=a"} becomes
  // "DSN=a\0\0" and an empty vector becomes "\0".
  list += '\0';
  return list;
}

ConfigResult configDataSource(bool window, int request,
                              const std::vector<std::string>& attributes,
                              const std::string& driver) {
  prepareInstaller();
  const std::string list = attributeList(attributes);
  // Any non-null window asks for the dialog; the driver never uses it as a
  // handle.
  static int windowToken;
  ConfigResult result{};
  result.ok = SQLConfigDataSource(window ? reinterpret_cast<HWND>(&windowToken) : nullptr,
                                  static_cast<WORD>(request), driver.c_str(),
                                  list.c_str()) != 0;
  // Reads at most eight records and stops at the first one that fails; only record 1's code is
  // kept.
  for (WORD record = 1; record <= 8; ++record) {
    DWORD code = 0;
    char message[1024] = {};
    WORD length = 0;
    if (SQLInstallerError(record, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
    if (record == 1) result.code = static_cast<unsigned>(code);
    if (!result.error.empty()) result.error += "; ";
    result.error += message;
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> keysOf(const std::string& name) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::string list(65536, '\0');
  // A null key asks for every key name of the section, each one ending in NUL, and the call
  // returns the byte count.
  int length = SQLGetPrivateProfileString(name.c_str(), nullptr, "", list.data(),
                                          static_cast<int>(list.size()), "odbc.ini");
  if (length <= 0) return keys;
  list.resize(static_cast<std::size_t>(length));
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\0', start);
    // The last name may have no NUL within the counted bytes, and empty runs between NULs are
    // skipped below.
    if (end == std::string::npos) end = list.size();
    if (end > start) {
      const std::string key = list.substr(start, end - start);
      std::string value(4096, '\0');
      int n = SQLGetPrivateProfileString(name.c_str(), key.c_str(), "", value.data(),
                                         static_cast<int>(value.size()), "odbc.ini");
      value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      keys.emplace_back(key, value);
    }
    start = end + 1;
  }
  return keys;
}

void writeDataSource(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& keys) {
  prepareInstaller();
  if (!SQLWriteDSNToIni(name.c_str(), "Kestrune")) {
    throw std::runtime_error("cannot enter data source " + name);
  }
  // The first write that fails throws, and any keys written before it stay in odbc.ini.
  for (const auto& [key, value] : keys) {
    if (!SQLWritePrivateProfileString(name.c_str(), key.c_str(), value.c_str(), "odbc.ini")) {
      throw std::runtime_error("cannot write " + key + " of " + name);
    }
  }
}

bool libraryLoaded(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The match is on the whole line, so text in a folder name also counts.
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace setup_test
