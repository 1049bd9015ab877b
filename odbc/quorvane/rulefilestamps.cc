#include "odbc/quorvane/rulefilestamps.h"

FileStamp FileStamp::Of(const std::string& path) {
  FileStamp stamp;
  struct stat info;
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  stamp.changed = info.st_ctim;
  return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
  if (exists != other.exists) return false;
  if (!exists) return true;
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

void RuleFileStamps::Clear() { m_seen.clear(); }

void RuleFileStamps::Remember(const std::string& name, const FileStamp& stamp) { m_seen[name] = stamp; }

RuleFileStamps::State RuleFileStamps::Compare(const std::string& name, const std::string& path) const {
  const FileStamp now = FileStamp::Of(path);
  const auto seen = m_seen.find(name);
  const FileStamp before = seen != m_seen.end() ? seen->second : FileStamp();
  if (now == before) return State::kAsSeen;
  if (!now.exists) return State::kAsSeen;  // gone: a save takes nothing from anyone
  return before.exists ? State::kChanged : State::kAppeared;
}
