// kestrune guarding a real database, as an application sees it: statements go
// through the unixODBC Driver Manager into the built driver, which learns,
// alerts on and refuses them before the SQLite ODBC driver runs them. Alerts
// go to the data source's log, to aiosmtpd on loopback and to real shell
// commands.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "odbc_fixture.h"
#include "tests/odbc/alerts/smtp_test_server.h"

// Diagnostics in failure messages as text.
void PrintTo(const Diagnostic& d, std::ostream* out) {
  *out << d.state << " " << d.native << " \"" << d.message << "\"";
}

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
using Rows = std::vector<std::vector<std::string>>;

const std::string unauthorized = "Unauthorized SQL statement";
const std::string unallowed = "Unallowed word in SQL statement";
const Diagnostic sqlError{"HY000", 1000, "SQL Error"};

// A kestrune data source over "sqlite" with a log of its own and, unless it
// is given one to share, a rules directory of its own.
class GuardSource {
 public:
  GuardSource(const std::string& name, const std::string& mode, const Keys& extra,
              const std::string& rulesDir = "")
      : name_(name) {
    OdbcFixture& odbc = OdbcFixture::get();
    rulesDir_ = rulesDir.empty() ? odbc.dir() + "/rules_" + name : rulesDir;
    std::filesystem::create_directories(rulesDir_);
    log_ = odbc.dir() + "/" + name + ".log";
    Keys keys = {{"url", "sqlite"}, {"mode", mode}, {"rules_dir", rulesDir_}, {"log", log_}};
    keys.insert(keys.end(), extra.begin(), extra.end());
    odbc.addDataSource(name, "Kestrune", keys);
  }

  const std::string& name() const { return name_; }
  const std::string& rulesDir() const { return rulesDir_; }
  const std::string& logPath() const { return log_; }

  // The log's lines without their time stamps.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
  }

  std::set<std::string> ruleFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(rulesDir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string name_;
  std::string rulesDir_;
  std::string log_;
};

// What one SQLExecDirect gave the application.
struct Outcome {
  SQLRETURN rc = SQL_ERROR;
  Rows rows;
  std::vector<Diagnostic> diagnostics;
};

// Executes `sql` (every byte of it, NULs and line breaks included) on a new
// statement, fetches its rows, and frees the statement.
Outcome run(TestConnection& conn, const std::string& sql) {
  Outcome out;
  SQLHSTMT stmt = conn.statement();
  if (stmt == SQL_NULL_HSTMT) return out;
  out.rc = SQLExecDirect(stmt, (SQLCHAR*)sql.data(), static_cast<SQLINTEGER>(sql.size()));
  if (out.rc != SQL_SUCCESS) out.diagnostics = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
  if (SQL_SUCCEEDED(out.rc)) out.rows = TestConnection::fetchAll(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return out;
}

// Runs each statement and expects it to succeed.
void runAll(TestConnection& conn, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) {
    Outcome out = run(conn, sql);
    EXPECT_TRUE(SQL_SUCCEEDED(out.rc) || out.rc == SQL_NO_DATA)
        << sql << ": " << (out.diagnostics.empty() ? "" : out.diagnostics[0].message);
  }
}

std::string writeFile(const std::string& name, const std::string& text) {
  std::string path = OdbcFixture::get().dir() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table of a few rows, made through the direct connection so that no
// rule is learnt for it.
void makeItems(const std::string& table) {
  TestConnection direct;
  ASSERT_TRUE(direct.connect("sqlite")) << direct.diagnostic();
  ASSERT_TRUE(direct.exec("create table " + table +
                          " (id integer primary key, name text, price real)"));
  ASSERT_TRUE(direct.exec("insert into " + table +
                          " values (1, 'ann', 1.5), (2, 'bob', 2.5), (3, 'cy', 3.5)"));
}

Rows directQuery(const std::string& sql) {
  TestConnection direct;
  EXPECT_TRUE(direct.connect("sqlite")) << direct.diagnostic();
  return direct.query(sql);
}

// ---------------------------------------------------------------------------
// The statement check

// What Learn mode saw, Block mode admits on another connection of the same
// rules directory: the same shapes with literals inside what was learnt.
TEST(Guard, LearntShapesPassInBlockModeAndNewShapesAreRefused) {
  makeItems("item");
  GuardSource learn("guard_learn", "0", {});
  GuardSource block("guard_block", "2", {}, learn.rulesDir());
  TestConnection learner, guarded;
  ASSERT_TRUE(learner.connect(learn.name())) << learner.diagnostic();
  ASSERT_TRUE(guarded.connect(block.name())) << guarded.diagnostic();

  runAll(learner, {"select name from item where id = 1",
                   "select name from item where id = 2",  // widens the number
                   "select id from item where name = 'ann'",
                   "update item set price = 9.5 where id = 3"});
  EXPECT_EQ(learn.ruleFiles().size(), 3u);
  EXPECT_TRUE(learn.logLines().empty());

  struct {
    std::string sql;
    bool passes;
  } cases[] = {
      {"select name from item where id = 3", true},     // any number now
      {"select name from item where id = -40", true},
      {"select id from item where name = 'ann'", true},  // the one text learnt
      {"select id from item where name = 'bob'", false},
      {"update item set price = 9.5 where id = 3", true},
      {"update item set price = 0 where id = 3", false},  // 0 is not 9.5
      {"update item set price = 9.5 where id = 1", false},
      {"select name from item where id = 1 or 1 = 1", false},
      {"delete from item", false},
      {"select name from item where id = 2.5", false},  // Integer learnt
  };
  std::vector<std::string> refused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Outcome out = run(guarded, c.sql);
    if (c.passes) {
      EXPECT_TRUE(SQL_SUCCEEDED(out.rc));
    } else {
      EXPECT_EQ(out.rc, SQL_ERROR);
      EXPECT_EQ(out.diagnostics, std::vector<Diagnostic>{sqlError});
      refused.push_back(unauthorized + ": " + c.sql);
    }
  }
  EXPECT_EQ(run(guarded, "select name from item where id = 3").rows, Rows{{"cy"}});
  EXPECT_EQ(block.logLines(), refused);
  // The refused statements never reached the database.
  EXPECT_EQ(directQuery("select id, price from item order by id"),
            (Rows{{"1", "1.5"}, {"2", "2.5"}, {"3", "9.5"}}));
  EXPECT_TRUE(learn.logLines().empty());
}

