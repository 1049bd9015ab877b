// A data source's configuration as the driver reads it at connect time, in an
// application's process: lists from their files, their errors in the log,
// and the rule cache shared by data sources that name one rules directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "odbc_fixture.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

class DataSourceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { odbc_ = &OdbcFixture::get(); }

  std::string file(const std::string& name) const { return odbc_->dir() + "/" + name; }

  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  OdbcFixture* odbc_ = nullptr;
};

TEST_F(DataSourceConfigTest, ListsAreLoadedAtConnectAndTheirErrorsLogged) {
  std::ofstream(file("black.txt")) << "DROP\\s+TABLE\n(\n";
  std::ofstream(file("white.txt")) << "^select 1$\r\n";
  odbc_->addDataSource("lists_block", "Kestrune",
                       {{"url", "sqlite"},
                        {"mode", "2"},
                        {"rules_dir", file("lists_rules")},
                        {"log", file("lists.log")},
                        {"blacklist_file", file("black.txt")},
                        {"whitelist_file", file("white.txt")},
                        {"err_mode", "1"},
                        {"threaded_delivery", "0"}});

  TestConnection conn;
  ASSERT_TRUE(conn.connect("lists_block")) << conn.diagnostic();
  EXPECT_NE(read("lists.log").find(" config error: invalid regex: (\n"), std::string::npos)
      << read("lists.log");

  // The white list admits what no rule does; the black list refuses first.
  EXPECT_TRUE(conn.exec("select 1")) << conn.diagnostic();
  EXPECT_FALSE(conn.exec("select 2"));
  ASSERT_FALSE(conn.lastDiagnostics().empty());
  EXPECT_EQ(conn.lastDiagnostics()[0].state, "42000");
  EXPECT_EQ(conn.lastDiagnostics()[0].message.find("Unauthorized SQL statement: select 2"),
            0u) << conn.diagnostic();
  EXPECT_FALSE(conn.exec("DROP  TABLE anything"));
  ASSERT_FALSE(conn.lastDiagnostics().empty());
  EXPECT_EQ(conn.lastDiagnostics()[0].message.find("Unallowed word in SQL statement: "), 0u)
      << conn.diagnostic();
}

TEST_F(DataSourceConfigTest, DataSourcesNamingOneRulesDirShareWhatIsLearnt) {
  const std::string rules = file("shared_rules");
  std::filesystem::create_directory(rules);
  odbc_->addDataSource("shared_learn", "Kestrune",
                       {{"url", "sqlite"}, {"mode", "0"}, {"rules_dir", rules},
                        {"log", file("shared.log")}});
  odbc_->addDataSource("shared_block", "Kestrune",
                       {{"url", "sqlite"}, {"mode", "2"}, {"rules_dir", rules},
                        {"log", file("shared.log")}, {"threaded_delivery", "0"}});

  TestConnection learner;
  ASSERT_TRUE(learner.connect("shared_learn")) << learner.diagnostic();
  ASSERT_TRUE(learner.exec("create table shared_t (a integer, b text)"));
  ASSERT_TRUE(learner.exec("insert into shared_t values (5, 'x')"));
  ASSERT_TRUE(learner.exec("select b from shared_t where a = 5"));

  // The other data source was never taught, yet knows the shapes: it reads
  // them from the shared directory into the shared cache.
  TestConnection blocker;
  ASSERT_TRUE(blocker.connect("shared_block")) << blocker.diagnostic();
  EXPECT_EQ(blocker.query("select b from shared_t where a = 5"),
            (std::vector<std::vector<std::string>>{{"x"}}))
      << blocker.diagnostic();
  EXPECT_FALSE(blocker.exec("select a from shared_t where b = 'x'"));
  EXPECT_NE(read("shared.log").find(" Unauthorized SQL statement: select a from shared_t"),
            std::string::npos)
      << read("shared.log");
}

