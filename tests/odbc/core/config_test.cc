#include "odbc/settings/mode_digits.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <sstream>
#include <string>

#include <odbcinst.h>

#include "odbc/settings/data_source_keys.h"
#include "odbc/core/driver_manager.h"
#include "odbc/core/virtual_conn.h"

namespace {

// Section, key and default text of every value asked of the installer.
struct ProfileRequest {
  std::string section;
  std::string key;
  std::string defaultText;
};
std::vector<ProfileRequest> profileRequests;

}  // namespace

// Records each request, then hands it on to the real installer library, which
// answers it from the test's odbc.ini as always. The library is opened here:
// with this definition in the program, the linker leaves it out.
int INSTAPI SQLGetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultText,
                                       LPSTR buffer, int size, LPCSTR file) {
  using Real = int (*)(LPCSTR, LPCSTR, LPCSTR, LPSTR, int, LPCSTR);
  static const auto real = reinterpret_cast<Real>(
      dlsym(dlopen("libodbcinst.so.2", RTLD_NOW), "SQLGetPrivateProfileString"));
  profileRequests.push_back(
      {section ? section : "", key ? key : "", defaultText ? defaultText : ""});
  return real(section, key, defaultText, buffer, size, file);
}

namespace {

namespace fs = std::filesystem;

TEST(DigitToIndex, OnlyTheExactDigitsCount) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"0", 0},   {"1", 1},    {"2", 2},    {nullptr, 9}, {"", 9},
      {" 1", 9},  {"1 ", 9},   {"01", 9},   {"+1", 9},    {"-0", 9},
      {"3", 9},   {"7", 9},    {"yes", 9},  {"1\n", 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digitToIndex(c.text, 9), c.expected)
        << (c.text ? c.text : "(null)");
  }
}

