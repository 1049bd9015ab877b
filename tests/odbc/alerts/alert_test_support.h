// Small helpers shared by the alert delivery tests: a log file of the
// test's own, fixed alert times, and a child process that has no file
// descriptors to spare (so that sockets, pipes and commands cannot start).
#ifndef KESTRUNE_TESTS_ODBC_ALERTS_ALERT_TEST_SUPPORT_H_
#define KESTRUNE_TESTS_ODBC_ALERTS_ALERT_TEST_SUPPORT_H_

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// A temporary log file, opened as the driver opens a data source's log:
// "a+" and unbuffered. Removed when the object goes.
class TempLog {
 public:
  TempLog();
  ~TempLog();
  TempLog(const TempLog&) = delete;
  TempLog& operator=(const TempLog&) = delete;

  FILE* stream() const { return stream_; }
  // Gives up the stream to a new owner (a connection closes its own log).
  FILE* release();
  const std::string& path() const { return path_; }
  // The file's lines, without their line feeds.
  std::vector<std::string> lines() const;

 private:
  std::string path_;
  FILE* stream_ = nullptr;
};

// 2005-03-07 09:05:01 in the local time zone, and its log stamp.
time_t fixedAlertTime();
inline const char* fixedAlertStamp() { return "2005-03-07 09:05:01"; }

// Runs `body` in a child process in which no new file descriptor can be
// made, and waits for it. True when the child ran `body` and exited with 0.
bool runWithoutSpareDescriptors(const std::function<void()>& body);

// A temporary path (not created) that a command may write to; removed when
// the object goes.
class TempPath {
 public:
  TempPath();
  ~TempPath();
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  const std::string& path() const { return path_; }
  // The file's content, or "<missing>" when it does not exist.
  std::string content() const;

 private:
  std::string path_;
};

// The descriptor is open in this process.
bool isOpenDescriptor(int fd);

// How many descriptors this process has open; INT_MAX when they cannot be
// listed (no descriptor was left for the listing).
int openDescriptorCount();

#endif  // KESTRUNE_TESTS_ODBC_ALERTS_ALERT_TEST_SUPPORT_H_
