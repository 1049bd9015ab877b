"""kestrune guarding a SQLite database under isql and pyodbc, clients nobody
here wrote. One isql process learns the application's statements; other isql
processes and this pyodbc process then run on the same rules directory in
Block and Alert mode."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbc_fixture  # noqa: E402
import pyodbc  # noqa: E402

FIXTURE = None

UNAUTHORIZED = "Unauthorized SQL statement"
MISSING = "select * from missing_table where id = 1"

LEARNT = [
    "select name from item where id = 1",
    "select name from item where id = 2",  # widens the id to any number
    "select name, price from item where name = 'ann'",
    "select name from item where id = ?",
    MISSING,  # fails at the database, and is learnt all the same
]


def add_sources():
    """Data sources in every mode over one rules directory, each with a log of
    its own. All are written before the first connection of this process."""
    rules = os.path.join(FIXTURE.dir, "guard_rules")
    os.mkdir(rules)
    for name, mode, err_mode in (("guard_learn", "0", "0"),
                                 ("guard_alert", "1", "0"),
                                 ("guard_block", "2", "0"),
                                 ("guard_block_detail", "2", "1")):
        FIXTURE.add_data_source(name, "Kestrune", [
            ("url", "sqlite"), ("mode", mode), ("err_mode", err_mode),
            ("rules_dir", rules), ("log", log_path(name))])
    white = os.path.join(FIXTURE.dir, "white.txt")
    with open(white, "w") as f:
        f.write("^select count\\(\\*\\) from item$\n")
    FIXTURE.add_data_source("guard_white", "Kestrune", [
        ("url", "sqlite"), ("mode", "2"), ("err_mode", "1"), ("rules_dir", rules),
        ("log", log_path("guard_white")), ("whitelist_file", white)])


def log_path(name):
    return os.path.join(FIXTURE.dir, name + ".log")


def log_lines(name):
    """The log's lines without their time stamps."""
    try:
        with open(log_path(name), "rb") as f:
            return [line[20:].decode() for line in f.read().splitlines()]
    except FileNotFoundError:
        return []


def isql(dsn, statements):
    """Runs the statements in an isql process of its own; its whole output."""
    result = subprocess.run(["timeout", "60", "isql", "-b", "-v", dsn],
                            input="".join(s + "\n" for s in statements),
                            capture_output=True, text=True)
    return result.stdout + result.stderr


def item_count():
    conn = pyodbc.connect("DSN=sqlite", autocommit=True)
    try:
        return conn.execute("select count(*) from item").fetchone()[0]
    finally:
        conn.close()


class GuardClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        add_sources()
        conn = pyodbc.connect("DSN=sqlite", autocommit=True)
        conn.execute("create table item (id integer primary key, name text, price real)")
        conn.execute("insert into item values (1, 'ann', 1.5), (2, 'bob', 2.5), (3, 'cy', 3.5)")
        conn.close()
        cls.learn_output = isql("guard_learn", LEARNT)

    def refused(self, dsn, sql):
        """The pyodbc error of a statement that must not run."""
        conn = pyodbc.connect("DSN=" + dsn, autocommit=True)
        try:
            with self.assertRaises(pyodbc.Error) as caught:
                conn.execute(sql)
            return caught.exception.args
        finally:
            conn.close()

    def test_learning_process_saw_no_alert(self):
        self.assertIn("no such table", self.learn_output)
        self.assertEqual(len(os.listdir(os.path.join(FIXTURE.dir, "guard_rules"))), len(LEARNT) - 1)
        self.assertEqual(log_lines("guard_learn"), [])

    def test_isql_in_block_mode(self):
        before = len(log_lines("guard_block_detail"))
        out = isql("guard_block_detail", [
            "select name from item where id = 3",
            "select name from item where id = 1 or 1 = 1",
            "delete from item",
        ])
        self.assertIn("| cy ", out)
        # isql speaks ODBC 2: the Driver Manager shows it 42000 as 37000.
        self.assertIn("[37000]" + UNAUTHORIZED + ": select name from item where id = 1 or 1 = 1",
                      out)
        self.assertIn("[37000]" + UNAUTHORIZED + ": delete from item", out)
        self.assertEqual(item_count(), 3)
        self.assertEqual(log_lines("guard_block_detail")[before:], [
            UNAUTHORIZED + ": select name from item where id = 1 or 1 = 1",
            UNAUTHORIZED + ": delete from item"])

        # The generic diagnostic, HY000, is S1000 to an ODBC 2 client.
        out = isql("guard_block", ["select name, price from item where name = 'bob'"])
        self.assertIn("[S1000]SQL Error", out)
        self.assertNotIn("bob", out.replace("name = 'bob'", ""))

    def test_pyodbc_in_block_mode(self):
        conn = pyodbc.connect("DSN=guard_block_detail", autocommit=True)
        try:
            self.assertEqual(conn.execute("select name from item where id = 3").fetchone()[0], "cy")
            self.assertEqual(
                conn.execute("select name, price from item where name = 'ann'").fetchone()[1], 1.5)
            # A parameter marker is no literal: every value passes, through
            # SQLPrepare and SQLExecute.
            cur = conn.cursor()
            self.assertEqual([cur.execute("select name from item where id = ?", n).fetchone()[0]
                              for n in (1, 2, 3)], ["ann", "bob", "cy"])
        finally:
            conn.close()

        state, message = self.refused("guard_block_detail", "select id from item")
        self.assertEqual(state, "42000")
        self.assertIn(UNAUTHORIZED + ": select id from item", message)
        state, message = self.refused("guard_block", "select id from item where name = 'x' or 1 = 1")
        self.assertEqual(state, "HY000")
        self.assertIn("SQL Error", message)
        self.assertEqual(log_lines("guard_block")[-1],
                         UNAUTHORIZED + ": select id from item where name = 'x' or 1 = 1")

    def test_white_list_admits_only_the_whole_statement(self):
        conn = pyodbc.connect("DSN=guard_white", autocommit=True)
        try:
            self.assertEqual(conn.execute("select count(*) from item").fetchone()[0], 3)
        finally:
            conn.close()
        # The admitted statement as a line of a string literal: ^ and $ must
        # not anchor at its line breaks, or every row comes back.
        for smuggled in ("select name from item where name = '\nselect count(*) from item\n'"
                         " or 1=1",
                         "select name from item where name = '\r\nselect count(*) from item"
                         "\r\n' or 1=1"):
            state, message = self.refused("guard_white", smuggled)
            self.assertEqual(state, "42000")
            escaped = smuggled.replace("\r", "\\x0D").replace("\n", "\\x0A")
            self.assertEqual(log_lines("guard_white")[-1], UNAUTHORIZED + ": " + escaped)

    def test_real_driver_errors(self):
        # pyodbc calls the Unicode functions: the report names the one called.
        statement_line = "Statement: " + MISSING + "\\x0A"
        state, message = self.refused("guard_alert", MISSING)
        self.assertIn("no such table: missing_table", message)
        line = log_lines("guard_alert")[-1]
        self.assertTrue(line.startswith("Detected SQL Error: SQLExecDirectW: " + statement_line),
                        line)
        self.assertIn("no such table: missing_table", line)

        state, message = self.refused("guard_block", MISSING)
        self.assertEqual(state, "HY000")
        self.assertIn("SQL Error", message)
        self.assertNotIn("missing_table", message)
        line = log_lines("guard_block")[-1]
        self.assertTrue(line.startswith("Blocked SQL Error: SQLExecDirectW: " + statement_line),
                        line)
        self.assertIn("no such table: missing_table", line)

    def test_isql_in_alert_mode_runs_and_reports_once(self):
        before = len(log_lines("guard_alert"))
        out = isql("guard_alert", ["select count(*) as n from item"])
        self.assertIn("| 3 ", out)
        self.assertEqual(log_lines("guard_alert")[before:],
                         [UNAUTHORIZED + ": select count(*) as n from item"])


if __name__ == "__main__":
    FIXTURE = odbc_fixture.Fixture()
    try:
        unittest.main(verbosity=2)
    finally:
        FIXTURE.cleanup()
