#include "odbc/quorvane/rulefilestamps.h"

#include <new>

FileStamp FileStamp::Of(const std::string& path, RuleList** list, bool* whole) {
  FileStamp seen;
  if (list != nullptr) *list = nullptr;
  const RuleFileLook look = lookAtRuleFile(path.c_str(), seen.stamp);
  seen.exists = look == RuleFileLook::kRuleFile || look == RuleFileLook::kOtherFile;
  if (look != RuleFileLook::kRuleFile) return seen;
  // Read after the stamp was taken: a change in between shows later.
  RuleList* read = loadRuleFile(path.c_str(), nullptr, whole);
  if (read != nullptr) {
    try {
      seen.content = ruleFileContentOf(*read);
    } catch (const std::bad_alloc&) {
      seen.content = RuleFileContent();  // unknown: compares as changed
    }
  }
  if (list != nullptr) {
    *list = read;
  } else {
    freeRuleList(read);
  }
  return seen;
}

FileStamp FileStamp::Written(const std::string& path, const RuleFileContent& written) {
  FileStamp seen;
  const RuleFileLook look = lookAtRuleFile(path.c_str(), seen.stamp);
  seen.exists = look == RuleFileLook::kRuleFile || look == RuleFileLook::kOtherFile;
  // If another writer came between the write and this look, the stamp is
  // its file's, taken just after a change: too close to prove anything, so
  // the next comparison asks the content, which is the viewer's.
  seen.content = written;
  return seen;
}

void RuleFileStamps::Clear() { m_seen.clear(); }

void RuleFileStamps::Remember(const std::string& name, const FileStamp& stamp) { m_seen[name] = stamp; }

RuleFileContent RuleFileStamps::ContentSeen(const std::string& name) const {
  const auto seen = m_seen.find(name);
  return seen != m_seen.end() && seen->second.exists ? seen->second.content : RuleFileContent();
}

RuleFileStamps::State RuleFileStamps::Compare(const std::string& name, const std::string& path,
                                              RuleFileContent* now) {
  RuleFileStamp stampNow;
  const RuleFileLook look = lookAtRuleFile(path.c_str(), stampNow);
  const auto seen = m_seen.find(name);
  const FileStamp before = seen != m_seen.end() ? seen->second : FileStamp();
  if (now != nullptr) *now = before.exists ? before.content : RuleFileContent();
  // Gone, or no telling: a save takes nothing from anyone there.
  if (look == RuleFileLook::kNone || look == RuleFileLook::kUnknown) return State::kAsSeen;
  if (look == RuleFileLook::kRuleFile && before.exists && !ruleFileMayHaveChanged(before.stamp, stampNow)) {
    return State::kAsSeen;
  }
  const FileStamp current = FileStamp::Of(path);
  if (now != nullptr) *now = current.content;
  if (!current.exists) return State::kAsSeen;
  if (!before.exists) return State::kAppeared;
  // The stamp could not tell: the same rules mean nothing to lose, and the
  // newer stamp saves the next comparison the read.
  if (current.content.read && current.content == before.content) {
    m_seen[name] = current;
    return State::kAsSeen;
  }
  return State::kChanged;
}
