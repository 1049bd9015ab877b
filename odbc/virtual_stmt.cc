// The statement wrapper, and its statement check: decides, before
// SQLExecDirect or SQLPrepare reach the real data source, whether a statement
// is learnt, let through, alerted on or refused.
#include "odbc/virtual_stmt.h"

#include <memory>
#include <new>
#include <string>

#include "odbc/platform/locks.h"
#include "odbc/virtual_conn.h"
#include "odbc/wide_text.h"
#include "rules/rules.h"

VirtualStmt::VirtualStmt(VirtualConn* conn)
    : VirtualHandle(SQL_HANDLE_STMT), parentConn(conn) {
  parentConn->addStatement(this);
}

VirtualStmt::~VirtualStmt() { parentConn->removeStatement(this); }

namespace {

const char kUnallowedWord[] = "Unallowed word in SQL statement";
const char kUnauthorized[] = "Unauthorized SQL statement";

// The statement as the application passed it: up to the NUL for SQL_NTS,
// otherwise exactly `length` bytes, NUL bytes included. Any other negative
// length is a caller's error and reads as an empty statement.
std::string statementText(const SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) return std::string();
  const char* chars = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) return std::string(chars);
  if (length < 0) return std::string();
  return std::string(chars, static_cast<size_t>(length));
}

// `text` with each NUL byte written \x00, as the log writes the bytes it
// escapes: a message is read as a C string, and what follows a NUL in a
// statement must not vanish from it.
std::string withVisibleNul(const std::string& text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string shown;
  shown.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0') {
      shown += "\\x00";
    } else {
      shown += c;
    }
  }
  return shown;
}

// The statement's rule, or null when the normaliser refuses the text (then
// it is a statement without a rule). `allocated` is false when there was no
// room for the rule at all.
std::unique_ptr<SQLRule> normalise(const std::string& query, bool& allocated) {
  std::unique_ptr<SQLRule> parsed(new (std::nothrow) SQLRule());
  allocated = parsed != nullptr;
  if (!parsed) return parsed;
  try {
    parsed->parse(query);
  } catch (const std::string&) {
    parsed.reset();
  } catch (const std::exception&) {
    parsed.reset();
  }
  return parsed;
}

// Learn mode: widens the cached rule of `parsed`'s template and the stored
// one, or widens (or adds) the stored rule when the template has none
// cached. A store that fails is kept and tried again at a later statement
// of the connection or at its disconnect: what Learn mode let through is
// never silently left out of the rule file.
void learn(VirtualConn* conn, SQLRule& parsed) {
  ScopedLock lock(conn->rulesLock);
  conn->retryUnsavedRules();
  if (SQLRule* found = conn->findRule(&parsed)) {
    if (found->learn(parsed, conn->caseSensitive)) conn->storeWidened(found);
  } else {
    conn->learnRule(&parsed);
  }
}

// Alert and Block mode: whether the cached rule of `parsed`'s template lets
// the statement pass (any values when they are not checked).
bool ruleAdmits(VirtualConn* conn, SQLRule& parsed) {
  // A learning connection of the same rules directory may widen the cached
  // rule at any time the lock is free.
  ScopedLock lock(conn->rulesLock);
  SQLRule* found = conn->findRule(&parsed);
  if (found == nullptr) return false;
  if (!conn->checkSqlVariable || found->match(parsed, conn->caseSensitive)) return true;
  // Before refusing: another process may have widened the rule since it was
  // cached. Admitted statements never pay for this look.
  found = rereadChangedRule(conn->rules, conn->rulesDir, parsed);
  return found != nullptr && found->match(parsed, conn->caseSensitive);
}

// The check itself; throws std::bad_alloc when memory runs out part-way.
// The rules directory's lock, shared by every connection of the directory,
// is held only to look the rule up and learn or match it: normalising and
// the black and white lists read nothing shared, and a costly list pattern
// must not stall the other connections.
bool check(VirtualStmt& stmt, const std::string& query, bool wellFormed) {
  VirtualConn* conn = stmt.parentConn;
  stmt.lastStatement = query;

  bool allocated = false;
  std::unique_ptr<SQLRule> parsed = normalise(query, allocated);
  if (!allocated) {
    stmt.setError("HY000", "out of memory");
    return false;
  }
  // Text that was not well-formed UTF-16 is not the text that runs: the
  // query holds replacement characters where the real driver gets the
  // application's units. It has no rule, as if the normaliser refused it.
  if (!wellFormed) parsed.reset();
  // A connection without a rule cache (no "rules_dir") has no lock to take,
  // and every statement of it is one without a rule.
  const bool hasRule = parsed && conn->rulesLock != nullptr && conn->rules != nullptr;

  if (conn->mode == 0) {  // Learn: widen or add, and let everything pass
    if (hasRule) learn(conn, *parsed);
    return true;
  }

  const char* subject = nullptr;
  if (conn->isBlacklisted(query)) {
    subject = kUnallowedWord;
  } else if (hasRule && ruleAdmits(conn, *parsed)) {
    // a known template with admitted values
  } else if (conn->isWhitelisted(query)) {
    // no rule, but the white list admits it
  } else {
    subject = kUnauthorized;
  }
  if (subject == nullptr) return true;

  // No lock is held here: the alert may mail or run a command inline.
  conn->alert(subject, query, false);
  if (conn->mode == 1) return true;  // Alert: reported, and it still runs
  if (conn->errMode == 1) {
    stmt.setError("42000", std::string(subject) + ": " + withVisibleNul(query));
  } else {
    stmt.setError("HY000", "SQL Error");
  }
  return false;
}

}  // namespace

bool VirtualStmt::checkStatement(SQLCHAR* text, SQLINTEGER textLength) {
  try {
    return check(*this, statementText(text, textLength), true);
  } catch (const std::bad_alloc&) {
    setError("HY000", "out of memory");
    return false;
  }
}

bool VirtualStmt::checkStatement(SQLWCHAR* text, SQLINTEGER textLength) {
  try {
    std::string query;
    const bool wellFormed = wideToUtf8(text, textLength, query);
    return check(*this, query, wellFormed);
  } catch (const std::bad_alloc&) {
    // No room to copy, test or report the statement: it is refused as when
    // its rule cannot be allocated, and the exception must not reach the
    // application's call. The rules lock went with the unwinding.
    setError("HY000", "out of memory");
    return false;
  }
}
