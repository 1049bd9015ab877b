#include "rules/rule_file_version.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "rules/checksum.h"
#include "rules/rule_archive.h"

namespace {

int64_t nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

RuleFileStamp ruleFileStampOf(const struct stat& info) {
  // The clock the file system stamps files by, read just after the look: a
  // change made after the look shows a time at most a tick (and the moment
  // between the two) before this one, far less than the granularity.
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
          nanoseconds(info.st_mtim), nanoseconds(info.st_ctim), nanoseconds(now)};
}

RuleFileLook lookAtRuleFile(const char* path, RuleFileStamp& stamp) {
  struct stat info;
  if (path == nullptr || *path == '\0') return RuleFileLook::kNone;
  if (::lstat(path, &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? RuleFileLook::kNone : RuleFileLook::kUnknown;
  }
  if (!S_ISREG(info.st_mode)) return RuleFileLook::kOtherFile;
  stamp = ruleFileStampOf(info);
  return RuleFileLook::kRuleFile;
}

bool ruleFileMayHaveChanged(const RuleFileStamp& read, const RuleFileStamp& now) {
  if (read.device != now.device || read.inode != now.inode || read.size != now.size ||
      read.modified != now.modified || read.changed != now.changed) {
    return true;
  }
  // Every change sets the change time to the clock, in steps of the file
  // system's granularity; once that is well past, a change shows in it.
  return std::max(read.modified, read.changed) > read.taken - kFileTimeGranularityNs;
}

RuleFileContent ruleFileContentOf(const RuleList& list) {
  const std::string archive = encodeRuleArchive(list);
  return {true, archive.size(), crc32Of(archive.data(), archive.size())};
}
