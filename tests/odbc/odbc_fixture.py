"""Test data sources for ODBC tests written in Python (pyodbc, isql).

The same data sources as odbc_fixture.h, in a temporary folder of their own:

    import odbc_fixture
    fixture = odbc_fixture.Fixture()      # before the first ODBC call
    ...pyodbc.connect("DSN=kestrune")...
    fixture.cleanup()

"sqlite" is the SQLite ODBC driver over <dir>/test.db, "kestrune" the driver
named by the KESTRUNE_DRIVER environment variable (ctest sets it) with "url"
naming "sqlite", in Learn mode, and "kestrune_unload" the same through a
driver entry with DontDLClose=0. Fixture.add_data_source() adds more, and
Fixture.start_postgres() a PostgreSQL server with its data source "postgres". The
environment variables ODBCSYSINI and ODBCINI point at the files, for this
process and for the programs it starts, and HOME at a folder of its own
(use_own_home). Run under `timeout`.
"""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile

SQLITE_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
POSTGRES_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"
POSTGRES_BIN = "/usr/lib/postgresql/15/bin"


def use_own_home(home):
    """Makes `home` (created here) the home folder of this process and of
    the programs it starts, with the desktop's folders for settings, cache
    and data inside it."""
    os.makedirs(home, exist_ok=True)
    os.environ["HOME"] = home
    for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
        os.environ.pop(name, None)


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
                    f"[SQLite3]\nDriver={SQLITE_DRIVER}\nThreading=3\n\n"
                    f"[PostgreSQL]\nDriver={POSTGRES_DRIVER}\n")
        self.sections = {}
        self.add_data_source("sqlite", "SQLite3", [("Database", self.database)])
        self.add_data_source("kestrune", "Kestrune", self.kestrune_keys())
        self.add_data_source("kestrune_unload", "KestruneUnload", self.kestrune_keys())
        os.environ["ODBCSYSINI"] = self.dir
        os.environ["ODBCINI"] = os.path.join(self.dir, "odbc.ini")
        # The programs this process starts keep their files (isql its
        # history) in a home folder of their own, not in the user's.
        use_own_home(os.path.join(self.dir, "home"))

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

    def start_postgres(self):
        """Starts a throw-away PostgreSQL server on a free loopback port (as
        the "postgres" user when this process is root) and adds the data
        source "postgres" for it. Returns None, or why it cannot run here."""
        if not os.path.exists(os.path.join(POSTGRES_BIN, "initdb")):
            return "PostgreSQL server binaries are missing (" + POSTGRES_BIN + ")"
        if not os.path.exists(POSTGRES_DRIVER):
            return "the PostgreSQL ODBC driver psqlodbcw.so is missing"
        self.pg_dir = tempfile.mkdtemp(prefix="kestrune_pg.")
        prefix = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(self.pg_dir, user.pw_uid, user.pw_gid)
            prefix = ["runuser", "-u", "postgres", "--"]
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        data = os.path.join(self.pg_dir, "data")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        if subprocess.run(prefix + [os.path.join(POSTGRES_BIN, "initdb"), "-D", data, "-A",
                                    "trust", "-U", "postgres", "-E", "UTF8",
                                    "--locale=C.UTF-8"], **quiet).returncode != 0:
            return "initdb failed"
        options = (f"-p {port} -k {self.pg_dir} -c listen_addresses=127.0.0.1 "
                   "-c fsync=off")
        if subprocess.run(prefix + [os.path.join(POSTGRES_BIN, "pg_ctl"), "-D", data, "-l",
                                    os.path.join(self.pg_dir, "server.log"), "-w", "-t",
                                    "60", "-o", options, "start"], **quiet).returncode != 0:
            return "pg_ctl start failed"
        self.pg_stop = prefix + [os.path.join(POSTGRES_BIN, "pg_ctl"), "-D", data, "-m",
                                 "immediate", "-w", "stop"]
        self.add_data_source("postgres", "PostgreSQL", [
            ("Servername", "127.0.0.1"), ("Port", str(port)), ("Database", "postgres"),
            ("Username", "postgres")])
        return None

    def cleanup(self):
        if getattr(self, "pg_stop", None):
            subprocess.run(self.pg_stop, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(self.pg_dir, ignore_errors=True)
        if "KESTRUNE_KEEP_TEST_DIR" not in os.environ:
            shutil.rmtree(self.dir, ignore_errors=True)
