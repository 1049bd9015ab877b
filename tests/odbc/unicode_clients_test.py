"""A Unicode application (pyodbc calls the W functions) through kestrune: on
SQLite and on PostgreSQL through its Unicode driver, the same statements run
directly, through kestrune in Learn mode and then in Block mode on the rules
Learn wrote, and the rows, read back as bytes on a direct connection, must be
equal. An ANSI application (isql) is admitted by the rules a Unicode one
learnt."""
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

BACKENDS = {
    "sqlite": ("sqlite", "select id, hex(s) from w order by id"),
    "postgres": ("postgres",
                 "select id, encode(convert_to(s, 'UTF8'), 'hex') from w order by id"),
}


def add_sources(backend):
    """Learn and Block data sources of `backend` over one rules directory."""
    target = BACKENDS[backend][0]
    rules = os.path.join(FIXTURE.dir, "rules_unicode_" + backend)
    os.makedirs(rules, exist_ok=True)
    for suffix, mode in (("learn", "0"), ("block", "2")):
        FIXTURE.add_data_source(f"u_{backend}_{suffix}", "Kestrune", [
            ("url", target), ("mode", mode), ("err_mode", "1"), ("rules_dir", rules),
            ("log", os.path.join(FIXTURE.dir, f"u_{backend}_{suffix}.log"))])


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

    def test_sqlite_rows_are_the_same_as_direct(self):
        # The SQLite ODBC driver offers the ANSI functions only: below
        # kestrune, as on a direct connection, the Driver Manager converts the
        # statements for it and mangles those beyond the Basic Multilingual
        # Plane, which then fail alike (the DELETE even loses its WHERE).
        outcomes, _, _ = self.same_as_direct("sqlite")
        self.assertEqual(outcomes[0], "ok")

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
        # Within the Basic Multilingual Plane: the SQLite driver below is
        # an ANSI one (see above).
        sql = "select 'learnt by pyodbc: \u0127\u00e9\u03a9' as x"
        conn = pyodbc.connect("DSN=u_sqlite_learn", autocommit=True)
        conn.execute(sql).fetchall()
        conn.close()
        result = subprocess.run(["timeout", "60", "isql", "-b", "-v", "u_sqlite_block"],
                                input=sql + "\n", capture_output=True, text=True)
        self.assertIn("learnt by pyodbc: \u0127\u00e9\u03a9", result.stdout)
        self.assertNotIn(UNAUTHORIZED, result.stdout + result.stderr)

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


if __name__ == "__main__":
    FIXTURE = odbc_fixture.Fixture()
    POSTGRES_MISSING = FIXTURE.start_postgres()
    for name in BACKENDS:
        add_sources(name)
    try:
        unittest.main(verbosity=2)
    finally:
        FIXTURE.cleanup()
