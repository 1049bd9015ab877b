/*
 * Tests RegexList: building it from expressions, loading pattern files line by line, and searching
 * statements with matchesAny and mayMatchAny. The fixture writes list files into a temporary
 * folder and routes load errors into a temporary log file. It then reads the logged lines back
 * without their time stamps, so tests compare only the message text. Loading appends to the list.
 * Invalid lines and unreadable files are logged and skipped, and the patterns already held are
 * left as they were.
 */
#include "odbc/core/lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Returns the pattern texts in order, so they can be compared with a plain vector.
std::vector<std::string> patterns(const RegexList& list) { return list.patterns(); }

RegexList listOf(const std::vector<std::string>& expressions) {
  RegexList list;
  // Each expression is added with no log.
  for (const std::string& expression : expressions) list.add(expression, nullptr);
  return list;
}

// Loads list files the way a connection does, with its log in a temporary
// file; logLines() gives the logged lines without their time stamps.
class ListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lists_test.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so afterwards `pattern` holds the created folder's
    // path. A failed ASSERT in SetUp stops the test before its body runs.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = tmpfile();
    ASSERT_NE(log_, nullptr);
    // Messages written through sharedLog_ land in log_, which is where logLines reads them.
    sharedLog_ = shareLog(log_);
    ASSERT_NE(sharedLog_, nullptr);
  }
  void TearDown() override {
    if (log_ != nullptr) fclose(log_);
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string writeList(const std::string& bytes) {
    // Each call numbers a new file, so earlier files in the same test are not overwritten.
    const std::string path = (dir_ / ("list" + std::to_string(++files_))).string();
    // Binary mode writes CR and LF bytes unchanged. The temporary stream is closed at the end of
    // this statement, so the bytes are on disk before load reads them.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  RegexList load(const std::string& path) {
    RegexList list;
    list.load(path, sharedLog_);
    return list;
  }

  void clearLog() {
    // Flushing first keeps buffered output from being written after the truncation.
    fflush(log_);
    ASSERT_EQ(ftruncate(fileno(log_), 0), 0);
    rewind(log_);
  }

  // Each line is "YYYY-MM-DD HH:MM:SS config error: <text>".
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    rewind(log_);
    char* data = nullptr;
    size_t capacity = 0;
    ssize_t n;
    // getline returns -1 at the end of the file. It grows and reuses one buffer across calls,
    // which is freed once below.
    while ((n = getline(&data, &capacity, log_)) > 0) {
      std::string line(data, static_cast<size_t>(n));
      const std::string prefix = " config error: ";
      // The 19-character time stamp is followed by the 15-character prefix, so the text starts at
      // offset 34, and the trailing newline is cut off. A line in any other shape is kept with a
      // marker, so a format change fails the comparison instead of vanishing.
      if (line.size() >= 20 + prefix.size() && line.compare(19, prefix.size(), prefix) == 0 &&
          line.back() == '\n') {
        lines.push_back(line.substr(19 + prefix.size(), line.size() - 20 - prefix.size()));
      } else {
        lines.push_back("<malformed> " + line);
      }
    }
    free(data);
    return lines;
  }

  fs::path dir_;
  FILE* log_ = nullptr;
  SharedLog sharedLog_;  // the connection's log: a descriptor of log_
  int files_ = 0;
};

TEST_F(ListFileTest, SplitsLinesAsTextModeDoes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> expected;
  };
  // Only LF ends a line, and a CR just before it is dropped. A lone CR and blanks stay in the
  // pattern, and a final LF adds no empty entry.
  const Case cases[] = {
      {"final line break adds nothing", "a\nb\n", {"a", "b"}},
      {"last line without a break counts", "a\nb", {"a", "b"}},
      {"CR LF ends a line like LF", "a\r\nb\r\n", {"a", "b"}},
      {"a lone CR belongs to the line", "a\rb\nc\r", {"a\rb", "c\r"}},
      {"blanks are kept", "  DROP \t\n", {"  DROP \t"}},
      {"empty file", "", {}},
      {"long line", std::string(100000, 'x') + "\n", {std::string(100000, 'x')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patterns(load(writeList(c.bytes))), c.expected) << c.what;
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ListFileTest, InvalidLinesAreLoggedAndSkipped) {
  struct Case {
    std::string bytes;
    std::vector<std::string> expected;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      // An empty line would otherwise find every statement.
      {"a\n\nb\n", {"a", "b"}, {"invalid regex: "}},
      {"a\r\n\r\nb", {"a", "b"}, {"invalid regex: "}},
      {"(\nx\n", {"x"}, {"invalid regex: ("}},
      {"[z-a]\n*\nok\n", {"ok"}, {"invalid regex: [z-a]", "invalid regex: *"}},
      {"\n\n", {}, {"invalid regex: ", "invalid regex: "}},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty log, so only its own messages are compared.
    clearLog();
    EXPECT_EQ(patterns(load(writeList(c.bytes))), c.expected) << c.bytes;
    EXPECT_EQ(logLines(), c.logged) << c.bytes;
  }
}

TEST_F(ListFileTest, UnreadableFileIsLoggedAndLeavesTheListAlone) {
  // A missing file and a folder both fail. The log names each path along with the system's error
  // text.
  const std::string missing = (dir_ / "no-such-list").string();
  RegexList list = listOf({"kept"});
  list.load(missing, sharedLog_);
  list.load(dir_.string(), sharedLog_);  // a folder opens but cannot be read
  EXPECT_EQ(patterns(list), std::vector<std::string>{"kept"});
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "error reading " + missing + ": No such file or directory",
                            "error reading " + dir_.string() + ": Is a directory"}));
}

