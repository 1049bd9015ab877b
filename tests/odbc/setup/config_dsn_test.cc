// ConfigDSN as applications reach it: unixODBC's SQLConfigDataSource loads
// the Setup= library of the driver's entry (the built libkestrune.so) and
// calls it. This process never shows a window; requests that would, run in
// a child process (setup_caller, a plain C program), whose exit status and
// printed results are checked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <odbcinst.h>

#include "odbc_fixture.h"
#include "setup_support.h"

namespace {

using setup_test::configDataSource;
using setup_test::keysOf;
using setup_test::uniqueName;
using Keys = std::vector<std::pair<std::string, std::string>>;

// Without a window the setup neither writes nor removes anything, whatever
// the request, and loads no GUI code.
TEST(ConfigDsn, WithoutAWindowEveryRequestIsRefusedAndChangesNothing) {
  setup_test::prepareInstaller();
  const std::string existing = uniqueName("kept");
  setup_test::writeDataSource(existing, {{"url", "sqlite"}, {"mode", "0"}});
  const Keys before = keysOf(existing);
  const std::string fresh = uniqueName("fresh");

  struct Case {
    int request;
    std::string name;
  };
  const Case cases[] = {{ODBC_ADD_DSN, fresh},       {ODBC_ADD_DSN, existing},
                        {ODBC_CONFIG_DSN, existing}, {ODBC_CONFIG_DSN, fresh},
                        {ODBC_REMOVE_DSN, existing}, {ODBC_REMOVE_DEFAULT_DSN, existing}};
  for (const Case& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.request) + " " + c.name);
    auto result = configDataSource(false, c.request, {"DSN=" + c.name, "url=other", "mode=1"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, static_cast<unsigned>(ODBC_ERROR_INVALID_HWND)) << result.error;
    EXPECT_NE(result.error.find("odbcinst -i -s"), std::string::npos) << result.error;
    EXPECT_EQ(keysOf(existing), before);
    EXPECT_TRUE(keysOf(fresh).empty());
  }
  EXPECT_FALSE(setup_test::libraryLoaded("libQt")) << "the setup loaded GUI code without a window";
  EXPECT_FALSE(setup_test::libraryLoaded("libkestrune_setup"));
}

// Remove shows no window when it succeeds. The installer takes a name
// without the blanks around it, and so does remove.
TEST(ConfigDsn, RemoveTakesTheAttributeInAnyCaseAndShowsNothing) {
  setup_test::prepareInstaller();
  for (const std::string key : {"DSN", "dsn", "DSN= "}) {
    const std::string name = uniqueName("Test");
    setup_test::writeDataSource(name, {{"url", "sqlite"}});
    const std::string attribute =
        key == "DSN= " ? key + name + " \t" : key + "=" + name;
    auto removed = configDataSource(true, ODBC_REMOVE_DSN, {"UID=me", attribute});
    EXPECT_TRUE(removed.ok) << key << ": " << removed.error;
    EXPECT_TRUE(keysOf(name).empty()) << key;
  }
  EXPECT_FALSE(setup_test::libraryLoaded("libQt"));
}

