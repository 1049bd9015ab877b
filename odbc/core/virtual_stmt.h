// The statement wrapper.
#ifndef KESTRUNE_ODBC_CORE_VIRTUAL_STMT_H_
#define KESTRUNE_ODBC_CORE_VIRTUAL_STMT_H_

#include <memory>
#include <mutex>

#include "odbc/core/virtual_conn.h"
#include "odbc/core/virtual_handle.h"

class SQLRule;

class VirtualStmt : public VirtualHandle {
 public:
  // Links itself into parentConn's statement list.
  explicit VirtualStmt(VirtualConn* parentConn);
  // Unlinks itself.
  ~VirtualStmt() override;

  // The decisions of the parent connection.
  bool isReportedCallError(SQLRETURN result) const override {
    return parentConn->isReportedCallError(result);
  }
  bool isReportedExecError(SQLRETURN result) const override {
    return parentConn->isReportedExecError(result);
  }
  VirtualConn* connection() override { return parentConn; }

  // Decides whether `statementText` (`textLength` bytes, or up to the NUL for
  // SQL_NTS) may go on to the real data source: true, it may; false, it is
  // refused and the own diagnostic is set. Records the text in lastStatement.
  // Called by SQLExecDirect and SQLPrepare after clearError.
  bool checkStatement(SQLCHAR* statementText, SQLINTEGER textLength);
  // The same for a Unicode application's statement: `textLength` SQLWCHAR
  // units (or SQL_NTS). When the real driver takes UTF-16
  // (parentConn->realDriverWide, asked here first), the text goes on as it
  // is and is checked in its UTF-8 form, the one an ANSI application in a
  // UTF-8 locale sends; otherwise it goes on as lastStatement, its bytes in
  // the locale's code set, and the check reads those (locale_text.h). Text
  // that is not well-formed UTF-16 is refused in Alert and Block mode before
  // any list or rule is asked; text that cannot become those bytes, or
  // whose bytes are more than a SQLINTEGER length counts, is refused in
  // every mode with an own diagnostic that says why.
  bool checkStatement(SQLWCHAR* statementText, SQLINTEGER textLength);

  VirtualConn* parentConn;  // not owned

  // The rule the statement check normalises each statement into, kept from
  // one check to the next so that its block of variables is reused (only
  // the check, under callLock, touches it). Between checks it holds no
  // texts.
  std::unique_ptr<SQLRule> parsed;

  // Links of the parent connection's statement list (guarded by it).
  VirtualStmt* prevInConn = nullptr;
  VirtualStmt* nextInConn = nullptr;

  // True from the start of an SQLPrepare or SQLExecDirect until its text
  // reaches the real driver, so true after a refused one. The real statement
  // then still holds what was prepared before, which must not run in the
  // refused text's place: SQLExecute answers "HY010" meanwhile, as a
  // statement with nothing prepared is answered. Guarded by callLock.
  bool nothingToExecute = false;

  // Held by every statement entry point for the whole call. SQLCancel, the one
  // call ODBC lets in from a second thread while the statement is busy, only
  // tries it: when another call holds it, the cancel goes to the real driver
  // without touching the own diagnostic that the other call may be writing.
  std::mutex callLock;
};

#endif  // KESTRUNE_ODBC_CORE_VIRTUAL_STMT_H_