// "check_sqlvariable" 0 admits any values of a known shape, and nothing more;
// a data source without "rules_dir" knows no shape at all (and, its
// configuration stopping there, has no log either).
TEST(Guard, UncheckedValuesAndMissingRulesDirectory) {
  makeItems("item");
  GuardSource learn("guard_unchecked_learn", "0", {});
  GuardSource unchecked("guard_unchecked", "2", {{"check_sqlvariable", "0"}}, learn.rulesDir());
  OdbcFixture::get().addDataSource("guard_no_rules_block", "Kestrune",
                                   {{"url", "sqlite"}, {"mode", "2"}});
  OdbcFixture::get().addDataSource("guard_no_rules_learn", "Kestrune",
                                   {{"url", "sqlite"}, {"mode", "0"}});
  {
    TestConnection learner;
    ASSERT_TRUE(learner.connect(learn.name()));
    runAll(learner, {"select id from item where name = 'ann'"});
  }
  TestConnection conn;
  ASSERT_TRUE(conn.connect(unchecked.name()));
  EXPECT_EQ(run(conn, "select id from item where name = 'bob'").rows, Rows{{"2"}});
  EXPECT_EQ(run(conn, "select id from item where name = 'bob' or 1 = 1").diagnostics,
            std::vector<Diagnostic>{sqlError});

  TestConnection ruleless, learning;
  ASSERT_TRUE(ruleless.connect("guard_no_rules_block"));
  ASSERT_TRUE(learning.connect("guard_no_rules_learn"));
  EXPECT_EQ(run(learning, "select name from item where id = 1").rows, Rows{{"ann"}});
  EXPECT_EQ(run(ruleless, "select name from item where id = 1").diagnostics,
            std::vector<Diagnostic>{sqlError});
}

// A rule widens as Learn mode sees new values; Block mode follows at once on
// a connection that has the rule cached already.
TEST(Guard, RangesWidenInLearnModeAndBlockModeFollows) {
  makeItems("item");
  GuardSource learn("guard_widen_learn", "0", {});
  GuardSource block("guard_widen_block", "2", {}, learn.rulesDir());
  TestConnection learner, guarded;
  ASSERT_TRUE(learner.connect(learn.name()));
  ASSERT_TRUE(guarded.connect(block.name()));
  const std::string byName = "select price from item where name = ";
  const std::string byId = "select name from item where id = ";

  runAll(learner, {byId + "1", byName + "'ann'"});
  std::set<std::string> files = learn.ruleFiles();
  ASSERT_EQ(files.size(), 2u);
  auto ruleBytes = [&] {
    std::string all;
    for (const std::string& file : files) all += readFile(learn.rulesDir() + "/" + file);
    return all;
  };
  const std::string learnt = ruleBytes();

  EXPECT_EQ(run(guarded, byId + "1").rc, SQL_SUCCESS);
  EXPECT_EQ(run(guarded, byId + "2").rc, SQL_ERROR);
  EXPECT_EQ(run(guarded, byName + "'ann'").rc, SQL_SUCCESS);
  EXPECT_EQ(run(guarded, byName + "'bob'").rc, SQL_ERROR);

  // The same values again change nothing on disk.
  runAll(learner, {byId + "1", byName + "'ann'"});
  EXPECT_EQ(ruleBytes(), learnt);

  runAll(learner, {byId + "2", byName + "'bob'"});
  EXPECT_NE(ruleBytes(), learnt);
  EXPECT_EQ(learn.ruleFiles(), files);  // widened in place, no new rule
  for (const std::string& sql : {byId + "2", byId + "1000", byName + "'cy'", byName + "'zed'"}) {
    EXPECT_EQ(run(guarded, sql).rc, SQL_SUCCESS) << sql;
  }
  EXPECT_EQ(block.logLines(), (std::vector<std::string>{unauthorized + ": " + byId + "2",
                                                        unauthorized + ": " + byName + "'bob'"}));
}

// The refusal's diagnostic as the data source's error mode chooses it, for
// both subjects; SQLPrepare is checked like SQLExecDirect.
TEST(Guard, RefusalDiagnosticFollowsTheErrorMode) {
  makeItems("item");
  const std::string blacklist = writeFile("refusal.black", "sqlite_master\n");
  const std::string unknown = "select price from item where id = 1";
  const std::string forbidden = "select name from sqlite_master";
  struct {
    const char* errMode;
    std::string sql;
    Diagnostic expected;
  } cases[] = {
      {"0", unknown, sqlError},
      {"2", unknown, sqlError},
      {"1", unknown, {"42000", 1000, unauthorized + ": " + unknown}},
      {"1", forbidden, {"42000", 1000, unallowed + ": " + forbidden}},
      {"0", forbidden, sqlError},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("err_mode ") + c.errMode + ": " + c.sql);
    GuardSource source("guard_refusal_" + std::to_string(n++), "2",
                       {{"err_mode", c.errMode}, {"blacklist_file", blacklist}});
    TestConnection conn;
    ASSERT_TRUE(conn.connect(source.name()));
    Outcome out = run(conn, c.sql);
    EXPECT_EQ(out.rc, SQL_ERROR);
    EXPECT_EQ(out.diagnostics, std::vector<Diagnostic>{c.expected});

    SQLHSTMT stmt = conn.statement();
    EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(TestConnection::diagnostics(SQL_HANDLE_STMT, stmt),
              std::vector<Diagnostic>{c.expected});
    // The own diagnostic belongs to the refused call only.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_TRUE(TestConnection::diagnostics(SQL_HANDLE_STMT, stmt).empty());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(source.logLines().size(), 2u);
  }
}

