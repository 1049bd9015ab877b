// The rule file store against what happens to real files: processes killed
// while they store, a full file system and a file size limit, a file removed
// or replaced while a store waits for its lock, things other than regular
// files where a rule file should be, large files, and the modes of new files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lock_holder_process.h"
#include "rules/rule_archive.h"
#include "rules/rules.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Names of the files in `dir` that start with a dot: temporary files.
std::vector<std::string> hiddenFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// ------------------------------------------------------------ interruptions

constexpr uint32_t kTemplates = 6;

std::string numbered(uint32_t k, uint32_t value) {
  return "SELECT * FROM t" + std::string(1, static_cast<char>('a' + k)) + " WHERE v = " + std::to_string(value);
}

// Stores rules of kTemplates templates in turn, starting with the template
// `child` and the value child * 100000, one more for each store, and writes
// (template, value) to `ack` after each store that returned true. Never
// returns.
[[noreturn]] void storeForever(const std::string& dir, uint32_t child, int ack) {
  for (uint32_t n = 0;; ++n) {
    const uint32_t message[2] = {(child + n) % kTemplates, child * 100000 + n};
    SQLRule rule(numbered(message[0], message[1]));
    if (storeRule(dir.c_str(), &rule) && write(ack, message, sizeof message) != sizeof message) _exit(1);
  }
}

TEST(RuleStoreInterrupted, KilledStoresLoseNoAcknowledgedRule) {
  TempDir dir;
  std::mt19937 random(8);
  std::map<uint32_t, uint32_t> acknowledged;  // template -> last value acknowledged
  for (uint32_t child = 0; child < 40; ++child) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      storeForever(dir.path(), child, fds[1]);
    }
    close(fds[1]);
    // The kill comes at a random point of a later store than the first one
    // acknowledged, however long a store takes on this machine.
    uint32_t message[2];
    if (read(fds[0], message, sizeof message) == sizeof message) acknowledged[message[0]] = message[1];
    usleep(1000 + random() % 20000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    while (read(fds[0], message, sizeof message) == sizeof message) acknowledged[message[0]] = message[1];
    close(fds[0]);

    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string()[0] == '.') continue;  // a temporary file the kill cut
      ListPtr list = load(entry.path());
      ASSERT_TRUE(list && !list->empty()) << entry.path() << " after child " << child;
    }
    for (const auto& [k, value] : acknowledged) {
      const SQLRule expected(numbered(k, value));
      ListPtr list = load(ruleFilePath(dir.c_str(), expected.id));
      ASSERT_TRUE(list && list->size() == 1) << "template " << k << " after child " << child;
      // This store's value or that of a later one.
      EXPECT_GE((*list)[0]->variables.begin()->second.max, static_cast<float>(value)) << child;
    }
  }
  EXPECT_FALSE(acknowledged.empty());  // the kills did meet stores
}

constexpr char kWidened[] = "abcd";

std::string withText(char table, size_t length) {
  return std::string("SELECT * FROM t") + table + " WHERE s = '" + std::string(length, 'w') + "'";
}

// Stores a rule with a short text for each table of kWidened; returns the
// bytes of each file by path.
std::map<std::string, std::string> storeShortRules(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const char* table = kWidened; *table; ++table) {
    SQLRule rule(withText(*table, 3));
    EXPECT_TRUE(storeRule(dir.c_str(), &rule));
    const std::string path = ruleFilePath(dir.c_str(), rule.id);
    files[path] = readFile(path);
  }
  return files;
}

// Stores the same rules with a text of 5000 characters, more than a page or
// block; returns how many stores succeeded.
int storeLongRules(const std::string& dir) {
  int stored = 0;
  for (const char* table = kWidened; *table; ++table) {
    SQLRule rule(withText(*table, 5000));
    if (storeRule(dir.c_str(), &rule)) ++stored;
  }
  return stored;
}

void expectUnchanged(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) {
    EXPECT_EQ(readFile(path), bytes) << path;
    EXPECT_EQ(templatesIn(path).size(), 1u) << path;
  }
  EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
}

// A tmpfs mounted on a directory for the life of the object.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& options) : dir_(dir) {
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_;
};

TEST(RuleStoreInterrupted, FullFileSystemKeepsEveryRuleWhole) {
  TempDir dir;
  const std::string small = dir.file("small");
  ASSERT_TRUE(fs::create_directory(small));
  Tmpfs tmpfs(small, "size=256k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const auto before = storeShortRules(small);
  const std::string filler = small + "/filler";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), block.size()).flush()) {
    }
  }
  EXPECT_EQ(storeLongRules(small), 0);
  expectUnchanged(small, before);
  ASSERT_EQ(unlink(filler.c_str()), 0);
  EXPECT_EQ(storeLongRules(small), 4);
}

