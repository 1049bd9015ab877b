// Stream buffers and streams over a file descriptor: the rule
// store opens, locks and closes descriptors while the archive code reads and
// writes standard streams.
#ifndef KESTRUNE_RULES_FDSTREAM_H_
#define KESTRUNE_RULES_FDSTREAM_H_

#include <errno.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

#include "odbc/platform/signal_hold.h"

// Reads a descriptor through a buffer of 4 put-back and 4096 data characters.
template <class charT, class traits = std::char_traits<charT>>
class basic_fdinbuf : public std::basic_streambuf<charT, traits> {
 public:
  typedef typename traits::int_type int_type;
  enum { putBackSize = 4, bufferSize = 4096 };

  basic_fdinbuf(int fd, bool closeOnDestroy) : fd_(fd), closeOnDestroy_(closeOnDestroy) {
    this->setg(buffer_ + putBackSize, buffer_ + putBackSize, buffer_ + putBackSize);
  }

  ~basic_fdinbuf() override {
    if (closeOnDestroy_ && fd_ >= 0) closeDescriptor();
  }

  basic_fdinbuf(const basic_fdinbuf&) = delete;
  basic_fdinbuf& operator=(const basic_fdinbuf&) = delete;

  // Closes the descriptor now; nothing when it is already closed.
  void close() {
    if (fd_ < 0) return;
    this->setg(buffer_ + putBackSize, buffer_ + putBackSize, buffer_ + putBackSize);
    closeDescriptor();
  }

  int fd() const { return fd_; }

 protected:
  int_type underflow() override {
    if (this->gptr() < this->egptr()) return traits::to_int_type(*this->gptr());
    // Keep up to 4 of the characters most recently read as put-back area.
    std::ptrdiff_t keep = this->gptr() - this->eback();
    if (keep > putBackSize) keep = putBackSize;
    if (keep > 0) {
      std::memmove(buffer_ + (putBackSize - keep), this->gptr() - keep, keep * sizeof(charT));
    }
    charT* data = buffer_ + putBackSize;
    ssize_t got = -1;  // a closed descriptor reads as end of file, whatever errno holds
    if (fd_ >= 0) {
      do {
        got = ::read(fd_, data, bufferSize * sizeof(charT));
      } while (got == -1 && errno == EINTR);
    }
    if (got <= 0) {
      this->setg(data - keep, data, data);
      return traits::eof();
    }
    // A read of a partial character (charT wider than char) is cut off.
    this->setg(data - keep, data, data + got / static_cast<ssize_t>(sizeof(charT)));
    if (this->egptr() == data) return traits::eof();
    return traits::to_int_type(*this->gptr());
  }

 private:
  void closeDescriptor() {
    while (::close(fd_) == -1 && errno == EINTR) {
    }
    fd_ = -1;
  }

  int fd_;
  bool closeOnDestroy_;
  charT buffer_[putBackSize + bufferSize];
};

// Writes a descriptor through a put area of 4096 characters.
template <class charT, class traits = std::char_traits<charT>>
class basic_fdoutbuf : public std::basic_streambuf<charT, traits> {
 public:
  typedef typename traits::int_type int_type;
  enum { bufferSize = 4096 };

  basic_fdoutbuf(int fd, bool closeOnDestroy) : fd_(fd), closeOnDestroy_(closeOnDestroy) {
    this->setp(buffer_, buffer_ + bufferSize);
  }

  ~basic_fdoutbuf() override {
    if (fd_ >= 0) {
      flush();
      if (closeOnDestroy_) closeDescriptor();
    }
  }

  basic_fdoutbuf(const basic_fdoutbuf&) = delete;
  basic_fdoutbuf& operator=(const basic_fdoutbuf&) = delete;

  // Writes out what is buffered, then closes the descriptor; nothing when it
  // is already closed. Failures are not reported.
  void close() {
    if (fd_ < 0) return;
    sync();
    closeDescriptor();
  }

  int fd() const { return fd_; }

 protected:
  int_type overflow(int_type c) override {
    if (flush() != 0) return traits::eof();
    if (traits::eq_int_type(c, traits::eof())) return traits::not_eof(c);
    *this->pptr() = traits::to_char_type(c);
    this->pbump(1);
    return c;
  }

  int sync() override {
    if (fd_ < 0) return -1;
    return flush();
  }

 private:
  // Writes the put area out, continuing partial writes; 0 on success. On
  // failure -1, errno saying why, and the put area keeps only the characters
  // not yet written, so that a later flush does not write any of them
  // twice. A closed descriptor fails at once, whatever errno holds. A write
  // past the process's file size limit fails with EFBIG: the SIGXFSZ it
  // raises is held from the process, which the driver shares with an
  // application that must not end for it.
  int flush() {
    const char* start = reinterpret_cast<const char*>(this->pbase());
    const size_t total = static_cast<size_t>(this->pptr() - this->pbase()) * sizeof(charT);
    if (total == 0) return 0;
    if (fd_ < 0) return -1;
    SignalHold hold;
    size_t done = 0;
    while (done < total) {
      ssize_t written = ::write(fd_, start + done, total - done);
      if (written > 0) {
        done += static_cast<size_t>(written);
      } else if (written == -1 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    // Counted in whole characters (only char is used, where the two agree).
    const size_t doneChars = done / sizeof(charT);
    const size_t left = total / sizeof(charT) - doneChars;
    if (doneChars > 0) std::memmove(buffer_, buffer_ + doneChars, left * sizeof(charT));
    this->setp(buffer_, buffer_ + bufferSize);
    this->pbump(static_cast<int>(left));
    return left == 0 ? 0 : -1;
  }

  void closeDescriptor() {
    while (::close(fd_) == -1 && errno == EINTR) {
    }
    fd_ = -1;
  }

  int fd_;
  bool closeOnDestroy_;
  charT buffer_[bufferSize];
};

// An input stream on a basic_fdinbuf that it holds as a member.
template <class charT, class traits = std::char_traits<charT>>
class basic_fdistream : public std::basic_istream<charT, traits> {
 public:
  basic_fdistream(int fd, bool closeOnDestroy)
      : std::basic_istream<charT, traits>(nullptr), buf_(fd, closeOnDestroy) {
    this->init(&buf_);
  }
  void close() { buf_.close(); }
  basic_fdinbuf<charT, traits>* rdbuf() const { return const_cast<basic_fdinbuf<charT, traits>*>(&buf_); }

 private:
  basic_fdinbuf<charT, traits> buf_;
};

// An output stream on a basic_fdoutbuf that it holds as a member.
template <class charT, class traits = std::char_traits<charT>>
class basic_fdostream : public std::basic_ostream<charT, traits> {
 public:
  basic_fdostream(int fd, bool closeOnDestroy)
      : std::basic_ostream<charT, traits>(nullptr), buf_(fd, closeOnDestroy) {
    this->init(&buf_);
  }
  void close() { buf_.close(); }
  basic_fdoutbuf<charT, traits>* rdbuf() const { return const_cast<basic_fdoutbuf<charT, traits>*>(&buf_); }

 private:
  basic_fdoutbuf<charT, traits> buf_;
};

typedef basic_fdinbuf<char> fdinbuf;
typedef basic_fdoutbuf<char> fdoutbuf;
typedef basic_fdistream<char> fdistream;
typedef basic_fdostream<char> fdostream;

#endif  // KESTRUNE_RULES_FDSTREAM_H_
