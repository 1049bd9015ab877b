#include "odbc/setup/window_system.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>
#include <QStringList>

namespace {

// How long an X server may take to answer a connection.
constexpr std::chrono::seconds kDisplayTimeout{5};

std::string environment(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    std::string part = text.substr(start, end - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The folders Qt looks in for platform plugins.
QStringList platformPluginFolders() {
  QStringList folders;
  for (const std::string& folder : split(environment("QT_QPA_PLATFORM_PLUGIN_PATH"), ':')) {
    folders << QString::fromLocal8Bit(folder.c_str());
  }
  for (const std::string& folder : split(environment("QT_PLUGIN_PATH"), ':')) {
    folders << QString::fromLocal8Bit(folder.c_str()) + "/platforms";
  }
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
  return folders;
}

// Empty when a platform plugin with the key `name` is installed and loads;
// otherwise why not. Plugins are recognised by the keys in their metadata,
// which is read without loading them.
std::string pluginProblem(const std::string& name) {
  const QString key = QString::fromStdString(name);
  for (const QString& folder : platformPluginFolders()) {
    const QDir dir(folder);
    for (const QString& file : dir.entryList(QDir::Files)) {
      QPluginLoader loader(dir.filePath(file));
      const QJsonObject meta = loader.metaData();
      if (!meta.value("IID").toString().contains("QPlatformIntegrationFactoryInterface")) continue;
      const QJsonArray keys = meta.value("MetaData").toObject().value("Keys").toArray();
      for (const QJsonValue& pluginKey : keys) {
        if (pluginKey.toString().compare(key, Qt::CaseInsensitive) != 0) continue;
        if (loader.load()) return {};
        return "its plugin " + dir.filePath(file).toStdString() +
               " does not load: " + loader.errorString().toStdString();
      }
    }
  }
  return "its plugin is not installed";
}

// libxcb's connection calls, taken at run time: the module does not need
// libxcb to load, only to reach an X display.
struct XcbConnection;
using XcbConnect = XcbConnection* (*)(const char*, int*);
using XcbHasError = int (*)(XcbConnection*);
using XcbDisconnect = void (*)(XcbConnection*);

// What the thread that connects to the X display found; shared with it, so
// that a thread still waiting for a silent display can finish on its own.
struct XProbe {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  XcbConnection* connection = nullptr;
};

std::string xDisplayProblem(std::shared_ptr<void>* held) {
  const std::string display = environment("DISPLAY");
  if (display.empty()) return "DISPLAY is not set";
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (xcb == nullptr) return "libxcb.so.1 does not load";
  auto connect = reinterpret_cast<XcbConnect>(dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<XcbHasError>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<XcbDisconnect>(dlsym(xcb, "xcb_disconnect"));
  dlclose(xcb);  // stays mapped (RTLD_NODELETE)
  if (connect == nullptr || hasError == nullptr || disconnect == nullptr) {
    return "libxcb.so.1 lacks its connection calls";
  }
  // A connection blocks until the server answers, which a stale display never
  // does: the connection is made on a thread of its own, which is left to
  // itself when the time is up.
  auto probe = std::make_shared<XProbe>();
  try {
    std::thread([probe, connect, disconnect] {
      XcbConnection* connection = connect(nullptr, nullptr);
      std::lock_guard<std::mutex> lock(probe->mutex);
      if (probe->abandoned) {
        disconnect(connection);
        return;
      }
      probe->finished = true;
      probe->connection = connection;
      probe->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return "no thread could be started to try the X display \"" + display + "\"";
  }
  std::unique_lock<std::mutex> lock(probe->mutex);
  if (!probe->done.wait_for(lock, kDisplayTimeout, [&probe] { return probe->finished; })) {
    probe->abandoned = true;
    return "the X display \"" + display + "\" (DISPLAY) does not answer";
  }
  // xcb_connect always gives a connection object; a failed one only says so.
  const bool connected = hasError(probe->connection) == 0;
  held->reset(probe->connection, [disconnect](void* connection) {
    disconnect(static_cast<XcbConnection*>(connection));
  });
  if (!connected) {
    held->reset();
    return "the X display \"" + display +
           "\" (DISPLAY) cannot be reached or refused the connection";
  }
  return {};
}

std::string waylandDisplayProblem() {
  if (!environment("WAYLAND_SOCKET").empty()) return {};
  std::string path = environment("WAYLAND_DISPLAY");
  if (path.empty()) path = "wayland-0";
  if (path[0] != '/') {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return "XDG_RUNTIME_DIR is not set";
    path = runtime + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return "the Wayland socket path is too long";
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool reached =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  if (!reached) return "the Wayland display " + path + " cannot be reached";
  return {};
}

// Empty when `platform` ("name" or "name:arguments") can be used.
std::string platformProblem(const std::string& platform, std::shared_ptr<void>* held) {
  const std::string name = platform.substr(0, platform.find(':'));
  std::string problem = pluginProblem(name);
  if (!problem.empty()) return problem;
  if (name == "xcb") return xDisplayProblem(held);
  if (name.rfind("wayland", 0) == 0) return waylandDisplayProblem();
  return {};
}

}  // namespace

std::string usablePlatform(std::string* problem, std::shared_ptr<void>* held) {
  std::vector<std::string> candidates = split(environment("QT_QPA_PLATFORM"), ';');
  const bool named = !candidates.empty();
  if (!named) {
    if (environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty()) {
      candidates.push_back("wayland");
    }
    candidates.push_back("xcb");
  }
  problem->clear();
  for (const std::string& candidate : candidates) {
    const std::string reason = platformProblem(candidate, held);
    if (reason.empty()) return candidate;
    if (!problem->empty()) *problem += "; ";
    *problem += "Qt platform \"" + candidate + "\"" + (named ? " (QT_QPA_PLATFORM): " : ": ") +
                reason;
  }
  return {};
}