// The black list wins over a matching rule and a matching white list; the
// white list admits what no rule knows. Learn mode consults neither.
TEST(Guard, BlackListWinsAndWhiteListAdmitsWithoutARule) {
  makeItems("item");
  const std::string lists =
      writeFile("guard.black", "sqlite_master\nDROP\\s+TABLE\n");
  const std::string white =
      writeFile("guard.white", "^select count\\(\\*\\) from item\n^select name from\n");
  Keys keys = {{"blacklist_file", lists}, {"whitelist_file", white}, {"err_mode", "1"}};
  GuardSource learn("guard_lists_learn", "0", keys);
  GuardSource block("guard_lists_block", "2", keys, learn.rulesDir());
  GuardSource alert("guard_lists_alert", "1", keys, learn.rulesDir());
  const std::string master = "select name from sqlite_master where type = 'table'";
  const std::string drop = "DROP  TABLE scratch";
  {
    TestConnection learner;
    ASSERT_TRUE(learner.connect(learn.name()));
    runAll(learner, {"create table scratch (n integer)", drop, master});
  }
  EXPECT_EQ(learn.ruleFiles().size(), 3u);  // learnt like any other statement
  EXPECT_TRUE(learn.logLines().empty());

  TestConnection guarded, alerted;
  ASSERT_TRUE(guarded.connect(block.name()));
  ASSERT_TRUE(alerted.connect(alert.name()));
  for (const std::string& sql : {master, drop}) {
    Outcome out = run(guarded, sql);
    EXPECT_EQ(out.rc, SQL_ERROR) << sql;
    EXPECT_EQ(out.diagnostics, (std::vector<Diagnostic>{{"42000", 1000, unallowed + ": " + sql}}));
  }
  // "drop table" in lower case: the expression is case-sensitive, the rule
  // does not know the shape, and the white list does not admit it.
  Outcome lower = run(guarded, "drop table scratch");
  EXPECT_EQ(lower.diagnostics,
            (std::vector<Diagnostic>{{"42000", 1000, unauthorized + ": drop table scratch"}}));

  Outcome counted = run(guarded, "select count(*) from item where price > 2");
  EXPECT_EQ(counted.rc, SQL_SUCCESS);
  EXPECT_EQ(counted.rows, Rows{{"2"}});
  EXPECT_EQ(block.logLines(),
            (std::vector<std::string>{unallowed + ": " + master, unallowed + ": " + drop,
                                      unauthorized + ": drop table scratch"}));

  // Alert mode reports the black-listed statement and still runs it.
  Outcome listed = run(alerted, master);
  EXPECT_EQ(listed.rc, SQL_SUCCESS);
  EXPECT_EQ(listed.rows, Rows{{"item"}});
  EXPECT_EQ(alert.logLines(), std::vector<std::string>{unallowed + ": " + master});
}

// A white-listed statement is admitted before its rule file is read; one
// the list does not admit still finds its rule there, and a cached rule that
// refuses its values leaves the decision to the list. All on one statement
// handle, which normalises each statement into the rule it keeps.
TEST(Guard, WhiteListAndRuleFilesDecideTogetherOnOneHandle) {
  makeItems("listed_item");
  const std::string white =
      writeFile("order.white", "^select count\\(\\*\\) from listed_item where price > 5$\n");
  Keys keys = {{"whitelist_file", white}, {"err_mode", "1"}};
  GuardSource learn("guard_order_learn", "0", keys);
  GuardSource block("guard_order_block", "2", keys, learn.rulesDir());
  const std::string query = "select count(*) from listed_item where price > ";
  {
    TestConnection learner;
    ASSERT_TRUE(learner.connect(learn.name()));
    runAll(learner, {query + "2"});
  }
  TestConnection guarded;
  ASSERT_TRUE(guarded.connect(block.name()));
  SQLHSTMT stmt = guarded.statement();
  auto execute = [&](const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return rc;
  };
  EXPECT_EQ(execute(query + "5"), SQL_SUCCESS);  // white-listed, rule not read yet
  EXPECT_EQ(execute(query + "2"), SQL_SUCCESS);  // its rule, read from the file
  EXPECT_EQ(execute(query + "5"), SQL_SUCCESS);  // the cached rule refuses, the list admits
  EXPECT_EQ(execute(query + "3"), SQL_ERROR);
  EXPECT_EQ(execute("select 'x', 1, 2.5 from listed_item where id = 7"), SQL_ERROR);  // no rule
  EXPECT_EQ(execute(query + "2"), SQL_SUCCESS);
  const std::string other = "select 'x', 1, 2.5 from listed_item where id = 7";
  EXPECT_EQ(block.logLines(),
            (std::vector<std::string>{unauthorized + ": " + query + "3", unauthorized + ": " + other}));
}

