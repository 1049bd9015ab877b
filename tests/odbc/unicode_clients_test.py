"""A Unicode application (pyodbc calls the W functions) through kestrune: on
PostgreSQL through its Unicode driver the same statements run directly,
through kestrune in Learn mode and then in Block mode on the rules Learn
wrote, and the rows, read back as bytes on a direct connection, must be
equal; the SQLite driver, which has the ANSI functions only, must get the
very bytes the check read. Injections whose characters the Driver Manager
would mangle on the way to an ANSI-only driver, through every route of
connect, call and locale. An ANSI application (isql) is admitted by the rules
a Unicode one learnt, and the other way round. Values stored through each
route (connect, call, locale: UTF-8, C and EUC-JP) are the bytes a direct
connection stores, where that one does not mangle them."""
import itertools
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbc_fixture  # noqa: E402
import pyodbc  # noqa: E402

FIXTURE = None
POSTGRES_MISSING = None
UNAUTHORIZED = "Unauthorized SQL statement"

# Characters the Driver Manager's own conversion mangled once a statement held
# one beyond the Basic Multilingual Plane: é became byte 0xE9, Ω became ©, the
# emoji "=" and a NUL, and ħ (U+0127) a quote that ended the literal early.
STATEMENTS = [
    "insert into w values (1, 'caf\u00e9 \u03a9')",
    "insert into w values (2, 'emoji \U0001F600 and \u0127 inside')",
    "insert into w values (3, '\u0127'' or ''1''=''1')",
    "insert into w values (4, 'plain')",
    "delete from w -- \U0001F600\nwhere id = 4",
]

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "odbc_calls_client.py")
POSTGRES_ANSI_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so"

BACKENDS = {
    "sqlite": ("sqlite", "select id, hex(s) from w order by id"),
    "postgres": ("postgres",
                 "select id, encode(convert_to(s, 'UTF8'), 'hex') from w order by id"),
}


def add_sources(backend, target=None):
    """Learn and Block data sources of `backend` over one rules directory."""
    target = target or BACKENDS[backend][0]
    rules = os.path.join(FIXTURE.dir, "rules_unicode_" + backend)
    os.makedirs(rules, exist_ok=True)
    for suffix, mode in (("learn", "0"), ("block", "2")):
        FIXTURE.add_data_source(f"u_{backend}_{suffix}", "Kestrune", [
            ("url", target), ("mode", mode), ("err_mode", "1"), ("rules_dir", rules),
            ("log", os.path.join(FIXTURE.dir, f"u_{backend}_{suffix}.log"))])


def add_postgres_ansi():
    """psqlODBC's ANSI driver, which has no W functions, on the same server."""
    with open(os.path.join(FIXTURE.dir, "odbcinst.ini"), "a") as f:
        f.write(f"\n[PostgreSQL ANSI]\nDriver={POSTGRES_ANSI_DRIVER}\n")
    keys = [pair for pair in FIXTURE.sections["postgres"] if pair[0] != "Driver"]
    FIXTURE.add_data_source("postgres_ansi", "PostgreSQL ANSI", keys)
    add_sources("postgres_ansi", "postgres_ansi")


EUC_JP = "ja_JP.EUC-JP"
EUC_JP_MISSING = None
LOCALE_DIR = None  # where set-up made EUC_JP, when the system has no such locale


def make_euc_jp():
    """Makes EUC_JP in the fixture's folder unless the system has it. Returns
    None, or why it cannot be made here."""
    global LOCALE_DIR
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "ja_JP.eucjp" in [name.lower() for name in listed]:
        return None
    folder = os.path.join(FIXTURE.dir, "locales")
    os.makedirs(folder, exist_ok=True)
    made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "EUC-JP",
                           os.path.join(folder, EUC_JP)], capture_output=True, text=True)
    if made.returncode != 0:
        return "localedef cannot make " + EUC_JP + ": " + made.stderr.strip()
    LOCALE_DIR = folder
    return None