// A rules directory that cannot take rule files, or a log that cannot be
// opened, loses learning or alerts without a word unless the connect says
// so: it still connects, with SQL_SUCCESS_WITH_INFO and a warning naming
// the folder or file and why; through SQLConnect and SQLDriverConnect.
TEST_F(DataSourceConfigTest, ConnectWarnsAboutARulesDirOrLogThatCannotWork) {
  std::filesystem::create_directory(file("warn_rules"));
  std::ofstream(file("warn_plain_file")) << "x";
  struct Case {
    const char* name;
    std::string rulesDir, log;
    std::vector<std::string> warning;  // parts of the message; none: SQL_SUCCESS
  };
  const Case cases[] = {
      {"both fine", file("warn_rules"), file("warn.log"), {}},
      {"rules_dir missing", file("warn_missing"), file("warn.log"),
       {"rules_dir \"" + file("warn_missing") + "\"", "No such file or directory", "rules cannot be stored"}},
      {"rules_dir a file", file("warn_plain_file"), file("warn.log"),
       {"rules_dir \"" + file("warn_plain_file") + "\" is not a directory"}},
      {"log in a missing folder", file("warn_rules"), file("warn_missing/x.log"),
       {"log \"" + file("warn_missing/x.log") + "\" cannot be opened (No such file or directory)",
        "alerts are not logged"}},
      {"both", file("warn_missing"), file("warn_missing/x.log"), {"rules_dir", "; log"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dsn = "warn" + std::to_string(number++);
    odbc_->addDataSource(dsn, "Kestrune", {{"url", "sqlite"}, {"mode", "0"}, {"rules_dir", c.rulesDir},
                                           {"log", c.log}});
    for (bool driverConnect : {false, true}) {
      TestConnection conn;
      SQLRETURN rc;
      if (driverConnect) {
        const std::string in = "DSN=" + dsn;
        SQLCHAR out[1024];
        SQLSMALLINT length = 0;
        rc = SQLDriverConnect(conn.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &length,
                              SQL_DRIVER_NOPROMPT);
      } else {
        rc = SQLConnect(conn.dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0);
      }
      const auto records = TestConnection::diagnostics(SQL_HANDLE_DBC, conn.dbc);
      EXPECT_EQ(rc, c.warning.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
      if (!c.warning.empty()) {
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].state, "01000");
        for (const std::string& part : c.warning) {
          EXPECT_NE(records[0].message.find(part), std::string::npos) << records[0].message;
        }
      }
      if (SQL_SUCCEEDED(rc)) {
        EXPECT_TRUE(conn.exec("select 1")) << conn.diagnostic();
        SQLDisconnect(conn.dbc);
      }
    }
  }
}

// A data source whose log, rules directory or mode is left empty still
// enforces its lists and settings: a Block-mode section with a black list,
// a white list and err_mode=1 refuses and admits the same statements
// without those keys as with them, and the connect warns with the key that
// is empty. With every key there is no warning.
TEST_F(DataSourceConfigTest, AnEmptyKeyLeavesTheRestOfTheSectionInForce) {
  const std::string rules = file("empty_key_rules");
  std::filesystem::create_directory(rules);
  std::ofstream(file("empty_key_black.txt")) << "secret\n";
  std::ofstream(file("empty_key_white.txt")) << "^select 1$\n";
  odbc_->addDataSource("empty_key_learn", "Kestrune",
                       {{"url", "sqlite"}, {"mode", "0"}, {"rules_dir", rules},
                        {"log", file("empty_key_learn.log")}});
  {
    TestConnection learner;
    ASSERT_TRUE(learner.connect("empty_key_learn")) << learner.diagnostic();
    ASSERT_TRUE(learner.exec("select 'secret' as word")) << learner.diagnostic();
    ASSERT_TRUE(learner.exec("select 2 as n")) << learner.diagnostic();
  }

  const Keys lists{{"blacklist_file", file("empty_key_black.txt")},
                   {"whitelist_file", file("empty_key_white.txt")},
                   {"err_mode", "1"},
                   {"threaded_delivery", "0"}};
  struct Section {
    const char* name;
    Keys head;
    const char* warning;  // part of the connect's warning; null: none
    bool rulesKnown;      // whether "select 2 as n" has its learnt rule
  };
  const Section sections[] = {
      {"every key", {{"mode", "2"}, {"rules_dir", rules}, {"log", file("empty_key.log")}}, nullptr, true},
      {"no log", {{"mode", "2"}, {"rules_dir", rules}},
       "log is empty or missing: alerts and config errors of this connection have nowhere to be written",
       true},
      {"log=", {{"mode", "2"}, {"rules_dir", rules}, {"log", ""}}, "log is empty or missing", true},
      {"no rules_dir", {{"mode", "2"}, {"log", file("empty_key.log")}}, "rules_dir is empty or missing",
       false},
      {"mode=", {{"mode", ""}, {"rules_dir", rules}, {"log", file("empty_key.log")}},
       "mode is empty: the data source runs in Block mode", true},
  };
  struct Statement {
    const char* sql;
    const char* refusal;  // the start of the refusal's message; null: admitted
  };
  int number = 0;
  for (const Section& section : sections) {
    SCOPED_TRACE(section.name);
    const std::string dsn = "empty_key" + std::to_string(number++);
    Keys keys{{"url", "sqlite"}};
    keys.insert(keys.end(), section.head.begin(), section.head.end());
    keys.insert(keys.end(), lists.begin(), lists.end());
    odbc_->addDataSource(dsn, "Kestrune", keys);

    TestConnection conn;
    const SQLRETURN rc = SQLConnect(conn.dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0);
    const auto records = TestConnection::diagnostics(SQL_HANDLE_DBC, conn.dbc);
    if (section.warning == nullptr) {
      EXPECT_EQ(rc, SQL_SUCCESS);
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records[0].state, "01000");
      EXPECT_NE(records[0].message.find(section.warning), std::string::npos) << records[0].message;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc));

    const Statement statements[] = {
        {"select 1", nullptr},                                                   // white list
        {"select 'secret' as word", "Unallowed word in SQL statement: "},         // learnt, black-listed
        {"select 2 as n", section.rulesKnown ? nullptr : "Unauthorized SQL statement: "},
        {"select 3 as other", "Unauthorized SQL statement: select 3 as other"},  // no rule
    };
    for (const Statement& statement : statements) {
      SCOPED_TRACE(statement.sql);
      const bool ran = conn.exec(statement.sql);
      EXPECT_EQ(ran, statement.refusal == nullptr) << conn.diagnostic();
      if (statement.refusal != nullptr && !ran) {
        ASSERT_FALSE(conn.lastDiagnostics().empty());
        // err_mode=1: the application reads why, in place of a bare "SQL Error".
        EXPECT_EQ(conn.lastDiagnostics()[0].state, "42000");
        EXPECT_EQ(conn.lastDiagnostics()[0].message.find(statement.refusal), 0u) << conn.diagnostic();
      }
    }
  }
}

}  // namespace
