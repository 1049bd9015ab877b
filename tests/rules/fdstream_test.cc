// The descriptor streams. This program replaces read() and
// write() so that tests can count calls, cut writes short and interrupt
// calls; everything else goes straight to the system calls.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "rules/fdstream.h"
#include "test_util.h"

namespace {
struct Injection {
  int fd = -1;              // the descriptor the injections apply to
  int readCalls = 0;
  int writeCalls = 0;
  int interruptReads = 0;   // this many reads fail with EINTR first
  int interruptWrites = 0;  // this many writes fail with EINTR first
  size_t writeLimit = 0;    // a write moves at most this many bytes (0: all)
  int passWrites = 0;       // this many writes pass before failWrites apply
  int failWrites = 0;       // this many writes fail with EIO
  int zeroWrites = 0;       // this many writes return 0
};
Injection g;
}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  if (fd == g.fd) {
    ++g.readCalls;
    if (g.interruptReads > 0) {
      --g.interruptReads;
      errno = EINTR;
      return -1;
    }
  }
  return syscall(SYS_read, fd, buf, count);
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  if (fd == g.fd) {
    ++g.writeCalls;
    if (g.interruptWrites > 0) {
      --g.interruptWrites;
      errno = EINTR;
      return -1;
    }
    if (g.passWrites > 0) {
      --g.passWrites;
    } else if (g.failWrites > 0) {
      --g.failWrites;
      errno = EIO;
      return -1;
    }
    if (g.zeroWrites > 0) {
      --g.zeroWrites;
      return 0;
    }
    if (g.writeLimit != 0 && count > g.writeLimit) count = g.writeLimit;
  }
  return syscall(SYS_write, fd, buf, count);
}

namespace {

class FdStream : public ::testing::Test {
 protected:
  void SetUp() override { g = Injection(); }
  void TearDown() override { g = Injection(); }

  int openRead(const std::string& content) {
    path_ = dir_.file("in");
    writeFile(path_, content);
    const int fd = open(path_.c_str(), O_RDONLY);
    g.fd = fd;
    return fd;
  }
  int openWrite() {
    path_ = dir_.file("out");
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    g.fd = fd;
    return fd;
  }
  static bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

  TempDir dir_;
  std::string path_;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>('a' + k % 26);
  return s;
}

TEST_F(FdStream, ShortFileIsOneReadThenEndOfFile) {
  const int fd = openRead("hello world");
  fdistream in(fd, false);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "hello world");
  EXPECT_EQ(g.readCalls, 2);  // the data, then the 0 of the end
  char c;
  EXPECT_FALSE(in.get(c));
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.fail());
  in.close();
  EXPECT_FALSE(isOpen(fd));
}

TEST_F(FdStream, LargeFileIn4096ByteReads) {
  const std::string content = pattern(3 * 4096 + 100);
  const int fd = openRead(content);
  fdistream in(fd, true);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, content);
  EXPECT_EQ(g.readCalls, 5);
}

TEST_F(FdStream, InterruptedReadIsRepeated) {
  const int fd = openRead("abc");
  g.interruptReads = 2;
  fdistream in(fd, true);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(g.readCalls, 4);  // two interrupted, the data, the end
}

TEST_F(FdStream, ReadErrorIsEndOfFile) {
  const int fd = openWrite();  // a write-only descriptor cannot be read
  fdistream in(fd, false);
  char c;
  EXPECT_FALSE(in.get(c));
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(errno, EBADF);
  close(fd);
}

TEST_F(FdStream, FourCharactersCanBePutBackAfterARefill) {
  const std::string content = pattern(4096 + 10);
  const int fd = openRead(content);
  fdistream in(fd, false);
  std::string first(4096, '\0');
  ASSERT_TRUE(in.read(&first[0], 4096));
  EXPECT_EQ(in.peek(), content[4096]);  // refill; position unchanged
  EXPECT_EQ(g.readCalls, 2);
  for (int k = 1; k <= 4; ++k) {
    ASSERT_TRUE(in.unget()) << k;
    EXPECT_EQ(in.peek(), content[4096 - k]);
  }
  EXPECT_FALSE(in.unget());  // a fifth cannot
  in.clear();
  close(fd);
}

TEST_F(FdStream, PutBackAtEndOfFile) {
  const int fd = openRead("abcdefgh");
  fdistream in(fd, false);
  std::string s;
  in >> s;
  EXPECT_TRUE(in.eof());
  in.clear();
  for (int k = 1; k <= 4; ++k) ASSERT_TRUE(in.unget()) << k;  // kept at the end of file too
  EXPECT_EQ(in.get(), 'e');
  close(fd);
}

TEST_F(FdStream, CloseTwiceAndDestructorAfterClose) {
  const int fd = openRead("x");
  {
    fdistream in(fd, true);
    in.close();
    EXPECT_FALSE(isOpen(fd));
    // The descriptor number is taken by another file now: a second close or
    // the destructor must not close it.
    const int other = open(path_.c_str(), O_RDONLY);
    ASSERT_EQ(other, fd);
    in.close();
    EXPECT_TRUE(isOpen(other));
  }
  EXPECT_TRUE(isOpen(fd));
  close(fd);
}

TEST_F(FdStream, InBufferClosesOnDestroyOnlyWhenAsked) {
  int fd = openRead("x");
  { fdinbuf buf(fd, false); }
  EXPECT_TRUE(isOpen(fd));
  { fdinbuf buf(fd, true); }
  EXPECT_FALSE(isOpen(fd));
}

