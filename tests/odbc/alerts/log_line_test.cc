#include "odbc/alerts/log_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// 2005-03-07 09:05:01 UTC: every field of the stamp needs its leading zero.
constexpr time_t kMorning = 1110186301;

// Pins the process time zone for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) {
      hadOld_ = true;
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Everything writeLogLine put into a fresh stream.
std::string logged(time_t time, const std::string& who,
                   const std::string& text) {
  FILE* file = tmpfile();
  if (file == nullptr) return "<no tmpfile>";
  writeLogLine(file, time, who, text);
  rewind(file);
  std::string content;
  int c;
  while ((c = fgetc(file)) != EOF) content += static_cast<char>(c);
  fclose(file);
  return content;
}

TEST(EscapeLogText, ReplacesOnlyLineBreaksAndDelete) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\nb\r\nc", "a\\x0Ab\\x0D\\x0Ac"},
      {"end\x7f", "end\\x7F"},
      {"tab\tstays", "tab\tstays"},
      {"back\\slash and \\x0A", "back\\slash and \\x0A"},
      {"\x01\x1f\x1b", "\x01\x1f\x1b"},
      {"caf\xc3\xa9 \xff\x80", "caf\xc3\xa9 \xff\x80"},
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeLogText(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(WriteLogLine, NullStreamWritesNothing) {
  writeLogLine(nullptr, kMorning, "config error", "ignored");
}

TEST(WriteLogLine, StampsLocalTimeWithLeadingZeros) {
  {
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(logged(kMorning, "Unauthorized SQL statement", "select 1"),
              "2005-03-07 09:05:01 Unauthorized SQL statement: select 1\n");
  }
  {
    // Eight hours west of UTC: the same moment is just past one o'clock.
    ScopedTimeZone west("XST8");
    EXPECT_EQ(logged(kMorning, "exec error", "x"),
              "2005-03-07 01:05:01 exec error: x\n");
  }
}

TEST(WriteLogLine, OneCallMakesOnePhysicalLine) {
  ScopedTimeZone utc("UTC0");
  struct Case {
    std::string who;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"s", "a\nb\r\nc", "2005-03-07 09:05:01 s: a\\x0Ab\\x0D\\x0Ac\n"},
      {"s", "", "2005-03-07 09:05:01 s: \n"},
      // The text is a C string when written: it ends at a NUL byte.
      {"s", std::string("before\0after", 12), "2005-03-07 09:05:01 s: before\n"},
      // Names come from the driver itself and are written as given.
      {"two\nlines", "t", "2005-03-07 09:05:01 two\nlines: t\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logged(kMorning, c.who, c.text), c.expected);
  }
}

}  // namespace