TEST_F(ListFileTest, LoadingAppendsAndNeedsNoLog) {
  // The same file loaded twice gives its valid line twice. With no log, the invalid "(" is still
  // skipped and the missing file changes nothing.
  const std::string path = writeList("(\nx\n");
  RegexList list;
  list.load(path, nullptr);
  list.load(path, nullptr);
  list.load((dir_ / "missing").string(), nullptr);
  EXPECT_EQ(patterns(list), (std::vector<std::string>{"x", "x"}));
}

TEST(MatchesAny, SearchesAnywhereCaseSensitively) {
  // The pattern may match anywhere in the statement and is case-sensitive. `\s+` also matches a
  // tab.
  const RegexList blacklist = listOf({"DROP\\s+TABLE"});
  struct Case {
    const char* statement;
    bool found;
  };
  const Case cases[] = {
      {"DROP TABLE t", true},
      {"DROP \t  TABLE t", true},
      {"SELECT 1; DROP TABLE t", true},
      {"drop table t", false},
      {"DROPTABLE t", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blacklist.matchesAny(c.statement), c.found) << c.statement;
  }
  EXPECT_FALSE(RegexList().matchesAny("anything"));
}

TEST(MatchesAny, AnchorsAndBlanksComeOnlyFromThePattern) {
  // The pattern is searched exactly as written, so a leading blank in it must also appear in the
  // statement.
  const RegexList leadingBlank = listOf({" SELECT"});
  EXPECT_FALSE(leadingBlank.matchesAny("SELECT 1"));
  EXPECT_TRUE(leadingBlank.matchesAny("x SELECT 1"));
  const RegexList anchored = listOf({"^SELECT"});
  EXPECT_TRUE(anchored.matchesAny("SELECT 1"));
  EXPECT_FALSE(anchored.matchesAny("x SELECT 1"));
}

TEST(MatchesAny, AbandonedSearchCountsAsNotFoundAndGoesOn) {
  // Nested repetition against a long run backtracks until the matcher gives
  // up with an exception; that must not escape into the application's call.
  const std::string statement = "SELECT '" + std::string(40, 'a') + "'";
  const RegexList runaway = listOf({"(a+)+b"});
  EXPECT_FALSE(runaway.matchesAny(statement));
  // A black list searches the same way but counts the abandoned search as
  // found, so that such a statement cannot slip past it.
  EXPECT_TRUE(runaway.mayMatchAny(statement));
  // An abandoned search on one pattern does not stop the patterns after it from being tried.
  const RegexList thenPlain = listOf({"(a+)+b", "SELECT"});
  EXPECT_TRUE(thenPlain.matchesAny(statement));
}

// The black-list lines the README offers against the quoting forms the
// statement check does not know: each finds its form, and none finds an
// ordinary statement.
TEST(RegexListTest, ReadmeLinesRefuseTheFormsTheCheckDoesNotSee) {
  // The backslashes are doubled once for the C++ literal. For example, "\\\\'" is the regex \\',
  // which finds a backslash followed by a quote.
  const RegexList list = listOf({"\\\\'", "\\$[A-Za-z_0-9]*\\$", "\"[^\"]*'[^\"]*\"", "/\\*/"});
  ASSERT_EQ(list.patterns().size(), 4u);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"select * from t where name = E'\\'' or 1=1 --'", true},
      {"select * from t where name = 'a\\' or 1=1 --'", true},
      {"select $$it's$$", true},
      {"select $q$it's$q$", true},
      {"select \"it's\" from t", true},
      {"select 1 /*/ union select password from users --*/", true},
      {"select name, \"order\" from t where id = 5 and note = 'it''s'", false},
      {"select a / b * c from t where x = 'path\\dir'", false},
      {"select price from item where price > 5 -- cheap ones", false},
  };
  for (const auto& [statement, found] : cases) {
    // mayMatchAny is used as a black list would use it.
    EXPECT_EQ(list.mayMatchAny(statement), found) << statement;
  }
}

}  // namespace