// A private odbc.ini, read through the real installer library. Each test gets
// fresh folders, so the sections and the rule caches are its own.
class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/config_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "rules");
    std::ofstream(dir_ / "odbcinst.ini") << "";
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ / "odbc.ini").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Adds sections to odbc.ini under fresh names, returned in order. The
  // installer library keeps values it has read for some seconds, keyed by
  // section and key, so a name is never used twice in this process.
  using Section = std::vector<std::pair<std::string, std::string>>;
  std::vector<std::string> addSections(const std::vector<Section>& sections) {
    static int counter = 0;
    std::vector<std::string> names;
    std::ofstream ini(dir_ / "odbc.ini", std::ios::app);
    for (const Section& keys : sections) {
      names.push_back("DSN" + std::to_string(++counter));
      ini << "[" << names.back() << "]\n";
      for (const auto& [key, value] : keys) ini << key << " = " << value << "\n";
    }
    return names;
  }
  std::string addSection(const Section& keys) { return addSections({keys})[0]; }

  // The three keys a working data source needs, then `extra`.
  Section basic(const Section& extra = {}) const {
    Section keys{{"url", "target"},
                 {"rules_dir", (dir_ / "rules").string()},
                 {"log", (dir_ / "alerts.log").string()}};
    keys.insert(keys.end(), extra.begin(), extra.end());
    return keys;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string readLog() const {
    std::ifstream in(dir_ / "alerts.log", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  fs::path dir_;
};

TEST_F(LoadConfigTest, MinimalSectionGivesTheDefaults) {
  VirtualConn conn(nullptr);
  conn.dsn = addSection(basic());
  ASSERT_TRUE(conn.loadConfig());
  EXPECT_EQ(conn.url, "target");
  EXPECT_EQ(conn.mode, 2);
  EXPECT_EQ(conn.rulesDir, path("rules"));
  EXPECT_NE(conn.rules, nullptr);
  EXPECT_NE(conn.rulesLock, nullptr);
  EXPECT_NE(conn.log, nullptr);
  EXPECT_TRUE(conn.exec.empty());
  EXPECT_TRUE(conn.smtp.empty());
  EXPECT_TRUE(conn.blacklist.empty());
  EXPECT_TRUE(conn.whitelist.empty());
  EXPECT_TRUE(conn.threadedDelivery);
  EXPECT_TRUE(conn.checkSqlVariable);
  EXPECT_FALSE(conn.alertErrToLogOnly);
  EXPECT_EQ(conn.errMode, 0);
  EXPECT_FALSE(conn.caseSensitive);
  EXPECT_FALSE(conn.handleAllErr);
  EXPECT_FALSE(conn.handleSqlSuccessWithInfo);
}

TEST_F(LoadConfigTest, NewLogGivesOthersNoAccess) {
  VirtualConn conn(nullptr);
  conn.dsn = addSection(basic());
  const mode_t umaskBefore = umask(0);
  const bool loaded = conn.loadConfig();
  umask(umaskBefore);
  ASSERT_TRUE(loaded);
  struct stat st;
  ASSERT_EQ(stat(path("alerts.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LoadConfigTest, EveryKeyReachesItsField) {
  const std::string dsn = addSection(basic({{"mode", "0"},
                            {"exec", "logger -t kestrune"},
                            {"smtp", "mail.example:2525"},
                            {"mail_from", "driver@example"},
                            {"mail_to", "admin@example"},
                            {"threaded_delivery", "0"},
                            {"check_sqlvariable", "0"},
                            {"alert_err_to_log_only", "1"},
                            {"err_mode", "2"},
                            {"case_sensitive", "1"},
                            {"handle_all_err", "1"},
                            {"handle_sql_success_with_info", "1"}}));
  VirtualConn conn(nullptr);
  conn.dsn = dsn;
  ASSERT_TRUE(conn.loadConfig());
  EXPECT_EQ(conn.mode, 0);
  EXPECT_EQ(conn.exec, "logger -t kestrune");
  EXPECT_EQ(conn.smtp, "mail.example:2525");
  EXPECT_EQ(conn.mailFrom, "driver@example");
  EXPECT_EQ(conn.mailTo, "admin@example");
  EXPECT_FALSE(conn.threadedDelivery);
  EXPECT_FALSE(conn.checkSqlVariable);
  EXPECT_TRUE(conn.alertErrToLogOnly);
  EXPECT_EQ(conn.errMode, 2);
  EXPECT_TRUE(conn.caseSensitive);
  EXPECT_TRUE(conn.handleAllErr);
  EXPECT_TRUE(conn.handleSqlSuccessWithInfo);
}

// The connection asks the installer for the keys of the table, no other, in
// the table's order and each with the table's default.
TEST_F(LoadConfigTest, ReadsExactlyTheTableKeys) {
  VirtualConn conn(nullptr);
  conn.dsn = addSection(basic());
  profileRequests.clear();
  ASSERT_TRUE(conn.loadConfig());
  std::vector<std::pair<std::string, std::string>> asked, table;
  for (const ProfileRequest& request : profileRequests) {
    if (request.section == conn.dsn) asked.emplace_back(request.key, request.defaultText);
  }
  for (const DataSourceKey& key : kDataSourceKeys) table.emplace_back(key.name, key.defaultText);
  EXPECT_EQ(asked, table);
}

// Every setting as text, by the key that fills it; the log as the path of its
// open file.
std::map<std::string, std::string> settings(const VirtualConn& conn) {
  std::string logPath;
  if (conn.log != nullptr) {
    logPath = fs::read_symlink("/proc/self/fd/" + std::to_string(conn.log->fd())).string();
  }
  return {{"url", conn.url},
          {"mode", std::to_string(conn.mode)},
          {"rules_dir", conn.rulesDir},
          {"log", logPath},
          {"exec", conn.exec},
          {"smtp", conn.smtp},
          {"mail_from", conn.mailFrom},
          {"mail_to", conn.mailTo},
          {"blacklist_file", conn.blacklistFile},
          {"whitelist_file", conn.whitelistFile},
          {"threaded_delivery", std::to_string(conn.threadedDelivery)},
          {"check_sqlvariable", std::to_string(conn.checkSqlVariable)},
          {"alert_err_to_log_only", std::to_string(conn.alertErrToLogOnly)},
          {"err_mode", std::to_string(conn.errMode)},
          {"case_sensitive", std::to_string(conn.caseSensitive)},
          {"handle_all_err", std::to_string(conn.handleAllErr)},
          {"handle_sql_success_with_info", std::to_string(conn.handleSqlSuccessWithInfo)}};
}

// A new connection holds the table's defaults; a section that sets every key
// of the table to a value of its own fills every setting; a later connect of
// the handle starts from the defaults again.
TEST_F(LoadConfigTest, EveryTableKeyFillsItsSettingAndAReconnectForgetsIt) {
  std::map<std::string, std::string> defaults, configured;
  Section section;
  for (const DataSourceKey& key : kDataSourceKeys) {
    defaults[key.name] = key.defaultText;
    std::string value = path(key.name);
    if (key.kind == KeyKind::kDigit) value = key.defaultText == std::string("0") ? "1" : "0";
    configured[key.name] = value;
    section.emplace_back(key.name, value);
  }
  VirtualConn conn(nullptr);
  EXPECT_EQ(settings(conn), defaults);
  conn.dsn = addSection(section);
  ASSERT_TRUE(conn.loadConfig());
  EXPECT_EQ(settings(conn), configured);
  conn.resetForConnect();
  EXPECT_EQ(settings(conn), defaults);
}

TEST_F(LoadConfigTest, ModeAndFlagTextsFallBackToTheirDefaults) {
  struct Case {
    std::string key;
    std::string value;
    int expected;  // the field read back as a number
  };
  // The installer trims blanks around a value; a quoted one keeps them.
  const Case cases[] = {
      {"mode", "1", 1},
      {"mode", "7", 2},
      {"mode", "\" 1\"", 2},
      {"mode", "Learn", 2},
      {"threaded_delivery", "2", 1},
      {"threaded_delivery", "yes", 1},
      {"threaded_delivery", "0", 0},
      {"check_sqlvariable", "no", 1},
      {"alert_err_to_log_only", "yes", 0},
      {"alert_err_to_log_only", "2", 1},
      {"err_mode", "3", 0},
      {"err_mode", "1", 1},
      {"case_sensitive", "true", 0},
  };
  for (const Case& c : cases) {
    VirtualConn conn(nullptr);
    conn.dsn = addSection(basic({{c.key, c.value}}));
    ASSERT_TRUE(conn.loadConfig()) << c.key << "=" << c.value;
    const std::map<std::string, int> fields{
        {"mode", conn.mode},
        {"threaded_delivery", conn.threadedDelivery},
        {"check_sqlvariable", conn.checkSqlVariable},
        {"alert_err_to_log_only", conn.alertErrToLogOnly},
        {"err_mode", conn.errMode},
        {"case_sensitive", conn.caseSensitive}};
    EXPECT_EQ(fields.at(c.key), c.expected) << c.key << "=" << c.value;
  }
}

// An empty "url", "mode", "rules_dir" or "log" leaves only its own setting
// at its default and says so in the connect's warning; every key after it
// is read as written.
TEST_F(LoadConfigTest, EmptyRequiredKeyLeavesItsDefaultAndTheRestLoads) {
  const std::string rules = path("rules");
  const std::string log = path("alerts.log");
  const std::string blacklist = path("black.txt");
  std::ofstream(blacklist) << "DROP\n";
  // Configured after the four keys, and read whatever they hold.
  const Section tail{{"exec", "cat"}, {"blacklist_file", blacklist},
                     {"threaded_delivery", "0"}, {"err_mode", "1"}};
  auto with = [&](Section head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // A complete first section, which a nameless read must not fall back on.
  addSection(basic());
  const std::vector<std::string> dsns = addSections({
      with({{"rules_dir", rules}, {"log", log}}),
      with({{"url", "t"}, {"mode", ""}, {"rules_dir", rules}, {"log", log}}),
      with({{"url", "t"}, {"mode", "1"}, {"log", log}}),
      with({{"url", "t"}, {"mode", "0"}, {"rules_dir", rules}}),
      with({{"url", "t"}, {"mode", "1"}, {"rules_dir", rules}, {"log", ""}})});

  struct Case {
    std::string dsn;
    const char* url;
    int mode;
    bool rulesAttached;
    bool logOpen;
    bool tailRead;
    std::vector<std::string> warned;  // the keys the warning names, in order
  };
  const Case cases[] = {
      {dsns[0], "", 2, true, true, true, {"url"}},
      {dsns[1], "t", 2, true, true, true, {"mode"}},
      {dsns[2], "t", 1, false, true, true, {"rules_dir"}},
      {dsns[3], "t", 0, true, false, true, {"log"}},
      {dsns[4], "t", 1, true, false, true, {"log"}},
      {"NoSuchSection", "", 2, false, false, false, {"url", "rules_dir", "log"}},
      {"", "", 2, false, false, false, {"url", "rules_dir", "log"}},  // not the first section either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    VirtualConn conn(nullptr);
    conn.dsn = c.dsn;
    EXPECT_FALSE(conn.loadConfig());
    EXPECT_EQ(conn.url, c.url);
    EXPECT_EQ(conn.mode, c.mode);
    EXPECT_EQ(conn.rules != nullptr, c.rulesAttached);
    EXPECT_EQ(conn.log != nullptr, c.logOpen);
    EXPECT_EQ(conn.exec, c.tailRead ? "cat" : "");
    EXPECT_EQ(conn.isBlacklisted("DROP TABLE t"), c.tailRead);
    EXPECT_EQ(conn.threadedDelivery, !c.tailRead);
    EXPECT_EQ(conn.errMode, c.tailRead ? 1 : 0);
    // Each empty key is named once, in the order of the keys.
    std::vector<std::string> named;
    for (const char* key : {"url", "mode", "rules_dir", "log"}) {
      const std::string sentence = std::string(key) + " is empty";
      const size_t at = conn.configWarning.find(sentence);
      if (at == 0 || (at != std::string::npos && conn.configWarning.compare(at - 2, 2, "; ") == 0)) {
        named.push_back(key);
      }
    }
    EXPECT_EQ(named, c.warned) << conn.configWarning;
  }
}

TEST_F(LoadConfigTest, ListsLoadWithTheirErrorsInTheLog) {
  std::ofstream(path("black.txt")) << "DROP\\s+TABLE\n(\n";
  std::ofstream(path("white.txt")) << "^SELECT 1$\n";
  std::ofstream(path("alerts.log")) << "earlier line\n";
  VirtualConn conn(nullptr);
  conn.dsn = addSection(basic({{"blacklist_file", path("black.txt")},
                               {"whitelist_file", path("white.txt")}}));
  ASSERT_TRUE(conn.loadConfig());
  EXPECT_EQ(conn.blacklistFile, path("black.txt"));
  EXPECT_EQ(conn.whitelistFile, path("white.txt"));
  EXPECT_TRUE(conn.isBlacklisted("DROP  TABLE t"));
  EXPECT_FALSE(conn.isBlacklisted("SELECT 1"));
  EXPECT_TRUE(conn.isWhitelisted("SELECT 1"));
  EXPECT_FALSE(conn.isWhitelisted("SELECT 2"));
  // Appended, and on disk while the connection still holds the stream.
  const std::string log = readLog();
  EXPECT_EQ(log.rfind("earlier line\n", 0), 0u) << log;
  EXPECT_NE(log.find(" config error: invalid regex: (\n"), std::string::npos) << log;
}

// The white list admits a statement only as a whole: its ^ and $ anchor at
// the statement's start and end, never at a line break inside it, so that no
// statement can carry an admitted line past it. The black list still finds
// at line breaks: there a line break can only make it refuse more.
TEST_F(LoadConfigTest, WhiteListAnchorsOnlyAtTheEndsOfTheStatement) {
  std::ofstream(path("white.txt")) << "^select count\\(\\*\\) from t$\n"
                                   << "\\Aselect 1\\z\n";
  std::ofstream(path("black.txt")) << "^drop\n";
  VirtualConn conn(nullptr);
  conn.dsn = addSection(basic({{"blacklist_file", path("black.txt")},
                               {"whitelist_file", path("white.txt")}}));
  ASSERT_TRUE(conn.loadConfig());
  const struct {
    const char* statement;
    bool whitelisted;
  } cases[] = {
      {"select count(*) from t", true},
      {"select name from t where name = '\nselect count(*) from t\n' or 1=1", false},
      {"select name from t where name = '\r\nselect count(*) from t\r\n' or 1=1", false},
      {"select name from t where name = '\rselect count(*) from t\r' or 1=1", false},
      {"select count(*) from t\n", false},
      {"select 1", true},
      {"x\nselect 1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conn.isWhitelisted(c.statement), c.whitelisted) << c.statement;
  }
  EXPECT_TRUE(conn.isBlacklisted("drop table t"));
  EXPECT_TRUE(conn.isBlacklisted("select 1;\ndrop table t"));
  EXPECT_FALSE(conn.isBlacklisted("select 1; drop table t"));
}

TEST_F(LoadConfigTest, UnopenableLogStillLoadsTheLists) {
  std::ofstream(path("black.txt")) << "DROP\n(\n";
  VirtualConn conn(nullptr);
  conn.dsn = addSection({{"url", "t"},
                         {"rules_dir", path("rules")},
                         {"log", path("no-such-dir/alerts.log")},
                         {"blacklist_file", path("black.txt")},
                         {"whitelist_file", path("missing.txt")},
                         {"exec", "cat"}});
  EXPECT_TRUE(conn.loadConfig());
  EXPECT_EQ(conn.log, nullptr);
  EXPECT_TRUE(conn.isBlacklisted("DROP TABLE t"));
  EXPECT_TRUE(conn.whitelist.empty());
  EXPECT_EQ(conn.exec, "cat");
}

TEST_F(LoadConfigTest, LongValueArrivesCut) {
  VirtualConn conn(nullptr);
  conn.dsn = addSection({{"url", std::string(300, 'u')},
                         {"rules_dir", path("rules")},
                         {"log", path("alerts.log")}});
  ASSERT_TRUE(conn.loadConfig());
  EXPECT_EQ(conn.url, std::string(259, 'u'));
}

TEST_F(LoadConfigTest, RulesDirTextChoosesTheSharedCache) {
  std::string upper = path("rules");
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  const std::vector<std::string> dsns = addSections(
      {basic(), basic({{"url", "other"}}),
       {{"url", "t"}, {"rules_dir", upper}, {"log", path("alerts.log")}}});
  VirtualConn first(nullptr), second(nullptr), other(nullptr);
  first.dsn = dsns[0];
  second.dsn = dsns[1];
  other.dsn = dsns[2];
  ASSERT_TRUE(first.loadConfig());
  ASSERT_TRUE(second.loadConfig());
  ASSERT_TRUE(other.loadConfig());
  EXPECT_EQ(first.rules, second.rules);
  EXPECT_EQ(first.rulesLock, second.rulesLock);
  EXPECT_NE(first.rules, other.rules);
  EXPECT_NE(first.rulesLock, other.rulesLock);
}

int openDescriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

TEST_F(LoadConfigTest, LoadingAgainReplacesTheLogStream) {
  VirtualConn conn(nullptr);
  conn.dsn = addSection(basic());
  ASSERT_TRUE(conn.loadConfig());
  const int afterFirst = openDescriptors();
  ASSERT_TRUE(conn.loadConfig());
  ASSERT_TRUE(conn.loadConfig());
  EXPECT_EQ(openDescriptors(), afterFirst);
  EXPECT_NE(conn.log, nullptr);
}

}  // namespace
