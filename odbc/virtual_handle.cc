/*
 * Keeps a handle's own error, an SQLSTATE pointer and a message, under one mutex so that all its
 * fields change together; setError records it, clearError empties it, and readOwnError copies it
 * out.
 */
#include "odbc/virtual_handle.h"

#include <utility>


VirtualHandle::VirtualHandle(SQLSMALLINT type)
    : realHandle(nullptr),
      handleType(type),
      hasOwnError(false),
      ownSqlState(nullptr),
      ownErrorReturned(false) {}

VirtualHandle::~VirtualHandle() = default;

VirtualConn* VirtualHandle::connection() { return nullptr; }

void VirtualHandle::clearError() {
  std::lock_guard<std::mutex> guard(ownErrorLock);
  ownSqlState = nullptr;
  ownMessage.clear();
  hasOwnError = false;
  ownErrorReturned = true;
}

void VirtualHandle::setError(const char* sqlState, std::string message) {
  std::lock_guard<std::mutex> guard(ownErrorLock);
  ownSqlState = sqlState;
  ownMessage = std::move(message);
  hasOwnError = true;
  ownErrorReturned = false;
}

// With no error set the copy is empty; otherwise `returned` tells whether an earlier read already
// marked it.
VirtualHandle::OwnError VirtualHandle::readOwnError(bool markReturned) {
  std::lock_guard<std::mutex> guard(ownErrorLock);
  OwnError copy;
  if (!hasOwnError) return copy;
  copy.present = true;
  copy.sqlState = ownSqlState;
  copy.message = ownMessage;
  copy.returned = ownErrorReturned;
  if (markReturned) ownErrorReturned = true;
  return copy;
}