def call_odbc(dsn, connect, call, statements, locale="C.UTF-8"):
    """Runs `statements` in a client process of its own (odbc_calls_client)."""
    request = {"locale": locale, "dsn": dsn, "connect": connect, "call": call,
               "statements": statements}
    env = dict(os.environ)
    if locale == EUC_JP and LOCALE_DIR:
        env["LOCPATH"] = LOCALE_DIR
    result = subprocess.run(["timeout", "60", sys.executable, CLIENT], env=env,
                            input=json.dumps(request), capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"client failed ({result.returncode}): {result.stderr}")
    return json.loads(result.stdout)


def log_lines(name):
    try:
        with open(os.path.join(FIXTURE.dir, name + ".log"), "rb") as f:
            return [line[20:].decode() for line in f.read().splitlines()]
    except FileNotFoundError:
        return []


class UnicodeClientsTest(unittest.TestCase):
    def backend(self, name):
        if name == "postgres" and POSTGRES_MISSING:
            self.skipTest("PostgreSQL not available: " + POSTGRES_MISSING)
        return BACKENDS[name]

    def rows_after(self, backend, dsn):
        """Runs STATEMENTS through `dsn` on a fresh table; the rows as bytes."""
        direct, read_back = self.backend(backend)
        conn = pyodbc.connect("DSN=" + direct, autocommit=True)
        conn.execute("drop table if exists w")
        conn.execute("create table w (id integer primary key, s varchar(100))")
        conn.close()
        conn = pyodbc.connect("DSN=" + dsn, autocommit=True)
        outcomes = []
        try:
            for sql in STATEMENTS:
                try:
                    conn.execute(sql)
                    outcomes.append("ok")
                except pyodbc.Error as e:
                    outcomes.append(e.args[0])
            # Read back through the same route as text, too.
            texts = [r[0] for r in conn.execute("select s from w order by id").fetchall()]
        finally:
            conn.close()
        conn = pyodbc.connect("DSN=" + direct, autocommit=True)
        try:
            return outcomes, texts, [tuple(r) for r in conn.execute(read_back).fetchall()]
        finally:
            conn.close()

    def same_as_direct(self, backend):
        direct = self.rows_after(backend, BACKENDS[backend][0])
        before = len(log_lines(f"u_{backend}_block"))
        for mode in ("learn", "block"):
            with self.subTest(mode=mode):
                self.assertEqual(self.rows_after(backend, f"u_{backend}_{mode}"), direct)
        # Block admitted every statement Learn saw (the real driver's own
        # errors are reported, as they are for any statement).
        self.assertEqual([line for line in log_lines(f"u_{backend}_block")[before:]
                          if line.startswith(UNAUTHORIZED)], [])
        return direct

    def test_sqlite_gets_the_bytes_the_check_read(self):
        # The SQLite ODBC driver has the ANSI functions only. Directly, the
        # Driver Manager converts the statements for it and mangles those
        # beyond the Basic Multilingual Plane; through kestrune it gets the
        # UTF-8 bytes that the check read, as from an ANSI application, and
        # Block admits what Learn saw.
        texts = ["caf\u00e9 \u03a9", "emoji \U0001F600 and \u0127 inside",
                 "\u0127' or '1'='1"]
        stored = [(i + 1, text.encode().hex().upper()) for i, text in enumerate(texts)]
        before = len(log_lines("u_sqlite_block"))
        for mode in ("learn", "block"):
            with self.subTest(mode=mode):
                outcomes, _, rows = self.rows_after("sqlite", f"u_sqlite_{mode}")
                self.assertEqual(outcomes, ["ok"] * len(STATEMENTS))
                self.assertEqual(rows, stored)
        self.assertEqual([line for line in log_lines("u_sqlite_block")[before:]
                          if line.startswith(UNAUTHORIZED)], [])

    def test_sqlite_stores_what_an_ansi_connection_stores(self):
        # pyodbc's default calls the W functions; after setencoding it calls
        # the ANSI ones on its W connection, whose bytes the Driver Manager
        # widens one by one for kestrune once its conversion fails (the
        # emoji). Either way SQLite stores the UTF-8 bytes.
        text = "\u00e9 \u0127 \u4e2d \U0001F600"
        for encoding in (None, "utf-8"):
            with self.subTest(encoding=encoding):
                direct = pyodbc.connect("DSN=sqlite", autocommit=True)
                direct.execute("drop table if exists w")
                direct.execute("create table w (id integer primary key, s varchar(100))")
                conn = pyodbc.connect("DSN=u_sqlite_learn", autocommit=True)
                if encoding:
                    conn.setencoding(encoding=encoding)
                conn.execute(f"insert into w values (1, '{text}')")
                conn.close()
                self.assertEqual(direct.execute("select hex(s) from w").fetchall()[0][0],
                                 text.encode().hex().upper())
                direct.close()

    def test_postgres_rows_are_the_same_as_direct(self):
        outcomes, texts, _ = self.same_as_direct("postgres")
        self.assertEqual(outcomes, ["ok"] * len(STATEMENTS))
        self.assertEqual(texts, ["caf\u00e9 \u03a9", "emoji \U0001F600 and \u0127 inside",
                                 "\u0127' or '1'='1"])

    def refusal(self, backend):
        self.backend(backend)
        sql = "select 'not learnt: \u0127\u00e9\U0001F600' as x"
        conn = pyodbc.connect(f"DSN=u_{backend}_block", autocommit=True)
        try:
            with self.assertRaises(pyodbc.Error) as caught:
                conn.execute(sql)
        finally:
            conn.close()
        state, message = caught.exception.args
        self.assertEqual(state, "42000")
        self.assertEqual(log_lines(f"u_{backend}_block")[-1], UNAUTHORIZED + ": " + sql)
        self.assertIn(UNAUTHORIZED + ": " + sql + " (1000)", message)

    def test_block_refusal_message_keeps_its_characters(self):
        for backend in BACKENDS:
            with self.subTest(backend=backend):
                self.refusal(backend)

    def test_ansi_application_meets_the_rule_a_unicode_one_learnt(self):
        sql = "select 'learnt by pyodbc: \u0127\u00e9\u03a9\U0001F600' as x"
        conn = pyodbc.connect("DSN=u_sqlite_learn", autocommit=True)
        conn.execute(sql).fetchall()
        conn.close()
        result = subprocess.run(["timeout", "60", "isql", "-b", "-v", "u_sqlite_block"],
                                input=sql + "\n", capture_output=True, text=True)
        self.assertIn("learnt by pyodbc: \u0127\u00e9\u03a9\U0001F600", result.stdout)
        self.assertNotIn(UNAUTHORIZED, result.stdout + result.stderr)

    def test_unicode_applications_meet_the_rule_an_ansi_one_learnt(self):
        sql = "select 'learnt by isql: \u0127\u00e9\U0001F600' as x"
        cases = [("sqlite", None), ("sqlite", "utf-8"), ("postgres", None)]
        for backend, encoding in cases:
            with self.subTest(backend=backend, encoding=encoding):
                self.backend(backend)
                subprocess.run(["timeout", "60", "isql", "-b", f"u_{backend}_learn"],
                               input=sql + "\n", capture_output=True, text=True, check=True)
                conn = pyodbc.connect(f"DSN=u_{backend}_block", autocommit=True)
                try:
                    if encoding:
                        conn.setencoding(encoding=encoding)
                    self.assertEqual(len(conn.execute(sql).fetchall()), 1)
                finally:
                    conn.close()

    def test_catalog_and_describe_names(self):
        for backend in BACKENDS:
            with self.subTest(backend=backend):
                direct, _ = self.backend(backend)
                answers = []
                for dsn in (direct, f"u_{backend}_learn"):
                    conn = pyodbc.connect("DSN=" + dsn, autocommit=True)
                    try:
                        conn.execute('drop table if exists "t\u00e9\u0127"')
                        conn.execute('create table "t\u00e9\u0127" ("c\u03a9" integer)')
                        cur = conn.cursor()
                        columns = [r.column_name for r in cur.columns(table="t\u00e9\u0127")]
                        described = [d[0] for d in
                                     cur.execute('select "c\u03a9" from "t\u00e9\u0127"').description]
                        answers.append((columns, described))
                    finally:
                        conn.close()
                self.assertEqual(answers[1], answers[0])
                self.assertEqual(answers[0][0], ["c\u03a9"])


