"""The installed system: `cmake --install` into a temporary prefix, the
installed driver registered with `odbcinst -i -d -f` from the installed entry,
a data source added through the entry's Setup= library, and isql connected
through the installed driver to a SQLite database.

ctest passes the build (KESTRUNE_CMAKE, KESTRUNE_BUILD_DIR) and the layout it
was configured with, each path relative to the prefix: KESTRUNE_ENTRY,
KESTRUNE_DRIVER_DIR, KESTRUNE_VIEWER (empty without the viewer),
KESTRUNE_SETUP_MODULE (1 when the setup module is built) and
KESTRUNE_HELP_SOURCE, the help page of the source tree.
"""
import configparser
import ctypes
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "odbc"))
from odbc_fixture import SQLITE_DRIVER, use_own_home  # noqa: E402

ODBC_ADD_DSN = 1
SCRIPT = """create table pet (id integer primary key, name varchar(10))
insert into pet values (1, 'ann')
select name from pet where id = 1
"""


def install(prefix):
    result = subprocess.run([os.environ["KESTRUNE_CMAKE"], "--install",
                             os.environ["KESTRUNE_BUILD_DIR"], "--prefix", prefix],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)


def read_ini(path):
    ini = configparser.ConfigParser(interpolation=None)
    ini.optionxform = str
    ini.read(path)
    return ini


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kestrune_install.")
        use_own_home(os.path.join(cls.dir, "home"))  # isql's history goes there
        cls.prefix = os.path.join(cls.dir, "prefix")
        # Twice, as an upgrade over an earlier installation does.
        install(cls.prefix)
        install(cls.prefix)
        cls.entry = os.path.join(cls.prefix, os.environ["KESTRUNE_ENTRY"])
        cls.driver = os.path.join(cls.prefix, os.environ["KESTRUNE_DRIVER_DIR"],
                                  "libkestrune.so")

    @classmethod
    def tearDownClass(cls):
        if "KESTRUNE_KEEP_TEST_DIR" not in os.environ:
            shutil.rmtree(cls.dir, ignore_errors=True)

    def test_layout(self):
        driver_dir = os.path.dirname(self.driver)
        self.assertTrue(os.path.isfile(self.driver))
        entry = read_ini(self.entry)["Kestrune"]
        self.assertEqual(entry["Driver"], self.driver)
        self.assertEqual(entry["Setup"], self.driver)

        help_source = os.environ["KESTRUNE_HELP_SOURCE"]
        if os.environ["KESTRUNE_SETUP_MODULE"] == "1":
            # The setup module lies beside the driver, and its help page
            # beside it in turn.
            self.assertTrue(os.path.isfile(os.path.join(driver_dir, "libkestrune_setup.so")))
            self.assertTrue(filecmp.cmp(os.path.join(driver_dir, "help", "index.html"),
                                        help_source, shallow=False))
        if os.environ["KESTRUNE_VIEWER"]:
            viewer = os.path.join(self.prefix, os.environ["KESTRUNE_VIEWER"])
            self.assertTrue(os.access(viewer, os.X_OK))
            # Where Help Topics looks, from the program's own folder.
            page = os.path.join(os.path.dirname(viewer), "..", "share", "quorvane",
                                "help", "index.html")
            self.assertTrue(filecmp.cmp(page, help_source, shallow=False))

    def test_connect_through_the_installed_driver(self):
        odbc = os.path.join(self.dir, "odbc")
        rules = os.path.join(self.dir, "rules")
        os.mkdir(odbc)
        os.mkdir(rules)
        with open(os.path.join(odbc, "odbcinst.ini"), "w") as f:
            f.write(f"[SQLite3]\nDriver={SQLITE_DRIVER}\n")
        with open(os.path.join(odbc, "odbc.ini"), "w") as f:
            f.write(f"[sqlite]\nDriver=SQLite3\nDatabase={os.path.join(self.dir, 'test.db')}\n")
        os.environ["ODBCSYSINI"] = odbc
        os.environ["ODBCINI"] = os.path.join(odbc, "odbc.ini")

        result = subprocess.run(["odbcinst", "-i", "-d", "-f", self.entry],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        registered = read_ini(os.path.join(odbc, "odbcinst.ini"))["Kestrune"]
        self.assertEqual(registered["Driver"], self.driver)
        self.assertEqual(registered["Setup"], self.driver)

        # The installer loads the registered Setup= library, which without a
        # window writes nothing and says how to add a data source instead.
        installer = ctypes.CDLL("libodbcinst.so.2")
        self.assertEqual(installer.SQLConfigDataSource(None, ODBC_ADD_DSN, b"Kestrune",
                                                       b"DSN=guarded\0\0"), 0)
        code = ctypes.c_uint32()
        message = ctypes.create_string_buffer(1024)
        installer.SQLInstallerError(1, ctypes.byref(code), message, len(message), None)
        self.assertIn(b"odbcinst -i -s", message.value)

        source = os.path.join(self.dir, "guarded.ini")
        with open(source, "w") as f:
            f.write(f"[guarded]\nDriver=Kestrune\nurl=sqlite\nmode=0\nrules_dir={rules}\n"
                    f"log={os.path.join(self.dir, 'kestrune.log')}\n")
        result = subprocess.run(["odbcinst", "-i", "-s", "-f", source],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        result = subprocess.run(["timeout", "60", "isql", "-b", "-v", "guarded"],
                                input=SCRIPT, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("ann", result.stdout)
        # The installed driver stood in between: it learnt the statements.
        self.assertTrue(os.listdir(rules))


if __name__ == "__main__":
    unittest.main(verbosity=2)
