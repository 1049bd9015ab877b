// The rule cache on the statement check's paths of a template that is
// cached: Learn mode's look at the rule file before each statement is
// learnt (its value admitted already, so nothing is stored), and Block
// mode's look before a refusal. The rule file was written well before it
// was read, as in the field, where rules are learnt long before they are
// checked; Learn mode also right after the file was written (settled 0),
// when an equal stamp cannot be trusted and the file is read again.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "odbc/core/rule_cache.h"
#include "rules/rules.h"

namespace {

class CachedRule {
 public:
  explicit CachedRule(bool settled = true) {
    char pattern[] = "/tmp/kestrune-cache-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir_ = made ? made : "/tmp";
    CriticalSection* lock = nullptr;
    SQLRule learnt("select id, name from bench_t where id = 1");
    ok_ = attachRuleCache(dir_, lock, rules_) && learnUncachedRule(rules_, dir_, learnt);
    // Older than the coarsest file time when it is read.
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ok_ = ok_ && findCachedRule(rules_, dir_, learnt) != nullptr;
  }
  ~CachedRule() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_; }
  RuleMap* rules() { return rules_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  RuleMap* rules_ = nullptr;
  bool ok_ = false;
};

void BM_LearnCachedSameShape(benchmark::State& state) {
  CachedRule cached(state.range(0) != 0);
  if (!cached.ok()) state.SkipWithError("no cached rule");
  SQLRule parsed("select id, name from bench_t where id = 1");
  for (auto _ : state) {
    SQLRule* found = findCachedRule(cached.rules(), cached.dir(), parsed);
    if (found == nullptr || !refreshLearntRule(cached.rules(), cached.dir(), parsed) || found->learn(parsed, false)) {
      state.SkipWithError("the cached rule did not admit the statement");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LearnCachedSameShape)->ArgName("settled")->Arg(1)->Arg(0);

void BM_BlockLookBeforeRefusal(benchmark::State& state) {
  CachedRule cached;
  if (!cached.ok()) state.SkipWithError("no cached rule");
  SQLRule parsed("select id, name from bench_t where id = 2");
  for (auto _ : state) {
    benchmark::DoNotOptimize(rereadChangedRule(cached.rules(), cached.dir(), parsed));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockLookBeforeRefusal);

}  // namespace

BENCHMARK_MAIN();
