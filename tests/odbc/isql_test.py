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


if __name__ == "__main__":
    FIXTURE = odbc_fixture.Fixture()
    try:
        unittest.main(verbosity=2)
    finally:
        FIXTURE.cleanup()