// A statement crafted so that the regex library gives up searching for a
// list's expression (nested repetition against a long run) gets no benefit
// from it: the black list then counts as found, the white list as not.
TEST(Guard, AbandonedListSearchNeverAdmitsAStatement) {
  const std::string black = writeFile("runaway.black", "(a|aa)+DROP\n");
  const std::string white = writeFile("runaway.white", "^select \n(b|bb)+ok$\n");
  const std::string crafted = "select '" + std::string(40, 'a') + "!' as x, 'DROP' as y";
  const std::string unlisted = "values ('" + std::string(40, 'b') + "!')";
  GuardSource block("guard_runaway", "2",
                    {{"blacklist_file", black}, {"whitelist_file", white}, {"err_mode", "1"}});
  TestConnection conn;
  ASSERT_TRUE(conn.connect(block.name()));
  EXPECT_EQ(run(conn, crafted).diagnostics,
            (std::vector<Diagnostic>{{"42000", 1000, unallowed + ": " + crafted}}));
  EXPECT_EQ(run(conn, unlisted).diagnostics,
            (std::vector<Diagnostic>{{"42000", 1000, unauthorized + ": " + unlisted}}));
  EXPECT_EQ(run(conn, "select 'fine' as x").rows, Rows{{"fine"}});
}

// Alert mode runs what it reports, and reports it once.
TEST(Guard, AlertModeRunsTheStatementAndLogsOneLine) {
  makeItems("item");
  GuardSource alert("guard_alert", "1", {});
  TestConnection conn;
  ASSERT_TRUE(conn.connect(alert.name()));
  const std::string insert = "insert into item values (4, 'dee', 4.5)";
  Outcome out = run(conn, insert);
  EXPECT_EQ(out.rc, SQL_SUCCESS);
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_EQ(directQuery("select name from item where id = 4"), Rows{{"dee"}});
  EXPECT_EQ(alert.logLines(), std::vector<std::string>{unauthorized + ": " + insert});
}

// A text the normaliser refuses (an unclosed block comment) is a statement
// without a rule: nothing is learnt, Alert reports it, Block refuses it.
TEST(Guard, TextTheNormaliserRefusesHasNoRule) {
  const std::string open = "select 1 /* never closed";
  GuardSource learn("guard_comment_learn", "0", {});
  GuardSource alert("guard_comment_alert", "1", {}, learn.rulesDir());
  GuardSource block("guard_comment_block", "2", {}, learn.rulesDir());
  TestConnection learner, alerted, guarded;
  ASSERT_TRUE(learner.connect(learn.name()));
  ASSERT_TRUE(alerted.connect(alert.name()));
  ASSERT_TRUE(guarded.connect(block.name()));

  EXPECT_EQ(run(learner, open).rows, Rows{{"1"}});
  EXPECT_TRUE(learn.ruleFiles().empty());
  EXPECT_TRUE(learn.logLines().empty());

  EXPECT_EQ(run(alerted, open).rows, Rows{{"1"}});
  EXPECT_EQ(alert.logLines(), std::vector<std::string>{unauthorized + ": " + open});

  Outcome refused = run(guarded, open);
  EXPECT_EQ(refused.rc, SQL_ERROR);
  EXPECT_EQ(refused.diagnostics, std::vector<Diagnostic>{sqlError});
  EXPECT_EQ(block.logLines(), std::vector<std::string>{unauthorized + ": " + open});
}

// The real drivers stop at a NUL inside the given length: a statement
// holding one is never learnt (the WHERE after the NUL never runs), Block
// refuses it, and its message and log line show what follows the NUL.
TEST(Guard, NulInsideTheLengthIsNeverLearntAndShownWhole) {
  makeItems("nul_item");
  const std::string sql("delete from nul_item --\0 where id = 99", 38);
  const std::string shown = "delete from nul_item --\\x00 where id = 99";
  GuardSource learn("guard_nul_learn", "0", {});
  GuardSource block("guard_nul_block", "2", {{"err_mode", "1"}}, learn.rulesDir());
  TestConnection learner, guarded;
  ASSERT_TRUE(learner.connect(learn.name()));
  ASSERT_TRUE(guarded.connect(block.name()));

  // Learn passes it on, and the real driver deletes every row, as directly.
  EXPECT_TRUE(SQL_SUCCEEDED(run(learner, sql).rc));
  EXPECT_EQ(directQuery("select count(*) from nul_item"), Rows{{"0"}});
  EXPECT_TRUE(learn.ruleFiles().empty());

  TestConnection direct;
  ASSERT_TRUE(direct.connect("sqlite"));
  ASSERT_TRUE(direct.exec("insert into nul_item values (1, 'ann', 1.5)"));
  Outcome refused = run(guarded, sql);
  EXPECT_EQ(refused.rc, SQL_ERROR);
  const Diagnostic expected{"42000", 1000, unauthorized + ": " + shown};
  EXPECT_EQ(refused.diagnostics, std::vector<Diagnostic>{expected});
  EXPECT_EQ(block.logLines(), std::vector<std::string>{unauthorized + ": " + shown});
  EXPECT_EQ(directQuery("select count(*) from nul_item"), Rows{{"1"}});
}

