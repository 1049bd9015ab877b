#include "odbc/platform/locks.h"

#include <pthread.h>

std::atomic<int> environmentCount{0};
Mutex environmentMutex;

namespace {

std::atomic<unsigned> generation{0};

// In the child, only the forking thread exists and nothing else runs yet.
void enterChildGeneration() {
  generation.fetch_add(1);
  environmentCount.store(0);
}

// Registered when the library loads, before any environment can exist; the
// registration goes with the library when it is unloaded.
const bool forkHandlerRegistered =
    ::pthread_atfork(nullptr, nullptr, enterChildGeneration) == 0;

}  // namespace

unsigned forkGeneration() {
  (void)forkHandlerRegistered;
  return generation.load();
}
