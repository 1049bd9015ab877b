// The end of an environment wrapper: the last one to go stops the alert
// delivery thread, after every queued alert was delivered.
#include "odbc/alerts/alert_queue.h"
#include "odbc/locks.h"
#include "odbc/virtual_env.h"

VirtualEnv::~VirtualEnv() {
  // Held to the end: no thread is started or stopped while the count moves,
  // and the queue's lock is only taken inside it (by the stop).
  ScopedLock lock(environmentMutex);
  --environmentCount;
  if (environmentCount == 0) stopDeliveryThread();
}
