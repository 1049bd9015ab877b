// The statement check: decides, before SQLExecDirect or SQLPrepare reach the
// real data source, whether a statement is learnt, let through, alerted on or
// refused.
#include <memory>
#include <new>
#include <string>

#include "odbc/locks.h"
#include "odbc/virtual_conn.h"
#include "odbc/virtual_stmt.h"
#include "rules/rules.h"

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

// What the part of a check that reads the rules found.
struct Verdict {
  bool outOfMemory = false;
  const char* subject = nullptr;  // the violation's alert subject, or none
};

// Normalises `query`, looks its rule up and learns or tests it. With a rule
// cache the caller holds conn->rulesLock: the cached rule read here may be
// widened by a learning connection of the same rules directory.
Verdict judge(VirtualConn* conn, const std::string& query, bool hasCache) {
  Verdict verdict;
  std::unique_ptr<SQLRule> parsed(new (std::nothrow) SQLRule());
  if (!parsed) {
    verdict.outOfMemory = true;
    return verdict;
  }
  try {
    parsed->parse(query);
  } catch (const std::string&) {
    parsed.reset();  // refused by the normaliser: a statement without a rule
  } catch (const std::exception&) {
    parsed.reset();
  }
  SQLRule* found = parsed && hasCache ? conn->findRule(parsed.get()) : nullptr;

  if (conn->mode == 0) {  // Learn: widen or add, and let everything pass
    if (found != nullptr) {
      // A failed store leaves the rule widened in the cache; the file catches
      // up at the next widening.
      if (found->learn(*parsed, conn->caseSensitive)) {
        storeRule(conn->rulesDir.c_str(), found);
      }
    } else if (parsed && hasCache) {
      conn->learnRule(parsed.get());
    }
    return verdict;
  }

  if (conn->isBlacklisted(query)) {
    verdict.subject = kUnallowedWord;
  } else if (found != nullptr && !conn->checkSqlVariable) {
    // a known template whose values are not checked
  } else if (found != nullptr && found->match(*parsed, conn->caseSensitive)) {
    // a known template with admitted values
  } else if (conn->isWhitelisted(query)) {
    // no rule, but the white list admits it
  } else {
    verdict.subject = kUnauthorized;
  }
  return verdict;
}

// The check itself; throws std::bad_alloc when memory runs out part-way.
bool check(VirtualStmt& stmt, SQLCHAR* text, SQLINTEGER textLength) {
  VirtualConn* conn = stmt.parentConn;
  std::string query = statementText(text, textLength);
  stmt.lastStatement = query;

  // A connection without a rule cache (no "rules_dir") has no lock to take,
  // and every statement of it is one without a rule.
  const bool hasCache = conn->rulesLock != nullptr && conn->rules != nullptr;
  Verdict verdict;
  if (hasCache) {
    ScopedLock lock(conn->rulesLock);
    verdict = judge(conn, query, hasCache);
  } else {
    verdict = judge(conn, query, hasCache);
  }
  // From here on no lock is held: the alert may mail or run a command inline,
  // and the checks of other connections must not wait for it.
  if (verdict.outOfMemory) {
    stmt.setError("HY000", "out of memory");
    return false;
  }
  if (verdict.subject == nullptr) return true;

  conn->alert(verdict.subject, query, false);
  if (conn->mode == 1) return true;  // Alert: reported, and it still runs
  if (conn->errMode == 1) {
    stmt.setError("42000", std::string(verdict.subject) + ": " + query);
  } else {
    stmt.setError("HY000", "SQL Error");
  }
  return false;
}

}  // namespace

bool VirtualStmt::checkStatement(SQLCHAR* text, SQLINTEGER textLength) {
  try {
    return check(*this, text, textLength);
  } catch (const std::bad_alloc&) {
    // No room to copy, test or report the statement: it is refused as when
    // its rule cannot be allocated, and the exception must not reach the
    // application's call. The rules lock went with the unwinding.
    setError("HY000", "out of memory");
    return false;
  }
}
