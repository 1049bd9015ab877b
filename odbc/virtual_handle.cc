#include "odbc/virtual_handle.h"

#include <utility>

#include "odbc/virtual_stmt.h"

VirtualHandle::VirtualHandle(SQLSMALLINT type)
    : realHandle(nullptr),
      handleType(type),
      hasOwnError(false),
      ownSqlState(nullptr),
      ownErrorReturned(false) {}

VirtualHandle::~VirtualHandle() = default;

VirtualConn* VirtualHandle::connection() { return nullptr; }

void VirtualHandle::clearError() {
  ownSqlState = nullptr;
  ownMessage.clear();
  hasOwnError = false;
  ownErrorReturned = true;
}

void VirtualHandle::setError(const char* sqlState, std::string message) {
  ownSqlState = sqlState;
  ownMessage = std::move(message);
  hasOwnError = true;
  ownErrorReturned = false;
}

VirtualStmt::VirtualStmt(VirtualConn* conn)
    : VirtualHandle(SQL_HANDLE_STMT), parentConn(conn) {
  parentConn->addStatement(this);
}

VirtualStmt::~VirtualStmt() { parentConn->removeStatement(this); }