TEST(RuleStoreInterrupted, FileSizeLimitKeepsEveryRuleWhole) {
  TempDir dir;
  const auto before = storeShortRules(dir.path());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // SIGXFSZ keeps its default action: the store's write past the limit
    // must fail without raising it in the process.
    signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{2048, 2048};  // room for a short rule, not for a long one
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    _exit(storeLongRules(dir.path()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // no store succeeded
  expectUnchanged(dir.path(), before);
}

// ------------------------------------------------------------ waiting

TEST(RuleStoreWaiting, FileRemovedOrReplacedWhileWaitingForTheLock) {
  struct Case {
    const char* name;
    bool save;
    std::vector<std::string> then;  // what the lock holder does before it lets go
    bool found;                     // load: the file was read
    std::vector<std::string> templates;
  };
  const Case cases[] = {
      {"save, file removed", true, {"remove"}, true, {"x = 0"}},
      {"save, file replaced", true, {"replace"}, true, {"x = 0"}},  // the last save wins
      // A load does not wait: it reads the file as it was.
      {"load, file removed", false, {"remove"}, true, {}},
      {"load, file replaced", false, {"replace"}, true, {"b = 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("f");
    const std::string source = dir.file("source");
    ASSERT_TRUE(saveStatements(path, {"a = 1"}));
    ASSERT_TRUE(saveStatements(source, {"b = 1"}));
    std::vector<std::string> then = c.then;
    if (then[0] == "replace") then.push_back(source);
    // Lets go after 100 ms, well within the 750 ms that a save waits.
    LockHolder holder(path, 100, then);
    ASSERT_EQ(holder.line(), "locked");
    if (c.save) {
      ASSERT_TRUE(saveStatements(path, {"x = 1"}));
    } else {
      ListPtr list = load(path);
      EXPECT_EQ(static_cast<bool>(list), c.found);
    }
    EXPECT_EQ(holder.line(), "released");
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(templatesIn(path), c.templates);
  }
}

// ------------------------------------------------------------ entries

TEST(RuleStoreEntries, OnlyRegularFilesAreRuleFiles) {
  struct Case {
    const char* name;
    std::function<int(const std::string& path, const std::string& victim)> plant;
    bool storeReplaces;  // a store puts a rule file in its place
  };
  const Case cases[] = {
      {"symlink to a rule file", [](auto& path, auto& victim) { return symlink(victim.c_str(), path.c_str()); },
       true},
      {"dangling symlink",
       [](auto& path, auto& victim) { return symlink((victim + ".none").c_str(), path.c_str()); }, true},
      {"directory", [](auto& path, auto&) { return mkdir(path.c_str(), 0700); }, false},
      {"fifo", [](auto& path, auto&) { return mkfifo(path.c_str(), 0600); }, false},
  };
  alarm(60);  // a FIFO opened for reading would wait for a writer for ever
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    const std::string victim = elsewhere.file("victim");
    ASSERT_TRUE(saveStatements(victim, {"a = 1"}));
    const std::string before = readFile(victim);
    SQLRule rule("x = 5");
    const std::string path = ruleFilePath(dir.c_str(), rule.id);
    ASSERT_EQ(c.plant(path, victim), 0);

    EXPECT_EQ(load(path), nullptr);
    EXPECT_EQ(storeRule(dir.c_str(), &rule), c.storeReplaces);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (c.storeReplaces) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(templatesIn(path), std::vector<std::string>{"x = 0"});
    } else {
      EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    EXPECT_EQ(readFile(victim), before);
    EXPECT_FALSE(fs::exists(victim + ".none"));
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
  }
  alarm(0);
}

// ------------------------------------------------------------ large files

// Bytes this process has read so far, as the kernel counts them.
uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST(RuleStoreLarge, LoadReadsNoFurtherThanTheRules) {
  SQLRule rule("x = 5");
  RuleList one{&rule};
  struct Case {
    const char* name;
    std::string head;
    size_t rules;
  };
  const Case cases[] = {
      {"foreign header", "this is no rule archive", 0},
      {"one rule, then other bytes", encodeRuleArchive(one), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("large");
    writeFile(path, c.head);
    ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);  // 1 GiB, sparse
    const uint64_t before = bytesRead();
    ListPtr list = load(path);
    const uint64_t read = bytesRead() - before;
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), c.rules);
    EXPECT_LT(read, 16u * 1024);
  }
}

// ------------------------------------------------------------ modes

TEST(RuleStoreModes, RuleFilesGiveOthersNoAccess) {
  struct Case {
    const char* name;
    int modeBefore;  // -1: no file
    mode_t modeAfter;
  };
  const Case cases[] = {
      {"new file", -1, 0660},
      {"replaced file open to all", 0666, 0660},
      {"replaced file of its owner and group", 0640, 0640},
      {"replaced file of its owner", 0600, 0600},
  };
  const mode_t umaskBefore = umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SQLRule rule("x = 5");
    const std::string path = ruleFilePath(dir.c_str(), rule.id);
    if (c.modeBefore >= 0) {
      ASSERT_TRUE(saveStatements(path, {"a = 1"}));
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.modeBefore)), 0);
    }
    ASSERT_TRUE(storeRule(dir.c_str(), &rule));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.modeAfter);
  }
  umask(umaskBefore);
}

// A replaced file keeps its group, so the other users of a shared rules
// directory keep their access. Changing a file to a group of one's choice
// needs root (or membership of that group).
TEST(RuleStoreModes, ReplacedFileKeepsItsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
  TempDir dir;
  SQLRule rule("x = 5");
  const std::string path = ruleFilePath(dir.c_str(), rule.id);
  ASSERT_TRUE(saveStatements(path, {"a = 1"}));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const gid_t other = st.st_gid + 4711;
  ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), other), 0);
  ASSERT_TRUE(storeRule(dir.c_str(), &rule));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, other);
}

}  // namespace