TEST_F(FdStream, WritesInOneCallWhenAllFits) {
  const int fd = openWrite();
  const std::string data = pattern(1000);
  {
    fdostream out(fd, true);
    out << data;
    EXPECT_EQ(g.writeCalls, 0);  // buffered
    out.flush();
    EXPECT_EQ(g.writeCalls, 1);
  }
  EXPECT_EQ(readFile(path_), data);
}

TEST_F(FdStream, PartialWritesAreContinued) {
  const int fd = openWrite();
  g.writeLimit = 100;
  const std::string data = pattern(5000);
  {
    fdostream out(fd, false);
    out << data;
    out.flush();
    EXPECT_TRUE(out.good());
  }
  EXPECT_EQ(readFile(path_), data);
  EXPECT_EQ(g.writeCalls, 41 + 10);  // a full buffer of 4096, then 904
  EXPECT_TRUE(isOpen(fd));
  close(fd);
}

TEST_F(FdStream, InterruptedWriteIsRepeated) {
  const int fd = openWrite();
  g.interruptWrites = 3;
  {
    fdostream out(fd, true);
    out << "abc";
    out.flush();
    EXPECT_TRUE(out.good());
  }
  EXPECT_EQ(readFile(path_), "abc");
  EXPECT_EQ(g.writeCalls, 4);
}

TEST_F(FdStream, WriteFailureKeepsWhatWasNotWritten) {
  const int fd = openWrite();
  fdoutbuf buf(fd, false);
  std::ostream out(&buf);
  out << "pending";
  g.failWrites = 1;
  out.flush();
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(readFile(path_), "");
  // The characters are still there: a later sync writes them.
  EXPECT_EQ(buf.pubsync(), 0);
  EXPECT_EQ(readFile(path_), "pending");
  g.zeroWrites = 1;  // a write of 0 bytes is a failure too
  out.clear();
  out << "more";
  EXPECT_EQ(buf.pubsync(), -1);
  EXPECT_EQ(buf.pubsync(), 0);
  EXPECT_EQ(readFile(path_), "pendingmore");
  // A short write, then a failure: only the rest stays, nothing is written twice.
  g.writeLimit = 3;
  g.passWrites = 1;
  g.failWrites = 1;
  out << "+tail";
  EXPECT_EQ(buf.pubsync(), -1);
  EXPECT_EQ(readFile(path_), "pendingmore+ta");
  EXPECT_EQ(buf.pubsync(), 0);
  EXPECT_EQ(readFile(path_), "pendingmore+tail");
  buf.close();
  EXPECT_FALSE(isOpen(fd));
}

TEST_F(FdStream, OverflowFlushesAFullBuffer) {
  const int fd = openWrite();
  const std::string data = pattern(4096 * 2 + 7);
  {
    fdostream out(fd, true);
    for (char c : data) out.put(c);
    EXPECT_EQ(g.writeCalls, 2);
  }
  EXPECT_EQ(readFile(path_), data);
  EXPECT_EQ(g.writeCalls, 3);
}

TEST_F(FdStream, OverflowFailureIsEndOfFile) {
  const int fd = openWrite();
  fdoutbuf buf(fd, false);
  const std::string data = pattern(4096);
  ASSERT_EQ(buf.sputn(data.data(), 4096), 4096);
  g.failWrites = 1;
  EXPECT_EQ(buf.sputc('z'), std::char_traits<char>::eof());
  EXPECT_EQ(buf.sputc('z'), 'z');  // the retry writes the full buffer
  buf.close();
  EXPECT_EQ(readFile(path_), data + "z");
}

TEST_F(FdStream, DestroyedWithPendingCharactersWritesThemAndKeepsDescriptor) {
  const int fd = openWrite();
  {
    fdostream out(fd, false);
    out << "tail";
  }
  EXPECT_EQ(readFile(path_), "tail");
  EXPECT_TRUE(isOpen(fd));
  close(fd);
}

TEST_F(FdStream, OutCloseWritesThenCloses) {
  const int fd = openWrite();
  fdostream out(fd, false);
  out << "closing";
  out.close();
  EXPECT_EQ(readFile(path_), "closing");
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(out.rdbuf()->pubsync(), -1);  // closed: sync reports failure
  out.close();                            // nothing the second time
  const int other = open(path_.c_str(), O_RDONLY);
  ASSERT_EQ(other, fd);
  out.close();
  EXPECT_TRUE(isOpen(other));
  close(other);
}

// Runs `body` in a child process that is killed when it takes more than a
// few seconds; true when it ended by itself.
bool endsInTime(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    body();
    _exit(0);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every case leaves errno at EINTR, as an earlier interrupted call would.
TEST_F(FdStream, ClosedOrNegativeDescriptorEndsDespiteAnOldEintr) {
  struct Case {
    const char* name;
    std::function<void()> body;
  };
  const Case cases[] = {
      {"read after close",
       [this] {
         fdistream in(openRead("data"), false);
         in.close();
         errno = EINTR;
         if (in.get() != EOF || !in.eof()) _exit(1);
       }},
      {"read of -1",
       [] {
         fdistream in(-1, false);
         errno = EINTR;
         if (in.get() != EOF || !in.eof()) _exit(1);
       }},
      {"write after close",
       [this] {
         fdostream out(openWrite(), false);
         out.close();
         errno = EINTR;
         out << std::string(5000, 'w');
         if (!out.bad()) _exit(1);
         out.flush();
       }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(endsInTime(c.body)) << c.name;
  }
}

}  // namespace
