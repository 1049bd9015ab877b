// Helpers shared by the rules library tests.
#ifndef KESTRUNE_TESTS_RULES_TEST_UTIL_H_
#define KESTRUNE_TESTS_RULES_TEST_UTIL_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "rules/rules.h"

// A fresh temporary directory, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kestrune-rules-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Bytes of a rule file, written out by hand.
inline std::string bytesOf(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

inline std::string u32le(uint32_t v) {
  return bytesOf({static_cast<int>(v & 0xff), static_cast<int>((v >> 8) & 0xff),
                  static_cast<int>((v >> 16) & 0xff), static_cast<int>(v >> 24)});
}

// The 35-byte header of every rule file.
inline const std::string kHeader =
    u32le(22) + "serialization::archive" + bytesOf({3, 4, 4, 4, 8}) + u32le(1);

struct ListDeleter {
  void operator()(RuleList* list) const { freeRuleList(list); }
};
using ListPtr = std::unique_ptr<RuleList, ListDeleter>;

// A list on the stack that deletes its rules at the end.
struct ListGuard {
  ~ListGuard() {
    for (SQLRule* r : list) delete r;
  }
  RuleList list;
};

inline ListPtr load(const std::string& path) { return ListPtr(loadRuleFile(path.c_str())); }

// The templates of the rules in the file at `path`, in file order.
inline std::vector<std::string> templatesIn(const std::string& path) {
  std::vector<std::string> out;
  ListPtr list = load(path);
  if (list) {
    for (SQLRule* r : *list) out.push_back(r->templateText);
  }
  return out;
}

// Saves rules made from `statements` as the file at `path`.
inline bool saveStatements(const std::string& path, std::initializer_list<const char*> statements) {
  RuleList list;
  for (const char* s : statements) list.push_back(new SQLRule(s));
  const bool saved = saveRuleFile(path.c_str(), list);
  for (SQLRule* r : list) delete r;
  return saved;
}

#endif  // KESTRUNE_TESTS_RULES_TEST_UTIL_H_
