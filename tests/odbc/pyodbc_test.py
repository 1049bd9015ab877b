"""kestrune under pyodbc, a client nobody here wrote: every case runs the same
steps on a direct connection to the SQLite data source and through kestrune
and expects the same answers."""
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbc_fixture  # noqa: E402
import pyodbc  # noqa: E402

FIXTURE = None


def connect(dsn, **kwargs):
    return pyodbc.connect(f"DSN={dsn}", **kwargs)


class PyodbcTest(unittest.TestCase):
    def both(self, steps):
        """Runs steps(connection, table) directly and through kestrune."""
        results = []
        for dsn, table in (("sqlite", "t_direct"), ("kestrune", "t_through")):
            with self.subTest(dsn=dsn):
                conn = connect(dsn, autocommit=True)
                try:
                    results.append(steps(conn, table))
                finally:
                    conn.close()
        self.assertEqual(results[1], results[0])
        return results[0]

    def test_create_insert_select(self):
        def steps(conn, table):
            cur = conn.cursor()
            cur.execute(f"create table {table} (id integer primary key, name text, score real)")
            cur.executemany(f"insert into {table} values (?, ?, ?)",
                            [(1, "ann", 1.5), (2, "bob", None), (3, "cy's", -0.25)])
            cur.execute(f"select id, name, score from {table} where id >= ? order by id", 2)
            names = [d[0] for d in cur.description]
            rows = [tuple(r) for r in cur.fetchall()]
            cur.execute(f"update {table} set score = 0 where score is null")
            return names, rows, cur.rowcount
        names, rows, count = self.both(steps)
        self.assertEqual(rows, [(2, "bob", None), (3, "cy's", -0.25)])
        self.assertEqual(count, 1)

    def test_text_of_the_basic_multilingual_plane(self):
        def steps(conn, table):
            cur = conn.cursor()
            cur.execute(f"create table {table}_u (s text)")
            cur.execute(f"insert into {table}_u values (?)", "grüße, 東京, ǅ")
            return cur.execute(f"select s from {table}_u").fetchone()[0]
        self.assertEqual(self.both(steps), "grüße, 東京, ǅ")

    def test_commit_and_rollback(self):
        def steps(conn, table):
            conn.autocommit = False
            cur = conn.cursor()
            cur.execute(f"create table {table}_tx (n integer)")
            conn.commit()
            cur.execute(f"insert into {table}_tx values (1)")
            conn.rollback()
            cur.execute(f"insert into {table}_tx values (2)")
            conn.commit()
            other = connect("sqlite", autocommit=True)
            seen = [r[0] for r in other.execute(f"select n from {table}_tx").fetchall()]
            other.close()
            return seen
        self.assertEqual(self.both(steps), [2])

    def test_errors_are_the_real_drivers(self):
        def steps(conn, table):
            errors = []
            for sql in ("select * from no_such_table", "selec 1"):
                with self.assertRaises(pyodbc.Error) as caught:
                    conn.execute(sql)
                errors.append((type(caught.exception).__name__, caught.exception.args))
            return errors
        errors = self.both(steps)
        self.assertIn("no such table", errors[0][1][1])

    def test_tables_and_columns(self):
        def steps(conn, table):
            conn.execute(f"create table {table}_cat (id integer primary key, label varchar(9))")
            cur = conn.cursor()
            tables = [(r.table_name, r.table_type) for r in cur.tables(table=f"{table}_cat")]
            columns = [(r.column_name, r.type_name, r.nullable)
                       for r in cur.columns(table=f"{table}_cat")]
            return [t.replace(table, "T") for t, _ in tables], columns
        tables, columns = self.both(steps)
        self.assertEqual(tables, ["T_cat"])
        self.assertEqual([c[0] for c in columns], ["id", "label"])

    def test_close_with_cursors_left_open(self):
        # pyodbc leaves its cursors open when the connection closes.
        for round in range(20):
            conn = connect("kestrune", autocommit=True)
            conn.execute("create table if not exists open_t (n integer)")
            conn.execute("insert into open_t values (1), (2)")
            kept = [conn.execute("select n from open_t") for _ in range(3)]
            kept[0].fetchone()
            prepared = conn.cursor()
            prepared.execute("select n from open_t where n > ?", 0)
            conn.close()
        conn = connect("kestrune")
        self.assertEqual(conn.execute("select count(*) from open_t").fetchone()[0], 40)
        conn.close()

    def test_refused_statement_longer_than_a_diagnostic_can_say(self):
        # Block mode, the alert subject and the whole statement in the message:
        # over 40,000 bytes, more than a diagnostic's length can count.
        rules = os.path.join(FIXTURE.dir, "long_rules")
        os.makedirs(rules, exist_ok=True)
        FIXTURE.add_data_source("kestrune_long_refusal", "Kestrune", [
            ("url", "sqlite"), ("mode", "2"), ("err_mode", "1"), ("rules_dir", rules),
            ("log", os.path.join(FIXTURE.dir, "long_refusal.log"))])
        statement = "select '" + "x" * 40000 + "'"
        conn = connect("kestrune_long_refusal", autocommit=True)
        try:
            with self.assertRaises(pyodbc.Error) as caught:
                conn.execute(statement)
        finally:
            conn.close()
        state, message = caught.exception.args
        self.assertEqual(state, "42000", message[:200])
        self.assertIn("Unauthorized SQL statement", message)
        self.assertIn("select 'xxxx", message)
        # Cut to what a diagnostic buffer can hold; pyodbc adds the SQLSTATE
        # and the function's name around it.
        self.assertGreater(len(message), 32000)
        self.assertLess(len(message), 32767 + 100)

    def test_threads(self):
        conn = connect("kestrune", autocommit=True)
        conn.execute("create table if not exists thread_t (n integer)")
        conn.execute("insert into thread_t values (7)")
        conn.close()
        failures = []

        def work():
            try:
                for _ in range(25):
                    c = connect("kestrune")
                    if c.execute("select n from thread_t").fetchone()[0] != 7:
                        failures.append("wrong row")
                    c.close()
            except Exception as e:  # noqa: BLE001
                failures.append(repr(e))
        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])


if __name__ == "__main__":
    FIXTURE = odbc_fixture.Fixture()
    try:
        unittest.main(verbosity=2)
    finally:
        FIXTURE.cleanup()