// A Unicode application's statement: checked in its UTF-8 form, so that the
// rule an ANSI application learnt admits it; text that is not well-formed
// UTF-16 is refused whatever its shape, and the real driver never sees it.
TEST(Guard, UnicodeStatementsMeetTheRulesOfTheirUtf8Form) {
  // In a UTF-8 locale, as Unicode applications run: in the C locale the
  // SQLite driver, which has the ANSI functions only, could be given ASCII
  // only.
  struct Utf8Locale {
    Utf8Locale() { setlocale(LC_ALL, "C.UTF-8"); }
    ~Utf8Locale() { setlocale(LC_ALL, "C"); }
  } utf8Locale;
  makeItems("wide_item");
  GuardSource learn("guard_wide_learn", "0", {});
  GuardSource block("guard_wide_block", "2", {{"err_mode", "1"}}, learn.rulesDir());
  TestConnection learner, guarded;
  ASSERT_TRUE(learner.connect(learn.name()));
  // Connected the Unicode way: unixODBC then reads this connection's
  // diagnostics through the driver's W functions too.
  const std::u16string in = u"DSN=guard_wide_block";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(guarded.dbc, nullptr, (SQLWCHAR*)in.c_str(), SQL_NTS,
                                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  runAll(learner, {"select name from wide_item where name = 'caf\xc3\xa9 \xce\xa9'"});
  ASSERT_EQ(learn.ruleFiles().size(), 1u);

  auto wideRun = [&](const std::u16string& text) {
    SQLHSTMT stmt = guarded.statement();
    Outcome out;
    out.rc = SQLExecDirectW(stmt, (SQLWCHAR*)text.data(), static_cast<SQLINTEGER>(text.size()));
    if (out.rc != SQL_SUCCESS) out.diagnostics = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return out;
  };
  EXPECT_EQ(wideRun(u"select name from wide_item where name = 'caf\u00e9 \u03a9'").rc,
            SQL_SUCCESS);
  EXPECT_EQ(wideRun(u"select name from wide_item where name = 'other'").rc, SQL_ERROR);
  // A lone surrogate: shown as sent, refused although the shape is known.
  std::u16string lone = u"select name from wide_item where name = 'caf\u00e9 \u03a9'";
  lone[lone.size() - 2] = 0xD800;
  Outcome refused = wideRun(lone);
  EXPECT_EQ(refused.rc, SQL_ERROR);
  ASSERT_FALSE(refused.diagnostics.empty());
  EXPECT_EQ(refused.diagnostics[0].state, "42000");
  EXPECT_EQ(block.logLines().back(),
            unauthorized + ": select name from wide_item where name = 'caf\xc3\xa9 \\uD800'");
  EXPECT_EQ(learn.ruleFiles().size(), 1u);

  // The refusal read by a Unicode application: lengths in characters (bytes
  // for SQLGetDiagFieldW), cut only at whole characters.
  const std::u16string sql = u"select '\u0127\U0001F600' as x";
  SQLHSTMT stmt = guarded.statement();
  ASSERT_EQ(SQLExecDirectW(stmt, (SQLWCHAR*)sql.c_str(), SQL_NTS), SQL_ERROR);
  const std::u16string message = u"Unauthorized SQL statement: " + sql;
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR text[128] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 128, &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::u16string((char16_t*)text), message);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(message.size()));
  EXPECT_EQ(std::u16string((char16_t*)state), u"42000");
  // Room for "...'ħ" and half the emoji: the emoji goes whole.
  const SQLSMALLINT room = static_cast<SQLSMALLINT>(message.find(char16_t(0xD83D)) + 2);
  EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, room, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string((char16_t*)text), message.substr(0, room - 2));
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(message.size()));
  SQLSMALLINT bytes = 0;
  EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text,
                             &bytes),
            SQL_SUCCESS);
  EXPECT_EQ(bytes, static_cast<SQLSMALLINT>(2 * message.size()));
  EXPECT_EQ(std::u16string((char16_t*)text), message);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(guarded.dbc);
}

// ---------------------------------------------------------------------------
// The real driver's errors

std::string joined(const std::vector<Diagnostic>& records, const std::string& separator) {
  std::string text;
  for (const Diagnostic& d : records) text += (text.empty() ? "" : separator) + d.message;
  return text;
}

// A statement the rules admit but the database rejects, by mode and error
// mode: what the application reads, and the alert's line.
TEST(Guard, RealDriverErrorsAreDetectedOrBlocked) {
  const std::string missing = "select * from missing_table where id = 1";
  TestConnection direct;
  ASSERT_TRUE(direct.connect("sqlite"));
  const Outcome real = run(direct, missing);
  ASSERT_EQ(real.rc, SQL_ERROR);
  ASSERT_FALSE(real.diagnostics.empty());

  GuardSource learn("guard_error_learn", "0", {});
  {
    TestConnection learner;
    ASSERT_TRUE(learner.connect(learn.name()));
    EXPECT_EQ(run(learner, missing).diagnostics, real.diagnostics);
  }
  EXPECT_TRUE(learn.logLines().empty());  // Learn with err_mode 0 reports nothing
  ASSERT_EQ(learn.ruleFiles().size(), 1u);

  const std::string text = "Statement: " + missing + "\\x0A" + joined(real.diagnostics, "\\x0A");
  struct {
    const char* mode;
    const char* errMode;
    bool blocked;
  } cases[] = {
      {"1", "0", false}, {"2", "0", true}, {"0", "1", false},
      {"0", "2", true},  {"2", "1", false}, {"1", "2", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode + " err_mode " + c.errMode);
    GuardSource source("guard_error_" + std::to_string(n++), c.mode, {{"err_mode", c.errMode}},
                       learn.rulesDir());
    TestConnection conn;
    ASSERT_TRUE(conn.connect(source.name()));
    Outcome out = run(conn, missing);
    EXPECT_EQ(out.rc, SQL_ERROR);
    if (c.blocked) {
      EXPECT_EQ(out.diagnostics, std::vector<Diagnostic>{sqlError});
      EXPECT_EQ(source.logLines(),
                std::vector<std::string>{"Blocked SQL Error: SQLExecDirect: " + text});
    } else {
      EXPECT_EQ(out.diagnostics, real.diagnostics);
      EXPECT_EQ(source.logLines(),
                std::vector<std::string>{"Detected SQL Error: SQLExecDirect: " + text});
    }
  }
}