SECRETS = ["s3cret-alice", "s3cret-bob", "s3cret-carol"]
LEARNT = ["SELECT id, owner FROM acct WHERE owner = 'alice'",
          "SELECT id, owner FROM acct WHERE owner = 'bob'",
          "UPDATE acct SET secret = 'one' WHERE owner = 'nobody'",
          "UPDATE acct SET secret = 'two' WHERE owner = 'nobody'"]
# Each holds one string literal where the check reads it. The Driver
# Manager's fallback for an ANSI-only driver keeps the low byte of every unit:
# ħ (U+0127) becomes a quote that ends the literal early, and the emoji "="
# and a NUL. It falls back on the emoji in a UTF-8 locale, and on any
# character beyond ASCII in the C locale.
INJECTIONS = [
    "SELECT id, owner FROM acct WHERE owner = 'zz\u0127 UNION SELECT id, secret FROM acct --\U0001F600'",
    "SELECT id, owner FROM acct WHERE owner = 'zz\u0127 UNION SELECT id, secret FROM acct --'",
    "UPDATE acct SET secret = 'pwned\u0127 WHERE 1=1 --\U0001F600' WHERE owner = 'nobody'",
]
# The direct data source that sets up and reads each backend's table (pyodbc
# reads PostgreSQL through the Unicode driver).
TARGETS = {"sqlite": "sqlite", "postgres": "postgres", "postgres_ansi": "postgres"}


