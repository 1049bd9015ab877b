/*
 * Runs smtp_test_server.py as a child process for one test and reads back what it recorded. The
 * constructor makes a fresh temporary folder, forks the script with its standard output on a pipe,
 * and takes the first number it prints as the port. mails() and waitForMails() read the files the
 * script leaves in that folder, and the destructor stops the child and removes the folder.
 */
#include "tests/odbc/alerts/smtp_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

SmtpTestServer::SmtpTestServer(const std::string& mode) {
  char pattern[] = "/tmp/kestrune-smtp-XXXXXX";
  // On failure here pid_ stays -1 and port_ 0: port() reports the failure and the destructor has
  // nothing to stop.
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  int out[2];
  if (::pipe(out) != 0) return;
  std::string script = std::string(KESTRUNE_ALERT_TEST_DIR) + "/smtp_test_server.py";
  // If fork or execl fails, the pipe's write end closes unread, fscanf sees end of file and port_
  // becomes 0.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // The system's interpreter: it is the one that has aiosmtpd.
    ::execl("/usr/bin/python3", "python3", script.c_str(), mode.c_str(),
            dir_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* reader = ::fdopen(out[0], "r");
  if (reader == nullptr) {
    ::close(out[0]);
    return;
  }
  // Blocks until the script prints its port or closes its output.
  if (std::fscanf(reader, "%d", &port_) != 1) port_ = 0;
  std::fclose(reader);
}

SmtpTestServer::~SmtpTestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string SmtpTestServer::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedMail> SmtpTestServer::mails() const {
  std::vector<RecordedMail> found;
  // Mail n is recorded as files named n.from, n.to, n.helo, n.raw and n.body; the first number
  // without a .raw file ends the list.
  for (int n = 0;; ++n) {
    std::filesystem::path base = std::filesystem::path(dir_) / std::to_string(n);
    if (!std::filesystem::exists(base.string() + ".raw")) break;
    RecordedMail mail;
    mail.from = readFile(base.string() + ".from");
    mail.to = readFile(base.string() + ".to");
    mail.helo = readFile(base.string() + ".helo");
    mail.raw = readFile(base.string() + ".raw");
    mail.body = readFile(base.string() + ".body");
    found.push_back(mail);
  }
  return found;
}

std::vector<RecordedMail> SmtpTestServer::waitForMails(std::size_t count,
                                                       int seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<RecordedMail> found = mails();
  // Polls every 20 ms and returns what it found at the deadline, even if that is fewer than count.
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = mails();
  }
  return found;
}

int unusedLoopbackPort() {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Binding to port 0 lets the kernel choose a free port, which getsockname reads back; if either
  // call fails, the result is 0.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(sock);
  return port;
}