// Which results are reported, by the data source's settings: a failed
// execution, a failed ordinary call (SQLGetData of a column that does not
// exist) and an ordinary call's SQL_SUCCESS_WITH_INFO (SQLGetData into a
// buffer too small). In Learn mode, so that no statement alert interferes.
TEST(Guard, ReportedResultsFollowTheErrorSettings) {
  makeItems("item");
  const std::string select = "select name from item where id = 1";
  struct {
    const char* errMode;
    const char* handleAllErr;
    const char* handleInfo;
    std::vector<std::string> subjects;  // in call order
  } cases[] = {
      {"0", "1", "1", {}},  // Learn with err_mode 0 reports nothing at all
      {"1", "0", "0", {"Detected SQL Error: SQLExecDirect"}},
      {"1", "0", "1", {"Detected SQL Error: SQLExecDirect"}},
      {"2", "1", "0", {"Blocked SQL Error: SQLExecDirect", "Blocked SQL Error: SQLGetData"}},
      {"1", "1", "1",
       {"Detected SQL Error: SQLExecDirect", "Detected SQL Error: SQLGetData",
        "Detected SQL Error: SQLGetData"}},
      {"2", "1", "1",
       {"Blocked SQL Error: SQLExecDirect", "Blocked SQL Error: SQLGetData",
        "Blocked SQL Error: SQLGetData"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("err_mode ") + c.errMode + " handle_all_err " + c.handleAllErr +
                 " handle_sql_success_with_info " + c.handleInfo);
    GuardSource source("guard_reported_" + std::to_string(n++), "0",
                       {{"err_mode", c.errMode},
                        {"handle_all_err", c.handleAllErr},
                        {"handle_sql_success_with_info", c.handleInfo}});
    const bool blocked = c.errMode[0] == '2';
    TestConnection conn;
    ASSERT_TRUE(conn.connect(source.name()));
    EXPECT_EQ(run(conn, "select * from missing_table").rc, SQL_ERROR);

    SQLHSTMT stmt = conn.statement();
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    char small[2];
    SQLLEN indicator = 0;
    // The result code is the real one whatever the report does.
    EXPECT_EQ(SQLGetData(stmt, 9, SQL_C_CHAR, small, sizeof small, &indicator), SQL_ERROR);
    auto failed = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, small, sizeof small, &indicator),
              SQL_SUCCESS_WITH_INFO);
    auto truncated = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_EQ(truncated.size(), 1u);
    const bool callsReported = c.subjects.size() > 1;
    EXPECT_EQ(failed[0] == sqlError, blocked && callsReported) << failed[0].message;
    EXPECT_EQ(truncated[0] == sqlError, blocked && c.subjects.size() > 2)
        << truncated[0].message;

    std::vector<std::string> subjects;
    for (const std::string& line : source.logLines()) {
      subjects.push_back(line.substr(0, line.find(": Statement: ")));
    }
    EXPECT_EQ(subjects, c.subjects);
  }
}

// SQLExecute reports the text that went through the check in SQLPrepare.
TEST(Guard, FailedExecuteReportsThePreparedStatement) {
  TestConnection direct;
  ASSERT_TRUE(direct.connect("sqlite"));
  ASSERT_TRUE(direct.exec("create table uniq (n integer unique)"));
  ASSERT_TRUE(direct.exec("insert into uniq values (7)"));
  const std::string insert = "insert into uniq values (?)";
  GuardSource learn("guard_execute_learn", "0", {});
  GuardSource block("guard_execute_block", "2", {}, learn.rulesDir());
  {
    TestConnection learner;
    ASSERT_TRUE(learner.connect(learn.name()));
    SQLHSTMT stmt = learner.statement();
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_SUCCESS);
  }
  TestConnection conn;
  ASSERT_TRUE(conn.connect(block.name()));
  SQLHSTMT stmt = conn.statement();
  ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER value = 8;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                             0, 0, &value, 0, nullptr)));
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  value = 7;
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(TestConnection::diagnostics(SQL_HANDLE_STMT, stmt), std::vector<Diagnostic>{sqlError});
  std::vector<std::string> lines = block.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string start = "Blocked SQL Error: SQLExecute: Statement: " + insert + "\\x0A";
  EXPECT_EQ(lines[0].substr(0, start.size()), start);
  EXPECT_NE(lines[0].find("UNIQUE"), std::string::npos) << lines[0];
}

// A real message that does not fit the report's 512-byte buffer reaches the
// alert cut to its first 511 characters; the application still reads it
// whole (the SQLite driver itself keeps 512 of it).
TEST(Guard, LongRealMessageIsReportedByItsFirst511Characters) {
  const std::string sql = "select * from t" + std::string(600, 'x');
  TestConnection direct;
  ASSERT_TRUE(direct.connect("sqlite"));
  const Outcome real = run(direct, sql);
  ASSERT_EQ(real.diagnostics.size(), 1u);
  ASSERT_GE(real.diagnostics[0].message.size(), 512u);

  GuardSource source("guard_long_message", "1", {{"err_mode", "1"}, {"whitelist_file",
                                                  writeFile("long.white", "^select")}});
  TestConnection conn;
  ASSERT_TRUE(conn.connect(source.name()));
  EXPECT_EQ(run(conn, sql).diagnostics, real.diagnostics);
  EXPECT_EQ(source.logLines(),
            std::vector<std::string>{"Detected SQL Error: SQLExecDirect: Statement: " + sql +
                                     "\\x0A" + real.diagnostics[0].message.substr(0, 511)});
}

// ---------------------------------------------------------------------------
// Memory running out

