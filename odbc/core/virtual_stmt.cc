// The statement wrapper, and its statement check: decides, before
// SQLExecDirect or SQLPrepare reach the real data source, whether a statement
// is learnt, let through, alerted on or refused.
#include "odbc/core/virtual_stmt.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "odbc/platform/locks.h"
#include "odbc/core/driver_manager.h"
#include "odbc/core/length_argument.h"
#include "odbc/core/locale_text.h"
#include "odbc/core/rule_cache.h"
#include "odbc/core/virtual_conn.h"
#include "odbc/core/wide_text.h"
#include "rules/rules.h"

VirtualStmt::VirtualStmt(VirtualConn* conn)
    : VirtualHandle(SQL_HANDLE_STMT), parentConn(conn) {
  parentConn->addStatement(this);
}

VirtualStmt::~VirtualStmt() { parentConn->removeStatement(this); }

namespace {

const char kUnallowedWord[] = "Unallowed word in SQL statement";
const char kUnauthorized[] = "Unauthorized SQL statement";

// Puts the statement as the application passed it into `out`, reusing its
// room: up to the NUL for SQL_NTS, otherwise exactly `length` bytes, NUL
// bytes included. Any other negative length is a caller's error and reads
// as an empty statement.
void assignStatementText(const SQLCHAR* text, SQLINTEGER length, std::string& out) {
  const char* chars = reinterpret_cast<const char*>(text);
  if (text == nullptr || (length < 0 && length != SQL_NTS)) {
    out.clear();
  } else if (length == SQL_NTS) {
    out.assign(chars);
  } else {
    out.assign(chars, static_cast<size_t>(length));
  }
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

// Normalises `query` into the statement's kept rule, made at its first
// check. The rule, or null when the normaliser refuses the text (then it is
// a statement without a rule). `allocated` is false when there was no room
// for the rule at all.
SQLRule* normalise(VirtualStmt& stmt, const std::string& query, bool& allocated) {
  if (!stmt.parsed) stmt.parsed.reset(new (std::nothrow) SQLRule());
  allocated = stmt.parsed != nullptr;
  if (!allocated) return nullptr;
  try {
    stmt.parsed->parse(query);
  } catch (const std::string&) {
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return stmt.parsed.get();
}

// Drops the texts of the kept rule when the check ends, however it ends;
// the block of its variables stays for the next statement.
class ParsedRuleScope {
 public:
  explicit ParsedRuleScope(VirtualStmt& stmt) : stmt_(stmt) {}
  ~ParsedRuleScope() {
    if (stmt_.parsed) stmt_.parsed->variables.clear();
  }
  ParsedRuleScope(const ParsedRuleScope&) = delete;
  ParsedRuleScope& operator=(const ParsedRuleScope&) = delete;

 private:
  VirtualStmt& stmt_;
};

// Learn mode: widens the cached rule of `parsed`'s template and the stored
// one, or widens (or adds) the stored rule when the template has none
// cached. The statement is learnt against the rule file as it is on disk:
// a file changed elsewhere is read again first, and a rule deleted
// elsewhere is stored anew from this statement alone. A store that fails is
// kept and tried again at a later statement of the connection or at its
// disconnect: what Learn mode let through is never silently left out of the
// rule file.
void learn(VirtualConn* conn, SQLRule& parsed) {
  ScopedLock lock(conn->rulesLock);
  conn->retryUnsavedRules();
  SQLRule* found = conn->findRule(&parsed);
  if (found == nullptr) {
    conn->learnRule(&parsed);
  } else if (!refreshLearntRule(conn->rules, conn->rulesDir, parsed)) {
    // Gone from its file: what the cache learnt before is gone with it.
    found->variables = std::move(copyRule(parsed)->variables);
    conn->storeWidened(found);
  } else if (found->learn(parsed, conn->caseSensitive)) {
    conn->storeWidened(found);
  }
}

// What the rule of a statement's template says about it in Alert and
// Block mode.
enum class RuleVerdict { kAdmits, kRefuses, kNotCached };

// Alert and Block mode: whether the rule of `parsed`'s template lets the
// statement pass (any values when they are not checked). With `readFile`
// false only a cached rule is asked: a template without one is kNotCached,
// and no rule file is read.
RuleVerdict ruleVerdict(VirtualConn* conn, SQLRule& parsed, bool readFile) {
  // A learning connection of the same rules directory may widen the cached
  // rule at any time the lock is free.
  ScopedLock lock(conn->rulesLock);
  SQLRule* found = readFile ? conn->findRule(&parsed) : findCachedRuleInMemory(conn->rules, parsed);
  if (found == nullptr) return readFile ? RuleVerdict::kRefuses : RuleVerdict::kNotCached;
  if (!conn->checkSqlVariable || found->match(parsed, conn->caseSensitive)) return RuleVerdict::kAdmits;
  // Before refusing: another process may have widened the rule since it was
  // cached. Admitted statements never pay for this look.
  found = rereadChangedRule(conn->rules, conn->rulesDir, parsed);
  return found != nullptr && found->match(parsed, conn->caseSensitive) ? RuleVerdict::kAdmits
                                                                       : RuleVerdict::kRefuses;
}

// Reports the violation `subject` of `query` and decides on it: Alert lets
// it run when `alertRuns`, Block refuses it with the own diagnostic. No
// lock is held here: the alert may mail or run a command inline.
bool violation(VirtualStmt& stmt, const char* subject, const std::string& query,
               bool alertRuns) {
  VirtualConn* conn = stmt.parentConn;
  conn->alert(subject, query, false);
  if (conn->mode == 1 && alertRuns) return true;  // Alert: reported, and it still runs
  if (conn->errMode == 1) {
    stmt.setError("42000", std::string(subject) + ": " + withVisibleNul(query));
  } else {
    stmt.setError("HY000", "SQL Error");
  }
  return false;
}

// The check itself; throws std::bad_alloc when memory runs out part-way.
// The rules directory's lock, shared by every connection of the directory,
// is held only to look the rule up and learn or match it: normalising and
// the black and white lists read nothing shared, and a costly list pattern
// must not stall the other connections.
bool check(VirtualStmt& stmt, bool wellFormed) {
  VirtualConn* conn = stmt.parentConn;
  const std::string& query = stmt.lastStatement;

  // Text that is not well-formed UTF-16 is not the text that runs: the
  // query shows its lone surrogates escaped, where the real driver would
  // get the application's units. No list or rule can speak for it, so Alert
  // and Block refuse it before asking any; Learn lets it through unlearnt.
  if (!wellFormed) return conn->mode == 0 || violation(stmt, kUnauthorized, query, false);

  ParsedRuleScope scope(stmt);
  bool allocated = false;
  SQLRule* parsed = normalise(stmt, query, allocated);
  if (!allocated) {
    stmt.setError("HY000", "out of memory");
    return false;
  }
  // A connection without a rule cache (no "rules_dir") has no lock to take,
  // and every statement of it is one without a rule.
  const bool hasRule = parsed && conn->rulesLock != nullptr && conn->rules != nullptr;

  if (conn->mode == 0) {  // Learn: widen or add, and let everything pass
    if (hasRule) learn(conn, *parsed);
    return true;
  }

  // A statement that the white list admits passes whatever its rule says,
  // so the rule file of a template that is not cached is read only when the
  // white list does not admit the statement: a white-listed statement
  // without a rule costs no file look-up.
  const char* subject = nullptr;
  if (conn->isBlacklisted(query)) {
    subject = kUnallowedWord;
  } else {
    const RuleVerdict cached = hasRule ? ruleVerdict(conn, *parsed, false) : RuleVerdict::kRefuses;
    if (cached == RuleVerdict::kAdmits) {
      // a known template with admitted values
    } else if (conn->isWhitelisted(query)) {
      // no rule, or one that refuses, but the white list admits it
    } else if (cached == RuleVerdict::kNotCached &&
               ruleVerdict(conn, *parsed, true) == RuleVerdict::kAdmits) {
      // a template whose rule was read from its file just now
    } else {
      subject = kUnauthorized;
    }
  }
  if (subject == nullptr) return true;
  return violation(stmt, subject, query, true);
}

}  // namespace

bool VirtualStmt::checkStatement(SQLCHAR* text, SQLINTEGER textLength) {
  try {
    // The statement is recorded first and then read from the record: no
    // other copy of a long statement is made, and the record's room is
    // reused.
    assignStatementText(text, textLength, lastStatement);
    return check(*this, true);
  } catch (const std::bad_alloc&) {
    setError("HY000", "out of memory");
    return false;
  }
}

namespace {

// The own message for a statement that cannot reach a real driver without
// the W functions as the text that the check would read.
std::string notCarried(LocaleBytes form, char32_t offending, const std::string& codeSet) {
  char code[16];
  snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(offending));
  return std::string("The statement was not run: the real data source's driver takes "
                     "statements in the locale's code set (") +
         codeSet + ") only, and the statement holds " +
         (form == LocaleBytes::kIllFormed
              ? std::string("a lone surrogate ") + code + ", which is not well-formed UTF-16"
              : std::string("the character ") + code + ", which that code set cannot hold");
}

// The own message for a statement whose bytes are too many for the length
// argument of the real ANSI functions.
std::string tooLong(size_t bytes, const std::string& codeSet) {
  return "The statement was not run: in the locale's code set (" + codeSet + ") it is " +
         std::to_string(bytes) + " bytes long, and the real data source's driver, which takes "
         "statements in that code set only, takes at most " +
         std::to_string(std::numeric_limits<SQLINTEGER>::max());
}

}  // namespace

bool VirtualStmt::checkStatement(SQLWCHAR* text, SQLINTEGER textLength) {
  try {
    VirtualConn* conn = parentConn;
    if (conn->realDriverWide < 0) {
      conn->realDriverWide = realDriverTakesWideStatements(conn->realHandle) ? 1 : 0;
    }
    if (conn->realDriverWide == 1) {
      // The real driver gets the application's UTF-16; the check reads its
      // UTF-8 form, which an ANSI application in a UTF-8 locale sends.
      const bool wellFormed = wideToUtf8(text, textLength, lastStatement);
      return check(*this, wellFormed);
    }
    // The real driver gets the bytes that the check reads.
    size_t units = 0;
    if (text != nullptr && textLength >= 0) units = static_cast<size_t>(textLength);
    if (text != nullptr && textLength == SQL_NTS) units = wideLength(text);
    char32_t offending = 0;
    const LocaleBytes form = wideToLocaleBytes(text, units, conn->codeSet, lastStatement, offending);
    if (form == LocaleBytes::kConverted) {
      // Refused before the check in every mode: passed on, the length would
      // be cut, and the real driver would run other text than the check read.
      if (!fitsLengthArgument<SQLINTEGER>(lastStatement.size())) {
        setError("HY000", tooLong(lastStatement.size(), conn->codeSet));
        return false;
      }
      return check(*this, true);
    }
    if (form == LocaleBytes::kIllFormed && conn->mode != 0) return check(*this, false);
    setError("HY000", notCarried(form, offending, conn->codeSet));
    return false;
  } catch (const std::bad_alloc&) {
    // No room to copy, test or report the statement: it is refused as when
    // its rule cannot be allocated, and the exception must not reach the
    // application's call. The rules lock went with the unwinding.
    setError("HY000", "out of memory");
    return false;
  }
}
