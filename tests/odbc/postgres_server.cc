/*
 * Runs one disposable PostgreSQL cluster per process and registers ODBC data sources for it. get()
 * calls start() only once and keeps the outcome and the reason in statics, so later calls neither
 * retry nor lose the reason. start() checks that the binaries and the ODBC driver exist, makes a
 * temporary folder, picks a loopback port, and runs initdb and pg_ctl. The destructor stops a
 * running server and removes the folder. addDataSources() uses port_ and is meant to be called on
 * the server that get() returned.
 */
#include "postgres_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "odbc_fixture.h"

namespace {

constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back; the socket is
// closed again and 0 is returned on any failure.
int freeLoopbackPort() {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(sock);
  return port;
}

// Runs a server tool, as "postgres" when this process is root.
int run(const std::string& command) {
  // system() runs the line through the shell with its output discarded and returns 0 only when the
  // command succeeded.
  std::string line = geteuid() == 0 ? "runuser -u postgres -- " + command : command;
  return system((line + " >/dev/null 2>&1").c_str());
}

}  // namespace

PostgresServer* PostgresServer::get(std::string* why) {
  static PostgresServer* server = nullptr;
  static std::string reason;
  static bool tried = false;
  // tried makes a failed start final for the process: later calls only report the stored reason.
  if (!tried) {
    tried = true;
    // Static, so it is destroyed at exit, which stops the server and removes its folder.
    static PostgresServer instance;
    if (instance.start(&reason)) server = &instance;
  }
  if (server == nullptr && why != nullptr) *why = reason;
  return server;
}

bool PostgresServer::start(std::string* why) {
  std::string bin = kBinDir;
  if (!std::filesystem::exists(bin + "/initdb") || !std::filesystem::exists(bin + "/pg_ctl")) {
    *why = "PostgreSQL server binaries are missing (" + bin + ")";
    return false;
  }
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so")) {
    *why = "the PostgreSQL ODBC driver psqlodbcw.so is missing";
    return false;
  }
  char pattern[] = "/tmp/kestrune_pg.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why = "cannot make a temporary folder";
    return false;
  }
  dir_ = pattern;
  // The server will not run as root, so the folder is given to the postgres user, who must be able
  // to create the data directory in it.
  if (geteuid() == 0) {
    passwd* postgres = getpwnam("postgres");
    if (postgres == nullptr || chown(dir_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
      *why = "no postgres user to run the server as";
      return false;
    }
  }
  port_ = freeLoopbackPort();
  std::string data = dir_ + "/data";
  // Trust authentication lets the data sources connect without a password.
  if (run(bin + "/initdb -D " + data + " -A trust -U postgres -E UTF8 --locale=C.UTF-8") != 0) {
    *why = "initdb failed";
    return false;
  }
  std::string options = "-p " + std::to_string(port_) + " -k " + dir_ +
                        " -c listen_addresses=127.0.0.1 -c fsync=off";
  // -w -t 60 waits up to 60 seconds for the server to accept connections before pg_ctl returns.
  if (run(bin + "/pg_ctl -D " + data + " -l " + dir_ + "/server.log -w -t 60 -o '" +
          options + "' start") != 0) {
    *why = "pg_ctl start failed (see " + dir_ + "/server.log)";
    return false;
  }
  running_ = true;
  return true;
}

PostgresServer::~PostgresServer() {
  // Immediate mode stops the server without waiting for clients to disconnect.
  if (running_) run(std::string(kBinDir) + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop");
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void PostgresServer::addDataSources() {
  OdbcFixture& fixture = OdbcFixture::get();
  fixture.addDataSource("postgres", "PostgreSQL",
                        {{"Servername", "127.0.0.1"},
                         {"Port", std::to_string(port_)},
                         {"Database", "postgres"},
                         {"Username", "postgres"}});
  auto keys = fixture.kestruneKeys();
  for (auto& [key, value] : keys) {
    // kestrune_postgres uses the standard kestrune keys but points "url" at the "postgres" data
    // source added above.
    if (key == "url") value = "postgres";
  }
  fixture.addDataSource("kestrune_postgres", "Kestrune", keys);
}