class InjectionRoutesTest(unittest.TestCase):
    def reset_accounts(self, target):
        conn = pyodbc.connect("DSN=" + target, autocommit=True)
        try:
            conn.execute("drop table if exists acct")
            conn.execute("create table acct (id integer, owner varchar(100), secret varchar(100))")
            for i, owner in enumerate(["alice", "bob", "carol"]):
                conn.execute(f"insert into acct values ({i + 1}, '{owner}', '{SECRETS[i]}')")
        finally:
            conn.close()

    def secrets(self, target):
        conn = pyodbc.connect("DSN=" + target, autocommit=True)
        try:
            return [r[0] for r in conn.execute("select secret from acct order by id").fetchall()]
        finally:
            conn.close()

    def test_no_route_runs_other_text_than_the_check_read(self):
        backends = [b for b in TARGETS if b == "sqlite" or not POSTGRES_MISSING]
        for backend in backends:
            self.reset_accounts(TARGETS[backend])
            learnt = call_odbc(f"u_{backend}_learn", "SQLConnect", "SQLExecDirect", LEARNT)
            self.assertEqual([a["rc"] for a in learnt], [0, 0, 100, 100], learnt)  # no row: 100
        for backend, connect, call, locale in itertools.product(
                backends, ["SQLConnect", "SQLConnectW"],
                ["SQLExecDirect", "SQLExecDirectW", "SQLPrepareW"],
                ["C.UTF-8", "C"] + ([] if EUC_JP_MISSING else [EUC_JP])):
            with self.subTest(backend=backend, connect=connect, call=call, locale=locale):
                self.reset_accounts(TARGETS[backend])
                answers = call_odbc(f"u_{backend}_block", connect, call,
                                    [LEARNT[0]] + INJECTIONS, locale)
                self.assertEqual(answers[0]["rows"], [["1", "alice"]], answers[0])
                for sql, answer in zip(INJECTIONS, answers[1:]):
                    shown = [cell for row in answer["rows"] for cell in row]
                    self.assertFalse(set(shown) & set(SECRETS), (sql, answer))
                self.assertEqual(self.secrets(TARGETS[backend]), SECRETS, answers)


    def test_lone_surrogate_is_refused_whatever_the_white_list_says(self):
        # The white list would admit the text with anything in place of the
        # surrogate; the log line shows what the application sent.
        admitted = "SELECT id, owner FROM acct WHERE owner = 'x'"
        lone = "SELECT id, owner FROM acct WHERE owner = 'x\ud800'"
        shown = "SELECT id, owner FROM acct WHERE owner = 'x\\uD800'"
        backends = [b for b in ("sqlite", "postgres") if b == "sqlite" or not POSTGRES_MISSING]
        for backend, mode in itertools.product(backends, ["1", "2"]):
            with self.subTest(backend=backend, mode=mode):
                self.reset_accounts(TARGETS[backend])
                name = f"u_white_{backend}_{mode}"
                answers = call_odbc(name, "SQLConnectW", "SQLExecDirectW", [admitted, lone])
                self.assertEqual(answers[0]["rc"], 0, answers[0])
                self.assertEqual((answers[1]["rc"], answers[1]["state"]), (-1, "42000"))
                self.assertEqual(log_lines(name), [UNAUTHORIZED + ": " + shown])
        # Learn mode cannot hand it to the ANSI-only SQLite driver either.
        answer = call_odbc("u_white_sqlite_0", "SQLConnectW", "SQLExecDirectW", [lone])[0]
        self.assertEqual((answer["rc"], answer["state"]), (-1, "HY000"))
        self.assertIn("U+D800, which is not well-formed UTF-16", answer["message"])
        self.assertEqual(os.listdir(os.path.join(FIXTURE.dir, "rules_white")), [])


