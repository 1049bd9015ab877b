// What the viewer last saw of each rule file of its rules directory: the
// file's stamp when it was read or written, and the rules it held then. A
// save compares them with the file as it is now, so that it never replaces,
// unasked, a rule another program (a learning driver, another viewer)
// wrote in the meantime.
#ifndef KESTRUNE_ODBC_QUORVANE_RULEFILESTAMPS_H_
#define KESTRUNE_ODBC_QUORVANE_RULEFILESTAMPS_H_

#include <map>
#include <string>

#include "rules/rules.h"

// One look at a rule file: whether anything stands at its path (never
// followed through a symlink), its stamp when that is a regular file, and
// what the rules library read there.
struct FileStamp {
  bool exists = false;
  RuleFileStamp stamp;
  RuleFileContent content;

  // Looks at `path` and reads it. With `list`, the list read (null when
  // none could be) is handed over to the caller instead of being freed;
  // with `whole`, whether it was read to its end.
  static FileStamp Of(const std::string& path, RuleList** list = nullptr, bool* whole = nullptr);
  // Looks at `path` just after the viewer wrote `written` into it.
  static FileStamp Written(const std::string& path, const RuleFileContent& written);
};

class RuleFileStamps {
 public:
  // Forgets every file: the next directory has not been read yet.
  void Clear();

  // Remembers `stamp` as what was seen of the file `name` of the directory.
  // A stamp taken before the file is read errs on the safe side: a change
  // while it is read shows as a change later.
  void Remember(const std::string& name, const FileStamp& stamp);

  // What was seen of the rules of the file `name`: nothing read when it was
  // never seen.
  RuleFileContent ContentSeen(const std::string& name) const;

  // How the file `name` of the directory at `path` stands against what was
  // seen of it. A file never remembered counts as seen absent. When its
  // stamp cannot tell (see ruleFileMayHaveChanged), the rules it holds are
  // compared with those seen; with `now`, what it holds is put there.
  enum class State { kAsSeen, kChanged, kAppeared };
  State Compare(const std::string& name, const std::string& path, RuleFileContent* now = nullptr);

 private:
  std::map<std::string, FileStamp> m_seen;
};

#endif  // KESTRUNE_ODBC_QUORVANE_RULEFILESTAMPS_H_