// Runs `body` in a child process whose address space may grow by `headroom`
// bytes only, and returns its exit code, or minus the signal that ended it.
int runWithHeadroom(size_t headroom, const std::function<int()>& body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    unsigned long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%lu", &pages) != 1) _exit(90);
    fclose(statm);
    rlimit limit{pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(91);
    // Whatever happens, the child never goes back into the test runner.
    int code = 93;  // an exception came out of the application's call
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 92;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

constexpr size_t kHuge = 32 << 20;

// A sanitizer's allocator answers an allocation beyond the address space
// limit by ending the process, never with a null or std::bad_alloc: there the
// limit tests nothing of the driver's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_WITHOUT_OWN_ALLOCATOR() \
  GTEST_SKIP() << "a sanitizer's allocator ends the process when the address space runs out"
#else
#define SKIP_WITHOUT_OWN_ALLOCATOR() static_cast<void>(0)
#endif

// A statement the driver has no room to copy is refused with its own
// diagnostic; the application's call returns.
TEST(Guard, StatementWithoutRoomForItIsRefused) {
  SKIP_WITHOUT_OWN_ALLOCATOR();
  GuardSource source("guard_no_room_check", "2", {{"err_mode", "1"}});
  TestConnection conn;
  ASSERT_TRUE(conn.connect(source.name()));
  SQLHSTMT stmt = conn.statement();
  const std::string huge = "select '" + std::string(kHuge, 'x') + "'";
  const int exitCode = runWithHeadroom(kHuge + kHuge / 2, [&] {
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)huge.data(), static_cast<SQLINTEGER>(huge.size()));
    if (rc != SQL_ERROR) return 1;
    auto records = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
    return records == std::vector<Diagnostic>{{"HY000", 1000, "out of memory"}} ? 0 : 2;
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(run(conn, "select 1").diagnostics,
            (std::vector<Diagnostic>{{"42000", 1000, unauthorized + ": select 1"}}));
}

// A real driver's error whose statement line does not fit in memory is
// still reported, by its messages, and still hidden in Block mode. (The
// failing call is SQLGetData, which needs no memory of the real driver's.)
TEST(Guard, ReportWithoutRoomForTheStatementKeepsItsMessages) {
  SKIP_WITHOUT_OWN_ALLOCATOR();
  GuardSource source("guard_no_room_report", "2",
                     {{"handle_all_err", "1"},
                      {"whitelist_file", writeFile("huge.white", "^select 1 as n ")}});
  TestConnection conn;
  ASSERT_TRUE(conn.connect(source.name()));
  SQLHSTMT stmt = conn.statement();
  const std::string huge = "select 1 as n -- " + std::string(kHuge, 'x');
  ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)huge.c_str(), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  const int exitCode = runWithHeadroom(kHuge / 2, [&] {
    char value[8];
    SQLLEN indicator = 0;
    if (SQLGetData(stmt, 9, SQL_C_CHAR, value, sizeof value, &indicator) != SQL_ERROR) return 1;
    auto records = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
    return records == std::vector<Diagnostic>{sqlError} ? 0 : 2;
  });
  EXPECT_EQ(exitCode, 0);
  std::vector<std::string> lines = source.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string subject = "Blocked SQL Error: SQLGetData: ";
  EXPECT_EQ(lines[0].substr(0, subject.size()), subject);
  EXPECT_EQ(lines[0].find("Statement: "), std::string::npos);
  EXPECT_GT(lines[0].size(), subject.size() + 10) << lines[0];
}

// ---------------------------------------------------------------------------
// Alert delivery through the driver

const std::string sender = "kestrune@db.example.test";
const std::string recipient = "dba@example.test";

// Line breaks, a DEL and a line holding one "." in the statement: one log
// line, the mail's body intact (not ended early by the "."), and the command
// fed the bytes as they are.
TEST(Guard, AlertTextWithLineBreaksIsOneLogLineAndAnIntactMail) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  const std::string out = OdbcFixture::get().dir() + "/command.out";
  GuardSource source("guard_breaks", "1",
                     {{"smtp", server.address()}, {"mail_from", sender},
                      {"mail_to", recipient}, {"exec", "cat > '" + out + "'"},
                      {"threaded_delivery", "1"}});
  const std::string value = "one\r\ntwo\rthree\x7f\n.\nend";
  const std::string sql = "select '" + value + "' as v";
  {
    TestConnection conn;
    ASSERT_TRUE(conn.connect(source.name()));
    Outcome result = run(conn, sql);
    EXPECT_EQ(result.rc, SQL_SUCCESS);
    EXPECT_EQ(result.rows, Rows{{value}});
  }  // the last environment goes: every queued alert is delivered
  EXPECT_EQ(source.logLines(),
            std::vector<std::string>{
                unauthorized + ": select 'one\\x0D\\x0Atwo\\x0Dthree\\x7F\\x0A.\\x0Aend' as v"});
  std::vector<RecordedMail> mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].body, "select 'one\r\ntwo\rthree\x7f\r\n.\r\nend' as v\r\n");
  EXPECT_NE(mails[0].raw.find("Subject: " + unauthorized + "\r\n"), std::string::npos);
  EXPECT_EQ(readFile(out), unauthorized + "\n" + sql);
}