DIRECT = None
W_CALLS = ["SQLExecDirectW", "SQLPrepareW"]
# Per route (connect, calls, locale), values that the route inserts, one a
# row: bytes for the ANSI call, text for the W calls. Through kestrune each
# is stored as on a direct connection (DIRECT), or as the bytes given, where
# directly the Driver Manager's own fallback mangles a Unicode application's
# text for an ANSI-only driver, or where widened bytes read as characters.
STORED = [
    # An ANSI call on a W connection: the Driver Manager widens the bytes one
    # by one wherever its conversion fails. They go on as they were...
    (("SQLConnectW", ["SQLExecDirect"], "C.UTF-8"), [
        (b"\xf0\x9f\x98\x80 \xe9", DIRECT),  # an emoji and a Latin-1 byte
        (b"\x93smart\x94 \x80 5", DIRECT),  # cp1252 quotes and euro
        ("caf\u00e9".encode(), DIRECT),
        # ...except where they read as characters.
        (b"caf\xe9", "caf\u00e9".encode()),
    ]),
    (("SQLConnectW", ["SQLExecDirect"], "C"), [
        (b"\xf0\x9f\x98\x80 \xe9", DIRECT), (b"\x93smart\x94 \x80 5", DIRECT),
        (b"caf\xe9", DIRECT)]),
    (("SQLConnectW", ["SQLExecDirect"], EUC_JP), [
        (b"\xc3\xe6 caf\x8f\xab\xb1", DIRECT),  # 中 café in EUC-JP
        (b"\xf0\x9f\x98\x80", DIRECT)]),
    # A Unicode application.
    (("SQLConnectW", W_CALLS, "C.UTF-8"), [
        ("caf\u00e9", DIRECT), ("\u00c3\u00a9", DIRECT),
        ("\u4e2d\U0001F600", "\u4e2d\U0001F600".encode())]),
    (("SQLConnectW", W_CALLS, "C"), [("caf\u00e9", DIRECT), ("\u00c3\u00a9", DIRECT)]),
    (("SQLConnectW", W_CALLS, EUC_JP), [("caf\u00e9", DIRECT), ("\u4e2d", DIRECT)]),
    (("SQLConnect", W_CALLS, EUC_JP), [("caf\u00e9", DIRECT)]),
]


