// What tells one version of a rule file from another. A stamp (identity,
// size, times) is one lstat and tells most changes apart; but two saves in
// one tick of the file system's clock that keep the size (a widened bound
// does) and get the inode the file had before (file systems hand a freed
// inode out again at once) leave every field of it as it was. A stamp taken
// that close to the file's last change therefore proves nothing, and the
// file's content has to be asked instead.
#ifndef KESTRUNE_RULES_RULE_FILE_VERSION_H_
#define KESTRUNE_RULES_RULE_FILE_VERSION_H_

#include <sys/stat.h>

#include <cstdint>

#include "rules/sql_rule.h"

// The coarsest file times in use: FAT keeps two seconds, ext3 and many
// network file systems one, and ext4 stamps a file at the kernel's clock
// tick. A file time this close to (or later than) the moment a stamp was
// taken may belong to a change that the stamp cannot show.
constexpr int64_t kFileTimeGranularityNs = 2'000'000'000;

// A rule file as one look saw it.
struct RuleFileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t modified = 0;  // nanoseconds since the epoch
  int64_t changed = 0;   // nanoseconds since the epoch
  int64_t taken = 0;     // the system clock when the look was taken, nanoseconds since the epoch
};

// The stamp of the file that `info` describes, taken now.
RuleFileStamp ruleFileStampOf(const struct stat& info);

// What one lstat of a rule file's path finds.
enum class RuleFileLook {
  kRuleFile,   // a regular file: `stamp` is filled
  kOtherFile,  // a symlink, a folder or another kind of file, which is no rule file
  kNone,       // nothing (also a path through something that is no folder)
  kUnknown,    // the look failed (no access to the folder, no memory): the file may well be there
};
RuleFileLook lookAtRuleFile(const char* path, RuleFileStamp& stamp);

// Whether the rule file whose stamp is `now` may hold something other than
// what was read when `read` was taken: true when the two differ in the
// file's identity, size or times, and also when they are equal but `read`
// was taken within kFileTimeGranularityNs of the file's last change (or
// before it, by a clock that the file's disagrees with). False only when an
// equal stamp proves the file is the one read.
bool ruleFileMayHaveChanged(const RuleFileStamp& read, const RuleFileStamp& now);

// What the rules library reads in a rule file: whether a rule file was
// there to read, and the rules read from it (the length and the CRC-32 of
// their archive). Files whose rules read the same compare equal, whatever
// bytes they hold beyond the rules; a change of any rule shows.
struct RuleFileContent {
  bool read = false;  // false: no rule file there, or it could not be read
  uint64_t length = 0;
  uint32_t checksum = 0;
  bool operator==(const RuleFileContent&) const = default;
};

// The content of a rule file from which `list` was read. Throws
// std::bad_alloc.
RuleFileContent ruleFileContentOf(const RuleList& list);

#endif  // KESTRUNE_RULES_RULE_FILE_VERSION_H_