// Lowers the descriptor limit so that exactly `count` new descriptors can
// be made: an alert's log duplicate, and the delivery thread's own one when
// it is to start, still get theirs, but no pipe for a command can be made.
// Restores the limit when it goes.
class SpareDescriptors {
 public:
  explicit SpareDescriptors(int count) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = dup(0);
    close(lowest);
    rlimit limit{static_cast<rlim_t>(lowest + count), saved_.rlim_max};
    ok_ = lowest >= 0 && setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~SpareDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The log's content read through a descriptor opened beforehand.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  off_t at = 0;
  while ((got = pread(fd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

// A command that cannot be started (no descriptors left for its pipe)
// becomes a failure line after the alert's own, inline and on the delivery
// thread alike.
TEST(Guard, CommandThatCannotStartBecomesAFailureLine) {
  const std::string out = OdbcFixture::get().dir() + "/never.out";
  const std::string command = "cat > '" + out + "'";
  struct {
    const char* threaded;
    const char* failure;
    int spare;  // the log's duplicate, and the delivery thread's descriptor
  } cases[] = {{"0", "exec alert error", 1}, {"1", "exec error", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    GuardSource source(std::string("guard_exec_") + c.threaded, "2",
                       {{"exec", command}, {"threaded_delivery", c.threaded}});
    TestConnection conn;
    ASSERT_TRUE(conn.connect(source.name()));
    SQLHSTMT stmt = conn.statement();
    int logReader = open(source.logPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(logReader, 0);
    {
      SpareDescriptors limit(c.spare);
      ASSERT_TRUE(limit.ok());
      EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"select 42", SQL_NTS), SQL_ERROR);
      // The delivery thread writes its line when it has given up; wait for
      // it with the limit still in force.
      for (int tries = 0; tries < 300; ++tries) {
        std::string text = readAll(logReader);
        if (std::count(text.begin(), text.end(), '\n') >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    close(logReader);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(source.logLines(),
              (std::vector<std::string>{unauthorized + ": select 42",
                                        std::string(c.failure) + ": " + command +
                                            ": Too many open files"}));
    EXPECT_EQ(readFile(out), "<missing>");
  }
}

// A mail server that takes the connection and never answers: with threaded
// delivery the refused statement returns while the mail still waits, and the
// failure reaches the log once the server goes away.
TEST(Guard, DeadMailServerCostsTheApplicationNothingWhenThreaded) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // Should the call wait for the mail after all, the server goes away after
  // a while so that the test fails instead of hanging.
  class Watchdog {
   public:
    explicit Watchdog(int listener)
        : thread_([this, listener] {
            std::unique_lock<std::mutex> guard(lock_);
            if (!changed_.wait_for(guard, std::chrono::seconds(30), [this] { return released_; })) {
              fired_ = true;
              shutdown(listener, SHUT_RDWR);
            }
          }) {}
    ~Watchdog() {
      release();
      thread_.join();
    }
    void release() {
      std::lock_guard<std::mutex> guard(lock_);
      released_ = true;
      changed_.notify_one();
    }
    bool fired() {
      std::lock_guard<std::mutex> guard(lock_);
      return fired_;
    }

   private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool released_ = false;
    bool fired_ = false;
    std::thread thread_;
  };
  Watchdog watchdog(listener);

  GuardSource source("guard_dead_mail", "2",
                     {{"smtp", server}, {"mail_from", sender}, {"mail_to", recipient},
                      {"threaded_delivery", "1"}});
  {
    TestConnection conn;
    ASSERT_TRUE(conn.connect(source.name()));
    Outcome out = run(conn, "select 'mail me'");
    EXPECT_EQ(out.diagnostics, std::vector<Diagnostic>{sqlError});
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(source.logLines(),
              std::vector<std::string>{unauthorized + ": select 'mail me'"});
    // The delivery thread is inside the mail dialogue: take its connection
    // and hang up on it without a greeting.
    pollfd ready{listener, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 20000), 1);
    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    close(accepted);
    watchdog.release();
  }  // freeing the last environment waits for the failed mail
  close(listener);
  std::vector<std::string> lines = source.logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("smtp error: ", 0), 0u) << lines[1];
}

// 100 reports of real driver errors from 8 threads, each with a connection
// of its own on one environment, to a server that takes 50 ms a mail: the
// application's calls do not wait for the mails, and every one arrives
// while the driver stays loaded (its last release gives the queue only a
// short grace).
TEST(Guard, ThreadedReportsFromEightThreadsAllArrive) {
  SmtpTestServer server("slow-record");
  ASSERT_NE(server.port(), 0);
  GuardSource learn("guard_queue_learn", "0", {});
  GuardSource block("guard_queue_block", "2",
                    {{"smtp", server.address()}, {"mail_from", sender},
                     {"mail_to", recipient}, {"threaded_delivery", "1"}},
                    learn.rulesDir());
  const std::string missing = "select * from missing_table where id = ";
  {
    TestConnection learner;
    ASSERT_TRUE(learner.connect(learn.name()));
    run(learner, missing + "1");
    run(learner, missing + "2");
  }

  SQLHENV env = SQL_NULL_HENV;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  // Keeps the driver loaded, and so its delivery thread, until the mails are in.
  TestConnection holder;
  ASSERT_TRUE(holder.connect(block.name())) << holder.diagnostic();
  constexpr int threads = 8;
  constexpr int total = 100;
  std::atomic<int> blocked{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      SQLHDBC dbc = SQL_NULL_HDBC;
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
      if (!SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)block.name().c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, 0))) {
        ADD_FAILURE() << "thread " << t << " cannot connect";
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return;
      }
      for (int n = t; n < total; n += threads) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::string sql = missing + std::to_string(n);
        if (SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS) == SQL_ERROR &&
            TestConnection::diagnostics(SQL_HANDLE_STMT, stmt) ==
                std::vector<Diagnostic>{sqlError}) {
          ++blocked;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      }
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Every call has returned long before 100 mails of 50 ms each could be
  // delivered.
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  EXPECT_EQ(blocked.load(), total);
  std::vector<RecordedMail> mails = server.waitForMails(total, 120);
  ASSERT_EQ(mails.size(), static_cast<size_t>(total));
  std::set<int> seen;
  for (const RecordedMail& mail : mails) {
    EXPECT_NE(mail.raw.find("Subject: Blocked SQL Error: SQLExecDirect\r\n"), std::string::npos);
    int n = -1;
    EXPECT_EQ(sscanf(mail.body.c_str(), "Statement: select * from missing_table where id = %d",
                     &n),
              1)
        << mail.body;
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(total));
  EXPECT_EQ(block.logLines().size(), static_cast<size_t>(total));
}

}  // namespace