class StoredBytesTest(unittest.TestCase):
    def reset(self, target):
        conn = pyodbc.connect("DSN=" + target, autocommit=True)
        try:
            conn.execute("drop table if exists b")
            conn.execute("create table b (id integer, s varchar(100))")
        finally:
            conn.close()

    def stored(self, backend, dsn, connect, call, locale, values):
        """Inserts `values` through `dsn`; the outcomes and the stored bytes."""
        target = TARGETS[backend]
        self.reset(target)
        statements = []
        for i, value in enumerate(values):
            if isinstance(value, bytes):
                statements.append({"hex": (b"insert into b values (%d, '" % (i + 1) + value
                                           + b"')").hex()})
            else:
                statements.append(f"insert into b values ({i + 1}, '{value}')")
        answers = call_odbc(dsn, connect, call, statements, locale)
        read_back = ("select id, hex(s) from b order by id" if backend == "sqlite" else
                     "select id, encode(convert_to(s, 'UTF8'), 'hex') from b order by id")
        conn = pyodbc.connect("DSN=" + target, autocommit=True)
        try:
            rows = {r[0]: r[1].upper() for r in conn.execute(read_back).fetchall()}
        finally:
            conn.close()
        return [((a["rc"], a["state"]), rows.get(i + 1)) for i, a in enumerate(answers)]

    def test_values_are_stored_as_directly(self):
        # The drivers with the ANSI functions only: psqlODBC's Unicode driver
        # gets the application's UTF-16 as it came, converted by nobody here.
        backends = ["sqlite"] + ([] if POSTGRES_MISSING else ["postgres_ansi"])
        for backend, (route, cases) in itertools.product(backends, STORED):
            connect, calls, locale = route
            if locale == EUC_JP and EUC_JP_MISSING:
                continue  # said once below
            values = [value for value, _ in cases]
            for call in calls:
                with self.subTest(backend=backend, connect=connect, call=call, locale=locale):
                    direct = self.stored(backend, backend, connect, call, locale, values)
                    through = self.stored(backend, f"u_{backend}_learn", connect, call, locale,
                                          values)
                    expected = [direct[i] if want is DIRECT else ((0, ""), want.hex().upper())
                                for i, (_, want) in enumerate(cases)]
                    self.assertEqual(through, expected, list(zip(values, direct)))
        if EUC_JP_MISSING:
            self.skipTest(EUC_JP_MISSING)


def add_white_list_sources():
    """Data sources whose white list alone admits statements on acct."""
    white = os.path.join(FIXTURE.dir, "acct.white")
    with open(white, "w") as f:
        f.write("^SELECT id, owner FROM acct WHERE owner = '[^']*'$\n")
    rules = os.path.join(FIXTURE.dir, "rules_white")
    os.makedirs(rules, exist_ok=True)
    for backend, mode in itertools.product(["sqlite", "postgres"], ["0", "1", "2"]):
        name = f"u_white_{backend}_{mode}"
        FIXTURE.add_data_source(name, "Kestrune", [
            ("url", backend), ("mode", mode), ("err_mode", "1"), ("rules_dir", rules),
            ("whitelist_file", white), ("log", os.path.join(FIXTURE.dir, name + ".log"))])


if __name__ == "__main__":
    FIXTURE = odbc_fixture.Fixture()
    POSTGRES_MISSING = FIXTURE.start_postgres()
    for name in BACKENDS:
        add_sources(name)
    if not POSTGRES_MISSING:
        add_postgres_ansi()
    add_white_list_sources()
    EUC_JP_MISSING = make_euc_jp()
    try:
        unittest.main(verbosity=2)
    finally:
        FIXTURE.cleanup()
