"""kestrune under isql: the same script through a direct connection and
through kestrune prints the same thing, errors included."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbc_fixture  # noqa: E402

FIXTURE = None

SCRIPT = """create table {t} (id integer primary key, name varchar(10), score real)
insert into {t} values (1, 'ann', 1.5)
insert into {t} values (2, 'bob', NULL)
select * from {t} order by id
update {t} set score = 2 where id = 2
select name, score from {t} where score > 1
select * from no_such_table
selec 1
"""


def isql(dsn, table):
    result = subprocess.run(["timeout", "60", "isql", "-b", "-v", dsn],
                            input=SCRIPT.format(t=table), capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).replace(table, "T")


def isql_query(*args):
    """isql with `args` before "-b -v", running one query: its exit code and output."""
    result = subprocess.run(["timeout", "60", "isql", *args, "-b", "-v"],
                            input="select 40 + 2\n", capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class IsqlTest(unittest.TestCase):
    def test_same_output_as_a_direct_connection(self):
        direct = isql("sqlite", "isql_direct")
        through = isql("kestrune", "isql_through")
        self.assertEqual(through, direct)
        self.assertIn("bob", direct[1])
        self.assertIn("no such table", direct[1])

    def test_unload_after_every_session(self):
        for round in range(3):
            code, out = isql("kestrune_unload", f"isql_unload{round}")
            self.assertIn("ann", out)

    def test_unknown_target_is_reported(self):
        FIXTURE.add_data_source("kestrune_nowhere", "Kestrune",
                                [("url", "no_such_source")] + FIXTURE.kestrune_keys()[1:])
        code, out = isql("kestrune_nowhere", "x")
        self.assertNotEqual(code, 0)
        self.assertIn("IM002", out)

    def test_connection_strings_and_data_sources_that_lead_back_into_kestrune(self):
        keys = FIXTURE.kestrune_keys()[1:]
        FIXTURE.add_data_source("kestrune_self", "Kestrune", [("url", "kestrune_self")] + keys)
        FIXTURE.add_data_source("kestrune_ping", "Kestrune", [("url", "kestrune_pong")] + keys)
        FIXTURE.add_data_source("kestrune_pong", "Kestrune", [("url", "kestrune_ping")] + keys)
        FIXTURE.add_data_source("kestrune_twice", "Kestrune", [("url", "kestrune")] + keys)
        refused = "leads back into kestrune"
        cases = [
            # A DRIVER naming kestrune, by its entry, by another entry of the
            # same library or by its path, is not passed on.
            (["-k", "DRIVER={Kestrune};DSN=kestrune"], "| 42"),
            (["-k", "DRIVER={KestruneUnload};DSN=kestrune"], "| 42"),
            (["-k", f"DRIVER={FIXTURE.driver};DSN=kestrune"], "| 42"),
            (["-k", "DRIVER={Kestrune};URL=x"], "IM002"),
            # A value beginning with "{" keeps its braces on the way.
            (["-k", "PWD={{abc};DSN=kestrune"], "| 42"),
            # A chain through kestrune twice is served; a loop is refused.
            (["kestrune_twice"], "| 42"),
            (["-k", "DSN=kestrune_twice"], "| 42"),
            (["kestrune_self"], refused),
            (["-k", "DSN=kestrune_self"], refused),
            (["-k", "DRIVER={Kestrune};DSN=kestrune_ping"], refused),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out = isql_query(*args)
                self.assertIn(expected, out)
                self.assertEqual(code, 0 if expected == "| 42" else 1, out)

    def test_threading_three_is_refused_instead_of_hanging(self):
        # A configuration of its own: the entry with Threading=3 makes every
        # connect through this library refuse, by design.
        folder = os.path.join(FIXTURE.dir, "serialised")
        os.mkdir(folder)
        with open(os.path.join(folder, "odbcinst.ini"), "w") as f:
            f.write(f"[KestruneSerial]\nDriver={FIXTURE.driver}\nThreading=3\n\n"
                    f"[SQLite3]\nDriver={odbc_fixture.SQLITE_DRIVER}\n")
        with open(os.path.join(folder, "odbc.ini"), "w") as f:
            f.write(f"[sqlite]\nDriver=SQLite3\nDatabase={FIXTURE.database}\n\n"
                    "[serial]\nDriver=KestruneSerial\nurl=sqlite\nmode=0\n"
                    f"rules_dir={FIXTURE.dir}/rules\nlog={folder}/serial.log\n")
        env = dict(os.environ, ODBCSYSINI=folder, ODBCINI=os.path.join(folder, "odbc.ini"))
        for args in (["serial"], ["-k", "DSN=serial"]):
            with self.subTest(args=args):
                result = subprocess.run(["timeout", "60", "isql", *args, "-b", "-v"],
                                        input="select 1\n", capture_output=True, text=True,
                                        env=env)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn('The driver entry "KestruneSerial" in odbcinst.ini has '
                              "Threading=3", result.stdout)
                self.assertIn("set Threading to 0, 1 or 2", result.stdout)


if __name__ == "__main__":
    FIXTURE = odbc_fixture.Fixture()
    try:
        unittest.main(verbosity=2)
    finally:
        FIXTURE.cleanup()
