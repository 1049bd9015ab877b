// ConfigDSN as applications reach it: unixODBC's SQLConfigDataSource loads
// the Setup= library of the driver's entry (the built libkestrune.so) and
// calls it. Without a window the attribute list is the whole request; the
// keys are read back through the installer and by the driver at connect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <odbcinst.h>

#include "odbc_fixture.h"
#include "setup_support.h"

namespace {

using setup_test::configDataSource;
using setup_test::keysOf;
using setup_test::uniqueName;
using Keys = std::vector<std::pair<std::string, std::string>>;

TEST(ConfigDsn, AddsConfiguresAndRemovesWithoutWindowOrGuiCode) {
  setup_test::prepareInstaller();
  const std::string name = uniqueName("plain");
  const std::string longCommand(259, 'c');

  auto added = configDataSource(false, ODBC_ADD_DSN,
                                {"DSN=" + name, "url=sqlite", "MODE=1", "rules_dir=/tmp/r",
                                 "exec=" + longCommand, "case_sensitive=1"});
  ASSERT_TRUE(added.ok) << added.error;
  // Keys are written under their own names, whatever case the list used.
  EXPECT_EQ(keysOf(name), (Keys{{"Driver", "Kestrune"}, {"url", "sqlite"}, {"mode", "1"},
                                {"rules_dir", "/tmp/r"}, {"exec", longCommand},
                                {"case_sensitive", "1"}}));

  // Configure writes what it is given and keeps the rest.
  auto configured = configDataSource(false, ODBC_CONFIG_DSN,
                                     {"DSN=" + name, "mode=2", "log=/tmp/l", "exec="});
  ASSERT_TRUE(configured.ok) << configured.error;
  EXPECT_EQ(keysOf(name), (Keys{{"Driver", "Kestrune"}, {"url", "sqlite"}, {"mode", "2"},
                                {"rules_dir", "/tmp/r"}, {"exec", ""},
                                {"case_sensitive", "1"}, {"log", "/tmp/l"}}));

  auto removed = configDataSource(false, ODBC_REMOVE_DSN, {"DSN=" + name});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_TRUE(keysOf(name).empty());

  EXPECT_FALSE(setup_test::libraryLoaded("libQt")) << "the setup loaded GUI code without a window";
  EXPECT_FALSE(setup_test::libraryLoaded("libkestrune_setup"));
}

// What the setup writes is what the driver acts on at the next connect.
TEST(ConfigDsn, TheDriverConnectsAsTheWrittenKeysSay) {
  const std::string dir = setup_test::prepareInstaller();
  const std::string name = uniqueName("guarded");
  const std::string log = dir + "/" + name + ".log";
  auto added = configDataSource(false, ODBC_ADD_DSN,
                                {"DSN=" + name, "url=sqlite", "mode=2",
                                 "rules_dir=" + dir + "/" + name + "_rules", "log=" + log,
                                 "threaded_delivery=0", "err_mode=1"});
  ASSERT_TRUE(added.ok) << added.error;
  std::filesystem::create_directory(dir + "/" + name + "_rules");

  {
    TestConnection conn;
    ASSERT_TRUE(conn.connect(name)) << conn.diagnostic();
    EXPECT_FALSE(conn.exec("select 42")) << "Block mode let an unknown statement through";
    ASSERT_FALSE(conn.lastDiagnostics().empty());
    // Error mode 1 names the refused statement instead of a bare "SQL Error".
    EXPECT_EQ(conn.lastDiagnostics()[0].state, "42000") << conn.diagnostic();
    EXPECT_NE(conn.lastDiagnostics()[0].message.find("select 42"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::exists(log));

  auto learn = configDataSource(false, ODBC_CONFIG_DSN, {"DSN=" + name, "mode=0"});
  ASSERT_TRUE(learn.ok) << learn.error;
  TestConnection conn;
  ASSERT_TRUE(conn.connect(name)) << conn.diagnostic();
  EXPECT_EQ(conn.query("select 42"), (std::vector<std::vector<std::string>>{{"42"}}))
      << conn.diagnostic();
}

// Every refusal names its reason, and leaves odbc.ini as it was: the list is
// checked whole before anything is written.
TEST(ConfigDsn, BadRequestsAreRefusedClearlyAndChangeNothing) {
  setup_test::prepareInstaller();
  const std::string existing = uniqueName("kept");
  const Keys keptKeys = {{"url", "sqlite"}, {"mode", "0"}};
  setup_test::writeDataSource(existing, keptKeys);
  const Keys before = keysOf(existing);
  const std::string fresh = uniqueName("fresh");

  struct Case {
    int request;
    std::vector<std::string> attributes;
    unsigned code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {ODBC_ADD_DSN, {}, ODBC_ERROR_INVALID_DSN, "names no data source"},
      {ODBC_ADD_DSN, {"DSNX=" + fresh}, ODBC_ERROR_INVALID_DSN, "names no data source"},
      {ODBC_ADD_DSN, {"DSN="}, ODBC_ERROR_INVALID_DSN, "name is empty"},
      {ODBC_ADD_DSN, {"DSN=a[b"}, ODBC_ERROR_INVALID_DSN, "not a valid data source name"},
      {ODBC_ADD_DSN, {"DSN=" + std::string(33, 'n')}, ODBC_ERROR_INVALID_DSN, "at most 32"},
      {ODBC_ADD_DSN, {"DSN=" + fresh + "\n[x]"}, ODBC_ERROR_INVALID_DSN, "on one line"},
      {ODBC_ADD_DSN, {"DSN=ODBC Data Sources"}, ODBC_ERROR_INVALID_DSN, "not a valid"},
      {ODBC_ADD_DSN, {"DSN=" + fresh, "url=sqlite", "rule_dir=/tmp"},
       ODBC_ERROR_INVALID_KEYWORD_VALUE, "\"rule_dir\" is no key"},
      {ODBC_ADD_DSN, {"DSN=" + fresh, "mode=3"}, ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "\"mode\" must be 0, 1 or 2, not \"3\""},
      {ODBC_ADD_DSN, {"DSN=" + fresh, "threaded_delivery=yes"},
       ODBC_ERROR_INVALID_KEYWORD_VALUE, "must be 0, 1 or 2"},
      {ODBC_ADD_DSN, {"DSN=" + fresh, "log=/tmp/a\nmode=0"}, ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "line break"},
      {ODBC_ADD_DSN, {"DSN=" + fresh, "exec=" + std::string(260, 'c')},
       ODBC_ERROR_INVALID_KEYWORD_VALUE, "longer than 259"},
      {ODBC_ADD_DSN, {"DSN=" + fresh, "url"}, ODBC_ERROR_INVALID_KEYWORD_VALUE, "has no value"},
      // Adding over a data source would empty it.
      {ODBC_ADD_DSN, {"DSN=" + existing, "url=other"}, ODBC_ERROR_CREATE_DSN_FAILED,
       "exists already"},
      {ODBC_CONFIG_DSN, {"DSN=" + fresh, "mode=1"}, ODBC_ERROR_INVALID_DSN,
       "no data source named"},
      {ODBC_CONFIG_DSN, {"DSN=" + existing, "mode=1", "bogus=1"},
       ODBC_ERROR_INVALID_KEYWORD_VALUE, "\"bogus\" is no key"},
      {ODBC_REMOVE_DSN, {"UID=" + existing}, ODBC_ERROR_INVALID_DSN, "names no data source"},
      // The installer itself reports success for a name it does not find.
      {ODBC_REMOVE_DSN, {"DSN=" + fresh}, ODBC_ERROR_INVALID_DSN, "no data source named"},
      {ODBC_REMOVE_DEFAULT_DSN, {"DSN=" + existing}, ODBC_ERROR_INVALID_REQUEST_TYPE,
       "adds (1), configures (2) and removes (3)"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.attributes) shown += "[" + a + "]";
    SCOPED_TRACE("request " + std::to_string(c.request) + " " + shown);
    auto result = configDataSource(false, c.request, c.attributes);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, c.code) << result.error;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
    EXPECT_EQ(keysOf(existing), before);
    EXPECT_TRUE(keysOf(fresh).empty());
  }
}

TEST(ConfigDsn, RemoveTakesTheAttributeInAnyCase) {
  setup_test::prepareInstaller();
  for (const std::string key : {"DSN", "dsn"}) {
    const std::string name = uniqueName("Test");
    setup_test::writeDataSource(name, {{"url", "sqlite"}});
    auto removed = configDataSource(false, ODBC_REMOVE_DSN, {"UID=me", key + "=" + name});
    EXPECT_TRUE(removed.ok) << key << ": " << removed.error;
    EXPECT_TRUE(keysOf(name).empty()) << key;
  }
}

// Remove needs no window, so it works without the dialog module; add and
// configure with a window need the module and say so when it is missing.
TEST(ConfigDsn, WithoutTheDialogModuleAWindowIsRefusedClearly) {
  const std::string dir = setup_test::prepareInstaller();
  const std::string bareDir = dir + "/bare";
  std::filesystem::create_directory(bareDir);
  const std::string bare = bareDir + "/libkestrune.so";
  std::filesystem::copy_file(OdbcFixture::get().driverPath(), bare,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(SQLWritePrivateProfileString("KestruneBare", "Driver", bare.c_str(), "odbcinst.ini"));
  ASSERT_TRUE(SQLWritePrivateProfileString("KestruneBare", "Setup", bare.c_str(), "odbcinst.ini"));

  const std::string name = uniqueName("bare");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  auto shown = configDataSource(true, ODBC_CONFIG_DSN, {"DSN=" + name}, "KestruneBare");
  EXPECT_FALSE(shown.ok);
  EXPECT_EQ(shown.code, static_cast<unsigned>(ODBC_ERROR_LOAD_LIB_FAILED));
  EXPECT_NE(shown.error.find("dialog cannot be loaded"), std::string::npos) << shown.error;
  EXPECT_NE(shown.error.find(bareDir + "/libkestrune_setup.so"), std::string::npos) << shown.error;

  auto removed = configDataSource(true, ODBC_REMOVE_DSN, {"DSN=" + name}, "KestruneBare");
  EXPECT_TRUE(removed.ok) << removed.error;
  EXPECT_TRUE(keysOf(name).empty());
}

// Qt would end the whole application when it finds no display; the setup
// answers instead.
TEST(ConfigDsn, AWindowWithoutADisplayIsRefusedAndTheProcessLives) {
  setup_test::prepareInstaller();
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    unsetenv(variable);
  }
  const std::string name = uniqueName("headless");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  const Keys before = keysOf(name);

  auto shown = configDataSource(true, ODBC_CONFIG_DSN, {"DSN=" + name});
  EXPECT_FALSE(shown.ok);
  EXPECT_NE(shown.error.find("needs a display"), std::string::npos) << shown.error;
  EXPECT_EQ(keysOf(name), before);
}

}  // namespace
