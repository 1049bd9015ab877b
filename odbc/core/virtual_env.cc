#include "odbc/core/virtual_env.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "odbc/alerts/alert_queue.h"
#include "odbc/core/driver_manager.h"
#include "odbc/platform/locks.h"

VirtualEnv::VirtualEnv() : VirtualHandle(SQL_HANDLE_ENV), forkGeneration_(forkGeneration()) {
  ScopedLock lock(environmentMutex);
  ++environmentCount;
}

// The last environment to go stops the alert delivery thread, after every
// queued alert was delivered.
VirtualEnv::~VirtualEnv() {
  // Held to the end: no thread is started or stopped while the count moves,
  // and the queue's lock is only taken inside it (by the stop).
  ScopedLock lock(environmentMutex);
  if (forkGeneration_ == forkGeneration()) --environmentCount;
  if (environmentCount == 0) stopDeliveryThread();
}

namespace {

// The environment attributes that the real Driver Manager takes, all of them
// integers in the pointer argument.
bool isKnownAttribute(SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
    case SQL_ATTR_OUTPUT_NTS:
      return true;
    default:
      return false;
  }
}

// The versions an application may ask for. The real driver and the real
// Driver Manager answer by the version (ODBC 2 SQLSTATEs and catalog columns,
// SQL_SUCCESS for a searched UPDATE that changes nothing, a warning for 3.80
// on a driver without it), so the real environment is given the
// application's own.
bool isOdbcVersion(SQLPOINTER value) {
  switch (reinterpret_cast<intptr_t>(value)) {
    case SQL_OV_ODBC2:
    case SQL_OV_ODBC3:
    case SQL_OV_ODBC3_80:
      return true;
    default:
      return false;
  }
}

}  // namespace

SQLRETURN VirtualEnv::setAttribute(SQLINTEGER attribute, SQLPOINTER value,
                                   SQLINTEGER stringLength) {
  // Every environment attribute ODBC defines holds an integer in the pointer
  // argument, whatever StringLength says (it is then to be ignored). For an
  // attribute this driver does not know, the length cannot tell an integer
  // from a pointer, so the value is never read: the attribute is refused as
  // the real Driver Manager refuses every environment attribute it does not
  // know, whatever its length.
  if (!isKnownAttribute(attribute)) {
    setError("HY092", "Invalid attribute/option identifier");
    return SQL_ERROR;
  }
  // The version goes to every real environment, whose Driver Manager would
  // refuse any other value only when the first connection is allocated.
  if (attribute == SQL_ATTR_ODBC_VERSION && !isOdbcVersion(value)) {
    setError("HY024", "Invalid attribute value");
    return SQL_ERROR;
  }
  // The ODBC version is kept as asked, so that the application's Driver
  // Manager reads back the version it set (any other answer makes it warn at
  // every connect), and attachConnection asks the real environments for it.
  Attribute kept;
  kept.attribute = attribute;
  kept.value = value;
  kept.stringLength = stringLength;
  try {
    std::lock_guard<std::mutex> guard(attributesLock_);
    for (Attribute& existing : attributes_) {
      if (existing.attribute == attribute) {
        existing = kept;
        return SQL_SUCCESS;
      }
    }
    attributes_.push_back(kept);
  } catch (const std::bad_alloc&) {
    setError("HY001", "malloc error");
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN VirtualEnv::getAttribute(SQLINTEGER attribute, SQLPOINTER value,
                                   SQLINTEGER /*bufferLength*/,
                                   SQLINTEGER* stringLength) {
  SQLUINTEGER answer;
  {
    std::lock_guard<std::mutex> guard(attributesLock_);
    const Attribute* found = nullptr;
    for (const Attribute& kept : attributes_) {
      if (kept.attribute == attribute) found = &kept;
    }
    if (found != nullptr) {
      answer = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(found->value));
    } else {
      // What a new real environment answers.
      switch (attribute) {
        case SQL_ATTR_ODBC_VERSION: answer = SQL_OV_ODBC3; break;
        case SQL_ATTR_CONNECTION_POOLING: answer = SQL_CP_OFF; break;
        case SQL_ATTR_CP_MATCH: answer = SQL_CP_STRICT_MATCH; break;
        case SQL_ATTR_OUTPUT_NTS: answer = SQL_TRUE; break;
        default:
          setError("HY092", "Invalid attribute/option identifier");
          return SQL_ERROR;
      }
    }
  }
  if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = answer;
  if (stringLength != nullptr) *stringLength = sizeof(SQLUINTEGER);
  return SQL_SUCCESS;
}

SQLRETURN VirtualEnv::attachConnection() {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  if (realHandle == nullptr) {
    auto allocHandle = realFunction(SQLAllocHandle);
    auto setEnvAttr = realFunction(SQLSetEnvAttr);
    auto freeHandle = realFunction(SQLFreeHandle);
    if (allocHandle == nullptr || setEnvAttr == nullptr || freeHandle == nullptr) {
      setError("IM001", "Driver does not support this function");
      return SQL_ERROR;
    }
    std::vector<Attribute> kept;
    try {
      std::lock_guard<std::mutex> attributesGuard(attributesLock_);
      kept = attributes_;
    } catch (const std::bad_alloc&) {
      setError("HY001", "malloc error");
      return SQL_ERROR;
    }
    SQLHANDLE env = SQL_NULL_HANDLE;
    SQLRETURN rc = allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (!SQL_SUCCEEDED(rc)) {
      setError("HY000", "The real environment could not be allocated");
      return rc;
    }
    // Version first: the Driver Manager refuses connections on an
    // environment without one. An application that set none (only a caller
    // other than a Driver Manager can) works as ODBC 3.
    SQLPOINTER version = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_OV_ODBC3));
    for (const Attribute& attribute : kept) {
      if (attribute.attribute == SQL_ATTR_ODBC_VERSION) version = attribute.value;
    }
    rc = setEnvAttr(env, SQL_ATTR_ODBC_VERSION, version, 0);
    if (!SQL_SUCCEEDED(rc)) {
      freeHandle(SQL_HANDLE_ENV, env);
      setError("HY000", "The real environment refused the application's ODBC version");
      return rc;
    }
    for (const Attribute& attribute : kept) {
      if (attribute.attribute == SQL_ATTR_ODBC_VERSION) continue;
      // An attribute the real Driver Manager does not take leaves the
      // environment as it is, as it would on a direct connection.
      setEnvAttr(env, attribute.attribute, attribute.value, attribute.stringLength);
    }
    realHandle = env;
  }
  ++connections_;
  return SQL_SUCCESS;
}

void VirtualEnv::detachConnection() {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  if (connections_ > 0) --connections_;
  if (connections_ > 0 || realHandle == nullptr) return;
  auto freeHandle = realFunction(SQLFreeHandle);
  if (freeHandle != nullptr && SQL_SUCCEEDED(freeHandle(SQL_HANDLE_ENV, realHandle))) {
    realHandle = nullptr;
  }
}
