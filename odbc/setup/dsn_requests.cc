/*
 * Handles the add, configure and remove requests that need no window. Add and configure first
 * check the name with takeName and then every other attribute with takeKeys, collecting them into
 * a list, and only then look up whether the data source exists. After that, add enters the section
 * with SQLWriteDSNToIni and both pass the list to writeKeys. Each failure goes through refuse,
 * which posts the installer error and returns false so that callers can return it directly.
 */
#include "odbc/setup/dsn_requests.h"

#include <strings.h>

#include <string>
#include <vector>

#include <odbcinst.h>

#include "odbc/config.h"
#include "odbc/setup/attributes.h"
#include "odbc/setup/data_sources.h"
#include "odbc/setup/dsn_keys.h"

namespace {

// Posts the code and message for the caller of SQLConfigDataSource to read with SQLInstallerError;
// it always returns false.
bool refuse(DWORD code, const std::string& message) {
  SQLPostInstallerError(code, message.c_str());
  return false;
}

// key is the name from the matching DsnKey entry, so it is written in the driver's spelling rather
// than the attribute's.
struct KeyValue {
  const char* key;
  std::string value;
};

// The data source name of the list, checked: false with the reason posted.
bool takeName(const char* attributes, std::string& name) {
  const char* value = findAttribute(attributes, "DSN");
  if (value == nullptr) {
    return refuse(ODBC_ERROR_INVALID_DSN,
                  "The attribute list names no data source (DSN=name).");
  }
  name = value;
  // This covers an empty name, characters the installer refuses, control characters and the
  // installer's own list name.
  const std::string problem = dataSourceNameProblem(name);
  if (!problem.empty()) return refuse(ODBC_ERROR_INVALID_DSN, problem);
  return true;
}

// Every attribute but "DSN" as a key of the driver with its value, checked
// before anything is written: false with the reason posted.
bool takeKeys(const char* attributes, std::vector<KeyValue>& keys) {
  for (const Attribute& attribute : parseAttributes(attributes)) {
    // An attribute with no value at all is refused here, before its key is looked up.
    if (!attribute.hasValue) {
      return refuse(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                    "The attribute \"" + attribute.key +
                        "\" has no value: write it as key=value.");
    }
    // findDsnKey returns null for a key the driver does not know; "DSN" itself is skipped because
    // takeName already used it, so a list with DSN and an unknown key "Foo" is refused over "Foo".
    const DsnKey* key = findDsnKey(attribute.key.data(), attribute.key.size());
    if (key == nullptr) {
      if (strcasecmp(attribute.key.c_str(), "DSN") == 0) continue;
      return refuse(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                    "\"" + attribute.key + "\" is no key of a kestrune data source.");
    }
    const std::string& value = attribute.value;
    // size() counts bytes, not characters.
    if (value.size() > kMaxValueLength) {
      return refuse(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                    "The value of \"" + std::string(key->name) +
                        "\" is longer than 259 characters.");
    }
    if (hasControlCharacter(value)) {
      return refuse(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                    "The value of \"" + std::string(key->name) +
                        "\" holds a line break or another control character.");
    }
    // With -1 as the fallback, any text but "0", "1" or "2" gives a negative index: "3" gives -1
    // and is refused.
    if (key->digits && digitToIndex(value.c_str(), -1) < 0) {
      return refuse(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                    "The value of \"" + std::string(key->name) +
                        "\" must be 0, 1 or 2, not \"" + value + "\".");
    }
    // Keys keep attribute order, and a key named twice is pushed twice and written twice, in that
    // order.
    keys.push_back({key->name, value});
  }
  return true;
}

bool writeKeys(const std::string& name, const std::vector<KeyValue>& keys) {
  for (const KeyValue& key : keys) {
    // The loop stops at the first key that fails and reports it with the installer's own text.
    if (!SQLWritePrivateProfileString(name.c_str(), key.key, key.value.c_str(),
                                      "odbc.ini")) {
      return refuse(ODBC_ERROR_REQUEST_FAILED,
                    "The key \"" + std::string(key.key) + "\" of \"" + name +
                        "\" could not be written: " +
                        installerErrorText("the installer gave no reason"));
    }
  }
  return true;
}

}  // namespace

bool addDataSource(const char* attributes) {
  std::string name;
  std::vector<KeyValue> keys;
  // Short-circuit order: keys are checked only once the name has passed.
  if (!takeName(attributes, name) || !takeKeys(attributes, keys)) return false;
  // Checked before SQLWriteDSNToIni, which would empty the section of an existing data source.
  if (dataSourceExists(name)) {
    return refuse(ODBC_ERROR_CREATE_DSN_FAILED,
                  "A data source named \"" + name +
                      "\" exists already; configure it instead.");
  }
  // Enters the name under the driver kDriverName; the keys follow through writeKeys.
  if (!SQLWriteDSNToIni(name.c_str(), kDriverName)) {
    return refuse(ODBC_ERROR_CREATE_DSN_FAILED,
                  "The data source \"" + name + "\" could not be written: " +
                      installerErrorText("the installer gave no reason"));
  }
  return writeKeys(name, keys);
}

bool configureDataSource(const char* attributes) {
  std::string name;
  std::vector<KeyValue> keys;
  if (!takeName(attributes, name) || !takeKeys(attributes, keys)) return false;
  if (!dataSourceExists(name)) {
    return refuse(ODBC_ERROR_INVALID_DSN,
                  "There is no data source named \"" + name + "\".");
  }
  // Keys are written one by one: SQLWriteDSNToIni would empty the section.
  return writeKeys(name, keys);
}

bool removeDataSource(const char* attributes) {
  // Unlike takeName, the name is not checked here; it is only looked up.
  const char* value = findAttribute(attributes, "DSN");
  if (value == nullptr) {
    return refuse(ODBC_ERROR_INVALID_DSN,
                  "The attribute list names no data source (DSN=name).");
  }
  const std::string name = value;
  // The installer reports success for a name it did not find, so whether
  // there was something to remove, and whether it went, is looked up here.
  if (!dataSourceExists(name)) {
    return refuse(ODBC_ERROR_INVALID_DSN,
                  "There is no data source named \"" + name + "\".");
  }
  // The second lookup catches a section that is still there even though the installer reported
  // success, such as a system data source while the installer is in user mode.
  if (!SQLRemoveDSNFromIni(name.c_str()) || dataSourceExists(name)) {
    return refuse(ODBC_ERROR_REMOVE_DSN_FAILED,
                  "The data source \"" + name + "\" could not be removed: " +
                      installerErrorText(
                          "it is still there (a system data source goes only "
                          "by a request for system data sources)"));
  }
  return true;
}
