"""A client that calls the unixODBC Driver Manager's functions by name, so that
a test chooses exactly which: the ANSI or the W connect, and SQLExecDirect,
SQLExecDirectW or SQLPrepareW with SQLExecute, in the locale it is told (set
before the first ODBC call, as an application that calls setlocale does; "C"
is an application that never calls it).

Reads one JSON request on standard input:
    {"locale": "C.UTF-8", "dsn": "...", "connect": "SQLConnect" | "SQLConnectW",
     "call": "SQLExecDirect" | "SQLExecDirectW" | "SQLPrepareW",
     "statements": ["...", ...]}
ANSI calls send a statement's UTF-8 bytes, or the bytes of a statement given
as {"hex": "..."}; W calls its UTF-16 units, lone surrogates included. Prints one JSON answer: a list with, per statement,
{"rc": ..., "state": ..., "message": ..., "rows": [[column text, ...], ...]},
the column text read as SQL_C_CHAR bytes, shown as Latin-1. Run under `timeout`.
"""
import ctypes
import json
import sys

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_NTS = -3
SQL_C_CHAR = 1
LC_ALL = 6


def units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return (ctypes.c_uint16 * (len(data) // 2 + 1)).from_buffer_copy(data + b"\0\0")


def diagnostic(odbc, kind, handle):
    state = ctypes.create_string_buffer(6)
    native = ctypes.c_int()
    message = ctypes.create_string_buffer(2048)
    length = ctypes.c_short()
    if odbc.SQLGetDiagRec(kind, handle, 1, state, ctypes.byref(native), message, 2048,
                          ctypes.byref(length)) not in (0, 1):
        return "", ""
    return state.value.decode(), message.value.decode("latin-1")


def rows(odbc, stmt):
    count = ctypes.c_short()
    odbc.SQLNumResultCols(stmt, ctypes.byref(count))
    found = []
    while count.value > 0 and odbc.SQLFetch(stmt) in (0, 1):
        row = []
        for column in range(1, count.value + 1):
            buffer = ctypes.create_string_buffer(4096)
            indicator = ctypes.c_long()
            odbc.SQLGetData(stmt, column, SQL_C_CHAR, buffer, 4096, ctypes.byref(indicator))
            row.append(buffer.raw[:max(indicator.value, 0)].decode("latin-1"))
        found.append(row)
    return found


def main():
    request = json.load(sys.stdin)
    libc = ctypes.CDLL(None)
    libc.setlocale.restype = ctypes.c_char_p
    if libc.setlocale(LC_ALL, request["locale"].encode()) is None:
        sys.exit("locale not available: " + request["locale"])
    odbc = ctypes.CDLL("libodbc.so.2")
    for name in ("SQLAllocHandle", "SQLConnect", "SQLConnectW", "SQLExecDirect",
                 "SQLExecDirectW", "SQLPrepareW", "SQLExecute", "SQLGetDiagRec",
                 "SQLSetEnvAttr", "SQLFreeHandle", "SQLDisconnect", "SQLNumResultCols",
                 "SQLFetch", "SQLGetData"):
        getattr(odbc, name).restype = ctypes.c_short
    env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
    odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(env))
    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
    odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, ctypes.byref(dbc))
    dsn = request["dsn"]
    if request["connect"] == "SQLConnectW":
        rc = odbc.SQLConnectW(dbc, units(dsn), SQL_NTS, None, 0, None, 0)
    else:
        rc = odbc.SQLConnect(dbc, dsn.encode(), SQL_NTS, None, 0, None, 0)
    if rc not in (0, 1):
        sys.exit("connect failed: %s %s" % diagnostic(odbc, SQL_HANDLE_DBC, dbc))
    answers = []
    for sql in request["statements"]:
        stmt = ctypes.c_void_p()
        odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc, ctypes.byref(stmt))
        call = request["call"]
        if call == "SQLExecDirect":
            data = (bytes.fromhex(sql["hex"]) if isinstance(sql, dict)
                    else sql.encode("utf-8", "surrogatepass"))
            rc = odbc.SQLExecDirect(stmt, data, SQL_NTS)
        elif call == "SQLExecDirectW":
            rc = odbc.SQLExecDirectW(stmt, units(sql), SQL_NTS)
        else:
            rc = odbc.SQLPrepareW(stmt, units(sql), SQL_NTS)
            if rc in (0, 1):
                rc = odbc.SQLExecute(stmt)
        state, message = diagnostic(odbc, SQL_HANDLE_STMT, stmt) if rc != 0 else ("", "")
        answers.append({"rc": rc, "state": state, "message": message,
                        "rows": rows(odbc, stmt) if rc in (0, 1) else []})
        odbc.SQLFreeHandle(SQL_HANDLE_STMT, stmt)
    odbc.SQLDisconnect(dbc)
    odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc)
    odbc.SQLFreeHandle(SQL_HANDLE_ENV, env)
    json.dump(answers, sys.stdout)


if __name__ == "__main__":
    main()
