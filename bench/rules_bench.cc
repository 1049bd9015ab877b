// Benchmarks of the rules library: the normaliser with its CRC, matching,
// the rule file store, and Learn mode's store alone and with 16 processes
// learning into one rule file (set KESTRUNE_BENCH_DIR to put the rules
// directory on the file system to measure; /tmp by default).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rules/rules.h"

namespace {

const std::string kOltp =
    "SELECT c.id, c.name, o.total FROM customers c JOIN orders o ON o.customer_id = c.id "
    "WHERE c.id = 4711 AND o.status = 'OPEN'";

// A multi-row INSERT of about 10 KB, full of literals.
std::string multiRowInsert() {
  std::string s = "INSERT INTO order_lines (order_id, line_no, sku, qty, price, note) VALUES ";
  for (int row = 0; s.size() < 10 * 1024 - 80; ++row) {
    if (row) s += ",\n";
    s += "(" + std::to_string(100000 + row) + ", " + std::to_string(row % 17) + ", 'SKU-" +
         std::to_string(row * 7919 % 100000) + "', " + std::to_string(row % 9 + 1) + ", " +
         std::to_string(row % 1000) + "." + std::to_string(row % 100) + ", 'it''s ok')";
  }
  return s;
}

void BM_NormaliseOltp(benchmark::State& state) {
  for (auto _ : state) {
    SQLRule rule(kOltp);
    benchmark::DoNotOptimize(rule.crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kOltp.size()));
  state.counters["bytes"] = static_cast<double>(kOltp.size());
}
BENCHMARK(BM_NormaliseOltp);

long minorFaults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Normalises one long statement per iteration, into a new rule or into one
// rule parsed again (as the driver's statement check does), and reports its
// bytes, literals and the minor page faults per statement: a fresh page for
// every statement costs more than the parse on some machines.
void normaliseLong(benchmark::State& state, const std::string& statement, bool reuse = false) {
  size_t literals = SQLRule(statement).variables.size();
  SQLRule kept;
  const long faultsBefore = minorFaults();
  for (auto _ : state) {
    if (reuse) {
      kept.parse(statement);
      benchmark::DoNotOptimize(kept.crc);
    } else {
      SQLRule rule(statement);
      benchmark::DoNotOptimize(rule.crc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(statement.size()));
  state.counters["bytes"] = static_cast<double>(statement.size());
  state.counters["literals"] = static_cast<double>(literals);
  const int64_t iterations = std::max<int64_t>(state.iterations(), 1);
  state.counters["faults"] = static_cast<double>(minorFaults() - faultsBefore) / static_cast<double>(iterations);
}

void BM_NormaliseInsert10K(benchmark::State& state) { normaliseLong(state, multiRowInsert()); }
BENCHMARK(BM_NormaliseInsert10K);

// A 10 KB multi-row INSERT of customer rows: fewer, longer literals.
std::string customerInsert() {
  std::string s = "INSERT INTO customers (id, first_name, last_name, email, city, balance) VALUES ";
  for (int row = 0; s.size() < 10 * 1024 - 120; ++row) {
    if (row) s += ",\n";
    s += "(" + std::to_string(500000 + row) + ", 'Firstname" + std::to_string(row) + "', 'Lastname-" +
         std::to_string(row * 31) + "', 'user" + std::to_string(row) + "@example.org', 'Springfield', " +
         std::to_string(row * 13 % 10000) + ".50)";
  }
  return s;
}

void BM_NormaliseCustomerInsert10K(benchmark::State& state) { normaliseLong(state, customerInsert()); }
BENCHMARK(BM_NormaliseCustomerInsert10K);

// A statement of about `size` bytes with a literal every `spacing` bytes
// (2 or more): numbers (integers and decimals) and, where there is room,
// quoted texts, each followed by a comma and plain bytes up to the spacing.
// From a literal every 2 bytes ("1,2,3") to one every 40 (names between).
std::string literalStatement(size_t size, size_t spacing) {
  const std::string filler = "order_line_item_quantity_and_price_of_row_";
  std::string s = "INSERT INTO t VALUES ";
  for (size_t k = 0; s.size() + spacing <= size; ++k) {
    const size_t room = spacing - 1;  // for the literal and what follows it
    std::string literal;
    if (k % 2 == 1 && room >= 3) {
      literal = "'" + std::string(std::min<size_t>(room - 2, 8), static_cast<char>('a' + k % 26)) + "'";
    } else {
      const size_t digits = std::min<size_t>(std::max<size_t>(room / 2, 1), 6);
      literal = std::to_string(k % 1000000 + 1000000).substr(7 - digits);
      if (k % 3 == 2 && digits >= 3) literal[digits / 2] = '.';
    }
    s += literal;
    s += ',';
    // Plain bytes up to the spacing, a blank last so the next number does
    // not continue a name.
    const size_t pad = spacing - literal.size() - 1;
    if (pad > 0) s += filler.substr(0, pad - 1) + " ";
  }
  s += "0";
  return s;
}

// Time per byte at statement sizes (KB) x literal spacings (bytes), into a
// new rule each time and into one rule parsed again. Time per literal should
// not depend on the size: no shape may fall off a cliff.
void BM_NormaliseDensity(benchmark::State& state) {
  normaliseLong(state, literalStatement(static_cast<size_t>(state.range(0)) * 1024,
                                         static_cast<size_t>(state.range(1))));
}
BENCHMARK(BM_NormaliseDensity)->ArgNames({"KB", "spacing"})->ArgsProduct({{1, 4, 16, 64}, {2, 4, 8, 16, 40}});

void BM_ReparseDensity(benchmark::State& state) {
  normaliseLong(state,
                literalStatement(static_cast<size_t>(state.range(0)) * 1024,
                                 static_cast<size_t>(state.range(1))),
                true);
}
BENCHMARK(BM_ReparseDensity)->ArgNames({"KB", "spacing"})->ArgsProduct({{1, 4, 16, 64}, {2, 4, 8, 16, 40}});

// One text literal of 4 MB: the template is short, the literal is copied
// once.
void BM_NormaliseLongLiteral(benchmark::State& state) {
  normaliseLong(state, "SELECT length('" + std::string(4 << 20, 'x') + "')");
}
BENCHMARK(BM_NormaliseLongLiteral);

void BM_MatchTenVariables(benchmark::State& state) {
  const char* statement =
      "UPDATE t SET a = 1, b = 2.5, c = 'x', d = 4, e = 'yy', f = 6, g = 7.25, h = 'z', i = 9 WHERE id = 10";
  SQLRule stored(statement);
  // Widen the stored rule to ranges, as learning or the viewer would.
  for (auto& entry : stored.variables) {
    SQLVariable& v = entry.second;
    if (v.type == SQLVariable::Text) {
      v.fixed = true;
    } else {
      v.min -= 100;
      v.max += 100;
    }
  }
  SQLRule seen(statement);
  if (stored.variables.size() != 10) state.SkipWithError("expected 10 variables");
  for (auto _ : state) {
    benchmark::DoNotOptimize(stored.match(seen, false));
  }
}
BENCHMARK(BM_MatchTenVariables);

class TempRulesDir {
 public:
  TempRulesDir() {
    const char* base = getenv("KESTRUNE_BENCH_DIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/kestrune-bench-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    path_ = made ? made : "/tmp";
  }
  ~TempRulesDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

void BM_StoreRule(benchmark::State& state) {
  TempRulesDir dir;
  SQLRule rule(kOltp);
  for (auto _ : state) {
    if (!storeRule(dir.c_str(), &rule)) state.SkipWithError("storeRule failed");
  }
}
BENCHMARK(BM_StoreRule);

void BM_LoadRuleFile(benchmark::State& state) {
  TempRulesDir dir;
  SQLRule rule(kOltp);
  if (!storeRule(dir.c_str(), &rule)) state.SkipWithError("storeRule failed");
  const std::string path = ruleFilePath(dir.c_str(), rule.id);
  for (auto _ : state) {
    RuleList* list = loadRuleFile(path.c_str());
    if (list == nullptr || list->size() != 1) state.SkipWithError("loadRuleFile failed");
    freeRuleList(list);
  }
}
BENCHMARK(BM_LoadRuleFile);

// Learn mode's store of a statement whose template is not cached: what the
// driver does for each new shape, and again while the file stays locked.
bool learnStore(const char* dir, SQLRule& parsed) { return widenStoredRule(dir, parsed); }

std::string learnt(int value) { return "SELECT v FROM t WHERE v = " + std::to_string(value); }

// Arg: other files in the directory (a save may look through it for
// temporary files that killed saves left). Each iteration stores a new value
// of one template, a save of its rule file.
void BM_LearnStore(benchmark::State& state) {
  TempRulesDir dir;
  for (int k = 0; k < state.range(0); ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "/%08x", 0x10000000u + static_cast<unsigned>(k));
    const int fd = open((std::string(dir.c_str()) + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot create the files beside");
      return;
    }
    close(fd);
  }
  int value = 0;
  for (auto _ : state) {
    SQLRule parsed(learnt(++value));
    if (!learnStore(dir.c_str(), parsed)) state.SkipWithError("store failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LearnStore)->Arg(0)->Arg(4000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// A store that meets another writer's save of Arg milliseconds: a thread
// holds the rule file's lock that long (as a save of another process does),
// and the store starts as soon as it is held. Manual time: from the start of
// the store to its answer.
void BM_LearnStoreMeetingSave(benchmark::State& state) {
  TempRulesDir dir;
  SQLRule first(learnt(0));
  if (!learnStore(dir.c_str(), first)) state.SkipWithError("store failed");
  const std::string path = ruleFilePath(dir.c_str(), first.id);
  const auto hold = std::chrono::milliseconds(state.range(0));
  int value = 0;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
      state.SkipWithError("cannot lock the rule file");
      break;
    }
    std::thread saver([fd, hold] {
      std::this_thread::sleep_for(hold);
      flock(fd, LOCK_UN);
    });
    SQLRule parsed(learnt(++value));
    const auto start = std::chrono::steady_clock::now();
    const bool stored = learnStore(dir.c_str(), parsed);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    saver.join();
    close(fd);
    if (!stored) state.SkipWithError("store failed");
  }
}
BENCHMARK(BM_LearnStoreMeetingSave)->Arg(5)->Arg(50)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// 16 processes released at once, each storing 40 values of one template
// into one rule file. Manual time: the wall time of the whole round.
// Counters: stores that reported failure (the file stayed locked through
// the attempts), and acknowledged values that the rule file does not admit
// afterwards (lost).
void BM_LearnStore16Processes(benchmark::State& state) {
  constexpr int kProcesses = 16;
  constexpr int kStores = 40;
  double failed = 0;
  double lost = 0;
  for (auto _ : state) {
    TempRulesDir dir;
    int gate[2], acks[2];
    if (pipe(gate) != 0 || pipe(acks) != 0) state.SkipWithError("pipe");
    std::vector<pid_t> children;
    for (int child = 0; child < kProcesses; ++child) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(gate[1]);
        char go;
        if (read(gate[0], &go, 1) != 0) _exit(2);
        for (int k = 0; k < kStores; ++k) {
          const int value = child * 1000 + k;
          SQLRule parsed(learnt(value));
          const int ack = learnStore(dir.c_str(), parsed) ? value : -1;
          if (write(acks[1], &ack, sizeof ack) != sizeof ack) _exit(1);
        }
        _exit(0);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(acks[1]);
    const auto start = std::chrono::steady_clock::now();
    close(gate[1]);  // go
    std::vector<int> acknowledged;
    int ack;
    while (read(acks[0], &ack, sizeof ack) == sizeof ack) {
      if (ack < 0) {
        ++failed;
      } else {
        acknowledged.push_back(ack);
      }
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    close(acks[0]);
    SQLRule any(learnt(0));
    RuleList* list = loadRuleFile(ruleFilePath(dir.c_str(), any.id).c_str());
    for (int value : acknowledged) {
      SQLRule seen(learnt(value));
      bool admitted = false;
      if (list != nullptr) {
        for (SQLRule* rule : *list) admitted = admitted || rule->match(seen, false);
      }
      if (!admitted) ++lost;
    }
    freeRuleList(list);
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kStores);
  state.counters["failed"] = benchmark::Counter(failed, benchmark::Counter::kAvgIterations);
  state.counters["lost"] = benchmark::Counter(lost, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LearnStore16Processes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
