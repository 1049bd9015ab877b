#include "odbc/platform/locks.h"

std::atomic<int> environmentCount{0};
Mutex environmentMutex;
