// The environment wrapper.
//
// unixODBC holds a lock of its own while it calls a driver's environment
// functions (allocation, SQLSetEnvAttr, SQLGetEnvAttr, release), and any call
// back into the Driver Manager from inside them hangs. So a VirtualEnv holds a
// real environment only while connections exist on it: the first connection
// allocated on it allocates the real environment, the last one freed frees
// it. Attributes set on the wrapper are kept here, applied to each new real
// environment (the ODBC version first, as the application set it, so that the
// real driver and the real Driver Manager answer as on a direct connection),
// and SQLGetEnvAttr is answered from them. None of the environment entry
// points calls the Driver Manager.
#ifndef KESTRUNE_ODBC_CORE_VIRTUAL_ENV_H_
#define KESTRUNE_ODBC_CORE_VIRTUAL_ENV_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "odbc/core/virtual_handle.h"

class VirtualEnv : public VirtualHandle {
 public:
  // Counts the environment in environmentCount.
  VirtualEnv();
  // Uncounts it and, when it was the last one of this process, stops the
  // alert delivery thread. An environment that a child of fork() inherited
  // was never counted there: its release in the child uncounts nothing, and
  // stops the child's thread when the child has none of its own left.
  ~VirtualEnv() override;

  // An environment never reports.
  bool isReportedCallError(SQLRETURN) const override { return false; }
  bool isReportedExecError(SQLRETURN) const override { return false; }

  // Keeps an attribute for the real environments and for getAttribute. An
  // attribute that ODBC does not define for environments is refused with
  // "HY092", its value unread; an SQL_ATTR_ODBC_VERSION other than 2, 3 and
  // 3.80 with "HY024".
  SQLRETURN setAttribute(SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER stringLength);
  // Answers from the kept attributes and the defaults of a new environment.
  SQLRETURN getAttribute(SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER bufferLength, SQLINTEGER* stringLength);

  // Called by the allocation of a connection on this environment, before the
  // real connection is allocated: makes sure a real environment exists
  // (allocating it and applying the kept attributes for the first connection)
  // and counts the connection. On failure nothing is counted and the result
  // is the Driver Manager's (its diagnostics are on no handle of ours, so an
  // own diagnostic is set on this wrapper).
  SQLRETURN attachConnection();
  // Called after a connection on this environment was freed: uncounts it and
  // frees the real environment with the last one.
  void detachConnection();
  // True while connections exist on this environment: it cannot be freed then.
  // Takes no lock: the Driver Manager asks it while holding its own lock,
  // which attachConnection takes inside connectionsLock_ (see there).
  bool hasConnections() const { return connections_.load() > 0; }

 private:
  struct Attribute {
    SQLINTEGER attribute;
    SQLINTEGER stringLength;  // as set
    SQLPOINTER value;         // the integer value
  };

  // Guards `attributes_`; never held across a call into the Driver Manager.
  std::mutex attributesLock_;
  std::vector<Attribute> attributes_;
  // Guards changes of `connections_` and realHandle's life; held across the
  // real environment's allocation and release, and so taken before the real
  // Driver Manager's own lock. No code that runs under the Driver Manager's
  // lock (the environment calls it makes on this driver: allocation,
  // attributes, release) takes it, so the two are never taken in the other
  // order.
  std::mutex connectionsLock_;
  std::atomic<int> connections_{0};
  // The forkGeneration() of the process that made and counted it.
  const unsigned forkGeneration_;
};

#endif  // KESTRUNE_ODBC_CORE_VIRTUAL_ENV_H_
