"""Test data sources for ODBC tests written in Python (pyodbc, isql).

The same data sources as odbc_fixture.h, in a temporary folder of their own:

    import odbc_fixture
    fixture = odbc_fixture.Fixture()      # before the first ODBC call
    ...pyodbc.connect("DSN=kestrune")...
    fixture.cleanup()

"sqlite" is the SQLite ODBC driver over <dir>/test.db, "kestrune" the driver
named by the KESTRUNE_DRIVER environment variable (ctest sets it) with "url"
naming "sqlite", in Learn mode, and "kestrune_unload" the same through a
driver entry with DontDLClose=0. Fixture.add_data_source() adds more. The
environment variables ODBCSYSINI and ODBCINI point at the files, for this
process and for the programs it starts. Run under `timeout`.
"""
import os
import shutil
import tempfile

SQLITE_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"


class Fixture:
    def __init__(self):
        self.driver = os.environ["KESTRUNE_DRIVER"]
        self.dir = tempfile.mkdtemp(prefix="kestrune_py.")
        os.mkdir(os.path.join(self.dir, "rules"))
        # Threading=3: the SQLite ODBC driver corrupts its heap now and then
        # when threads connect and disconnect at once, directly as much as
        # through kestrune, so the Driver Manager serialises calls into it.
        with open(os.path.join(self.dir, "odbcinst.ini"), "w") as f:
            f.write(f"[Kestrune]\nDriver={self.driver}\n\n"
                    f"[KestruneUnload]\nDriver={self.driver}\nDontDLClose=0\n\n"
                    f"[SQLite3]\nDriver={SQLITE_DRIVER}\nThreading=3\n")
        self.sections = {}
        self.add_data_source("sqlite", "SQLite3", [("Database", self.database)])
        self.add_data_source("kestrune", "Kestrune", self.kestrune_keys())
        self.add_data_source("kestrune_unload", "KestruneUnload", self.kestrune_keys())
        os.environ["ODBCSYSINI"] = self.dir
        os.environ["ODBCINI"] = os.path.join(self.dir, "odbc.ini")

    @property
    def database(self):
        return os.path.join(self.dir, "test.db")

    def kestrune_keys(self):
        return [("url", "sqlite"), ("mode", "0"),
                ("rules_dir", os.path.join(self.dir, "rules")),
                ("log", os.path.join(self.dir, "kestrune.log"))]

    def add_data_source(self, name, driver, keys):
        self.sections[name] = [("Driver", driver)] + list(keys)
        with open(os.path.join(self.dir, "odbc.ini"), "w") as f:
            for section, pairs in self.sections.items():
                f.write(f"[{section}]\n")
                for key, value in pairs:
                    f.write(f"{key}={value}\n")
                f.write("\n")

    def cleanup(self):
        if "KESTRUNE_KEEP_TEST_DIR" not in os.environ:
            shutil.rmtree(self.dir, ignore_errors=True)
