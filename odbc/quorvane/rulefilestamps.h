// What the viewer last saw of each rule file of its rules directory: the
// file's identity, size and times when it was read or written. A save
// compares them with the file as it is now, so that it never replaces,
// unasked, a rule another program (a learning driver, another viewer)
// wrote in the meantime.
#ifndef KESTRUNE_ODBC_QUORVANE_RULEFILESTAMPS_H_
#define KESTRUNE_ODBC_QUORVANE_RULEFILESTAMPS_H_

#include <sys/stat.h>

#include <map>
#include <string>

// One look at a path (never through a symlink). Every writer of rule files
// replaces them by rename, so a write changes the inode as well as the times.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  struct timespec changed = {};

  static FileStamp Of(const std::string& path);
  bool operator==(const FileStamp& other) const;
};

class RuleFileStamps {
 public:
  // Forgets every file: the next directory has not been read yet.
  void Clear();

  // Remembers `stamp` as what was seen of the file `name` of the directory.
  // A stamp taken before the file is read errs on the safe side: a change
  // while it is read shows as a change later.
  void Remember(const std::string& name, const FileStamp& stamp);

  // How the file `name` of the directory at `path` stands against what was
  // seen of it. A file never remembered counts as seen absent.
  enum class State { kAsSeen, kChanged, kAppeared };
  State Compare(const std::string& name, const std::string& path) const;

 private:
  std::map<std::string, FileStamp> m_seen;
};

#endif  // KESTRUNE_ODBC_QUORVANE_RULEFILESTAMPS_H_
