// Stand-ins for code that other parts of the driver bring: each definition
// here goes when the real one lands in its own file.
#include <odbcinst.h>

#include "odbc/driver_manager.h"
#include "odbc/locks.h"
#include "odbc/virtual_conn.h"
#include "odbc/virtual_env.h"
#include "odbc/virtual_stmt.h"

// Error reports: none yet.
void VirtualHandle::reportError(const char*) {}

// Statement check: everything passes, recorded as the last statement.
bool VirtualStmt::checkStatement(SQLCHAR* statementText, SQLINTEGER textLength) {
  const char* text = reinterpret_cast<const char*>(statementText);
  lastStatement = textLength == SQL_NTS ? std::string(text)
                                        : std::string(text, static_cast<size_t>(textLength));
  return true;
}

// Setup: no dialog yet.
KESTRUNE_EXPORT BOOL INSTAPI ConfigDSN(HWND, WORD, LPCSTR, LPCSTR) { return FALSE; }