// Remove needs no window, so it works without the dialog module; add and
// configure with a window need the module and say so when it is missing.
TEST(ConfigDsn, WithoutTheDialogModuleAWindowIsRefusedClearly) {
  const std::string dir = setup_test::prepareInstaller();
  const std::string bareDir = dir + "/bare";
  std::filesystem::create_directory(bareDir);
  const std::string bare = bareDir + "/libkestrune.so";
  std::filesystem::copy_file(OdbcFixture::get().driverPath(), bare,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(SQLWritePrivateProfileString("KestruneBare", "Driver", bare.c_str(), "odbcinst.ini"));
  ASSERT_TRUE(SQLWritePrivateProfileString("KestruneBare", "Setup", bare.c_str(), "odbcinst.ini"));

  const std::string name = uniqueName("bare");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  auto shown = configDataSource(true, ODBC_CONFIG_DSN, {"DSN=" + name}, "KestruneBare");
  EXPECT_FALSE(shown.ok);
  EXPECT_EQ(shown.code, static_cast<unsigned>(ODBC_ERROR_LOAD_LIB_FAILED));
  EXPECT_NE(shown.error.find("dialog cannot be loaded"), std::string::npos) << shown.error;
  EXPECT_NE(shown.error.find(bareDir + "/libkestrune_setup.so"), std::string::npos) << shown.error;

  auto removed = configDataSource(true, ODBC_REMOVE_DSN, {"DSN=" + name}, "KestruneBare");
  EXPECT_TRUE(removed.ok) << removed.error;
  EXPECT_TRUE(keysOf(name).empty());
}

// Qt would end the whole application when it finds no display; the setup
// answers instead.
TEST(ConfigDsn, AWindowWithoutADisplayIsRefusedAndTheProcessLives) {
  setup_test::prepareInstaller();
  for (const char* variable :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) {
    unsetenv(variable);
  }
  const std::string name = uniqueName("headless");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  const Keys before = keysOf(name);

  auto shown = configDataSource(true, ODBC_CONFIG_DSN, {"DSN=" + name});
  EXPECT_FALSE(shown.ok);
  EXPECT_NE(shown.error.find("DISPLAY is not set"), std::string::npos) << shown.error;
  EXPECT_EQ(keysOf(name), before);
}

struct CallerRun {
  int status;  // exit status, or -1 when it did not exit normally
  std::map<std::string, std::string> lines;
};

// Runs setup_caller with `arguments` under `environment` (env(1) arguments:
// "-u NAME" and "NAME=value"), its output captured.
CallerRun runCaller(const std::string& environment, const std::string& arguments) {
  const std::string out = setup_test::prepareInstaller() + "/" + uniqueName("caller") + ".out";
  const std::string command = "timeout -k 5 90 env " + environment + " " SETUP_CALLER_PATH " " +
                              arguments + " > " + out + " 2>&1";
  const int raw = std::system(command.c_str());
  CallerRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
  std::ifstream file(out);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) run.lines[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return run;
}

// An X display number that nothing serves here.
int unusedDisplayNumber() {
  int number = 4000 + getpid() % 1000;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  return number;
}

// A TCP port on the loopback that takes connections and never answers.
int silentPort(int* listener) {
  *listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (*listener < 0 || bind(*listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(*listener, 4) != 0 ||
      getsockname(*listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

// A display that is named but cannot be used ends in FALSE with the reason;
// the calling program goes on to its own end.
TEST(ConfigDsn, ANamedDisplayOrPlatformThatCannotBeUsedGivesFalseAndTheCallerLives) {
  setup_test::prepareInstaller();
  const std::string name = uniqueName("stale");
  setup_test::writeDataSource(name, {{"url", "sqlite"}, {"mode", "1"}});
  const Keys before = keysOf(name);
  int listener = -1;
  const int port = silentPort(&listener);
  ASSERT_GT(port, 6000);

  const std::string clean = "-u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u DISPLAY ";
  struct Case {
    std::string environment;
    std::string says;
  };
  const Case cases[] = {
      {clean + "DISPLAY=:" + std::to_string(unusedDisplayNumber()), "cannot be reached"},
      {clean + "DISPLAY=127.0.0.1:" + std::to_string(port - 6000), "does not answer"},
      {clean + "DISPLAY=:0 QT_QPA_PLATFORM=nosuchplatform",
       "Qt platform \"nosuchplatform\" (QT_QPA_PLATFORM): its plugin is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    for (int request : {ODBC_ADD_DSN, ODBC_CONFIG_DSN}) {
      CallerRun run = runCaller(c.environment, "1 " + std::to_string(request) + " " + name);
      EXPECT_EQ(run.status, 0) << "the calling program did not reach its end";
      EXPECT_EQ(run.lines["result"], "0");
      EXPECT_NE(run.lines["error"].find(c.says), std::string::npos) << run.lines["error"];
      EXPECT_EQ(keysOf(name), before);
    }
  }
  close(listener);
}

// The dialog's Qt application must not leave the caller's locale changed:
// any category of it, after the dialog ended.
TEST(ConfigDsn, TheCallersLocaleIsTheSameAfterTheDialog) {
  const std::string dir = setup_test::prepareInstaller();
  const std::string runtime = dir + "/xdg-runtime";
  std::filesystem::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  const std::string name = uniqueName("locale");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});

  CallerRun run = runCaller("-u LC_ALL QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" +
                                      runtime + " LANG=C.UTF-8",
                                  "1 " + std::to_string(ODBC_CONFIG_DSN) + " " + name + " cancel");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.lines.at("result"), "1") << run.lines["error"];
  EXPECT_NE(run.lines.at("locale_before"), "C.UTF-8") << "the caller's locale should be mixed";
  EXPECT_EQ(run.lines.at("locale_after"), run.lines.at("locale_before"));
  EXPECT_EQ(run.lines.at("number"), "1.5");
}

}  // namespace
