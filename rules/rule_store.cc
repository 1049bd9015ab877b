// Rule file store: one file per rule id in a rules directory,
// locked on its first byte while it is read or written.
#include "rules/rule_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "rules/fdstream.h"
#include "rules/file_lock.h"
#include "rules/rule_archive.h"

namespace {

void closeDescriptor(int fd) {
  while (::close(fd) == -1 && errno == EINTR) {
  }
}

// Frees the list and its rules, except `keep` (the caller's rule).
void freeListExcept(RuleList* list, const SQLRule* keep) {
  if (list == nullptr) return;
  list->erase(std::remove(list->begin(), list->end(), keep), list->end());
  freeRuleList(list);
}

}  // namespace

std::string ruleFilePath(const char* rulesDir, const std::string& id) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s/%s", rulesDir ? rulesDir : "", id.c_str());
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

RuleList* loadRuleFile(const char* path) {
  if (path == nullptr) return nullptr;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  if (!lockFirstByteWithRetries(fd)) return nullptr;  // fd already closed

  RuleList* list = nullptr;
  {
    fdistream in(fd, false);
    if (in) {
      list = new (std::nothrow) RuleList();
      if (list != nullptr) {
        // Damage is not an error: the list keeps the rules read whole.
        readRuleArchive(in, *list);
      }
    }
    unlockFirstByte(fd);
    in.close();
  }
  return list;
}

bool saveRuleFile(const char* path, const RuleList& list) {
  if (path == nullptr) return false;
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);  // less the umask
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (!lockFirstByteWithRetries(fd)) return false;  // fd already closed

  bool result = false;
  int truncated;
  do {
    truncated = ::ftruncate(fd, 0);
  } while (truncated == -1 && errno == EINTR);
  if (truncated != 0) {
    unlockFirstByte(fd);
    closeDescriptor(fd);
    return false;
  }
  {
    fdostream out(fd, false);
    if (out) {
      result = writeRuleArchive(out, list);
      out.flush();
      result = result && static_cast<bool>(out);
    }
    unlockFirstByte(fd);
    out.close();
  }
  return result;
}

bool storeRule(const char* rulesDir, SQLRule* rule) {
  if (rule == nullptr) return false;
  const std::string path = ruleFilePath(rulesDir, rule->id);
  RuleList* list = loadRuleFile(path.c_str());
  try {
    if (list == nullptr || list->empty()) {
      freeRuleList(list);
      list = new (std::nothrow) RuleList();
      if (list == nullptr) return false;
      list->push_back(rule);
    } else {
      auto same = std::find_if(list->begin(), list->end(),
                               [rule](const SQLRule* r) { return r->templateText == rule->templateText; });
      if (same != list->end()) {
        delete *same;
        *same = rule;
      } else {
        list->push_back(rule);
      }
    }
  } catch (const std::exception&) {  // allocation failure
    freeListExcept(list, rule);
    return false;
  }
  const bool result = saveRuleFile(path.c_str(), *list);
  freeListExcept(list, rule);
  return result;
}

bool removeRule(const char* rulesDir, SQLRule* rule) {
  if (rule == nullptr) return false;
  const std::string path = ruleFilePath(rulesDir, rule->id);
  RuleList* list = loadRuleFile(path.c_str());
  if (list == nullptr) return false;
  bool result;
  if (list->empty() || (list->size() == 1 && (*list)[0]->templateText == rule->templateText)) {
    result = ::unlink(path.c_str()) == 0;
  } else {
    auto same = std::find_if(list->begin(), list->end(),
                             [rule](const SQLRule* r) { return r->templateText == rule->templateText; });
    if (same != list->end()) {
      delete *same;
      list->erase(same);
    }
    result = saveRuleFile(path.c_str(), *list);
  }
  freeRuleList(list);
  return result;
}
