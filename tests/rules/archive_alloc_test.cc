// The reader on hostile counts and lengths: the largest single allocation
// stays small; and freeRuleList gives back every block of a list. This
// program replaces the global operator new and delete to see both (run the
// other tests, not this one, under valgrind).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "rules/rule_archive.h"
#include "rules/rules.h"
#include "test_util.h"

// Every allocation of this program goes through here, so that a test can
// see the largest single allocation made while it reads a hostile file, and
// how many blocks are live.
namespace {
std::atomic<bool> g_trackAllocations{false};
std::atomic<size_t> g_largestAllocation{0};
std::atomic<long> g_liveBlocks{0};

void release(void* p) noexcept {
  if (p != nullptr) g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(size_t size) {
  if (g_trackAllocations.load(std::memory_order_relaxed)) {
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

size_t largestAllocationWhileReading(const std::string& bytes, size_t* rules) {
  ListGuard g;
  g_largestAllocation = 0;
  g_trackAllocations = true;
  readRuleArchive(bytes.data(), bytes.size(), g.list);
  g_trackAllocations = false;
  *rules = g.list.size();
  return g_largestAllocation.load();
}

// The same through the rule store: `bytes` as a file, followed by `padding`
// bytes (a hole) that no rule needs.
size_t largestAllocationWhileLoading(const std::string& bytes, off_t padding, size_t* rules) {
  TempDir dir;
  const std::string path = dir.file("f");
  writeFile(path, bytes);
  if (truncate(path.c_str(), static_cast<off_t>(bytes.size()) + padding) != 0) return SIZE_MAX;
  g_largestAllocation = 0;
  g_trackAllocations = true;
  RuleList* list = loadRuleFile(path.c_str());
  g_trackAllocations = false;
  *rules = list ? list->size() : 0;
  freeRuleList(list);
  return g_largestAllocation.load();
}

TEST(ArchiveAllocation, HugeCountsAndLengthsDoNotAllocate) {
  SQLRule rule("x = 5");
  RuleList one{&rule};
  const std::string good = encodeRuleArchive(one);
  struct Case {
    const char* name;
    std::string bytes;
    size_t rules;
  };
  const Case cases[] = {
      {"rule count 0xffffffff, no rule", kHeader + bytesOf({0, 0}) + u32le(0xffffffff), 0},
      {"rule count 0xffffffff, one rule", std::string(good).replace(37, 4, u32le(0xffffffff)), 1},
      {"template length 0xfffffff0",
       kHeader + bytesOf({0, 0}) + u32le(1) + bytesOf({1, 0, 1, 0}) + u32le(0) + u32le(0) + u32le(0) +
           u32le(0xfffffff0) + "abc",
       0},
      {"entry count 0xffffffff", std::string(good).replace(68, 4, u32le(0xffffffff)), 0},
      {"text length 0x7fffffff", std::string(good).replace(91, 4, u32le(0x7fffffff)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t rules = 99;
    EXPECT_LT(largestAllocationWhileReading(c.bytes, &rules), 1024u);
    EXPECT_EQ(rules, c.rules);
    rules = 99;
    EXPECT_LT(largestAllocationWhileLoading(c.bytes, 0, &rules), 1024u);
    EXPECT_EQ(rules, c.rules);
  }
}

// A stream that cannot say how much it holds cannot vouch for a count: an
// entry count of 0xffffffff still allocates only a bounded block up front.
TEST(ArchiveAllocation, StreamOfUnknownSizeBoundsWhatACountReserves) {
  SQLRule rule("x = 5");
  RuleList one{&rule};
  std::istringstream in(std::string(encodeRuleArchive(one)).replace(68, 4, u32le(0xffffffff)));
  ListGuard g;
  g_largestAllocation = 0;
  g_trackAllocations = true;
  EXPECT_FALSE(readRuleArchive(in, g.list));
  g_trackAllocations = false;
  EXPECT_LT(g_largestAllocation.load(), size_t{1} << 20);
  EXPECT_TRUE(g.list.empty());
}

TEST(ArchiveAllocation, LoadingALargeFileAllocatesForItsRulesOnly) {
  SQLRule rule("x = 5");
  RuleList one{&rule};
  for (const std::string& head : {encodeRuleArchive(one), std::string("no rule archive")}) {
    size_t rules = 99;
    EXPECT_LT(largestAllocationWhileLoading(head, 64 << 20, &rules), 1024u);
    EXPECT_EQ(rules, head.size() > 20 ? 1u : 0u);
  }
}

// freeRuleList deletes the list and every rule in it, variables included;
// null is allowed.
TEST(FreeRuleList, GivesBackEveryBlock) {
  const long before = g_liveBlocks.load();
  freeRuleList(nullptr);
  EXPECT_EQ(g_liveBlocks.load(), before);
  RuleList* list = new RuleList();
  list->push_back(new SQLRule("x = 1 AND name = 'a long enough literal to be allocated'"));
  list->push_back(new SQLRule("y = 'a'"));
  EXPECT_GT(g_liveBlocks.load(), before + 2);
  freeRuleList(list);
  EXPECT_EQ(g_liveBlocks.load(), before);
}

}  // namespace
