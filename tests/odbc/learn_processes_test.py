"""Learn mode with several processes on one rules directory, through the real
Driver Manager: long-lived connections in processes of their own, fed one
statement at a time, several of them released at once, and a second process
(flock(1)) holding a rule file's lock for a second or more. Every sequence
ends with a fresh Block connection that must admit every statement that a
Learn connection had acknowledged."""
import os
import re
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbc_fixture  # noqa: E402
import pyodbc  # noqa: E402

FIXTURE = None

# One connection to the data source named by argv[1], for as long as the
# process lives; each line of input is a statement, each line of output
# "ok" or the error's SQLSTATE. "close" disconnects.
WORKER = r"""
import sys, pyodbc
conn = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
print("ready", flush=True)
for line in sys.stdin:
    line = line.rstrip("\n")
    if line == "close":
        conn.close()
        print("closed", flush=True)
        break
    try:
        conn.execute(line).fetchall()
        print("ok", flush=True)
    except pyodbc.Error as e:
        print(e.args[0], flush=True)
"""

# Two templates with one CRC-32: their rules share one rule file.
COLLIDING = ("select a as guszrictzu from t where a = {}",
             "select a as kpgfslzdni from t where a = {}")


class Worker:
    def __init__(self, dsn):
        self.proc = subprocess.Popen(["timeout", "120", sys.executable, "-c", WORKER, dsn],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def answer(self):
        return self.proc.stdout.readline().strip()

    def run(self, sql):
        self.send(sql)
        return self.answer()

    def close(self):
        self.send("close")
        answer = self.answer()
        self.proc.wait()
        return answer


def rule_file(rules_dir, sql):
    """The rule file of a statement whose literals are all integers."""
    template = re.sub(r"\b\d+\b", "0", sql)
    return os.path.join(rules_dir, "%08x" % zlib.crc32(template.encode()))


class Holder:
    """flock(1) holding a rule file's lock for `seconds`."""
    def __init__(self, path, seconds):
        self.proc = subprocess.Popen(["flock", "-x", path, "sh", "-c", f"echo locked; sleep {seconds}"],
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "locked"

    def wait(self):
        self.proc.wait()


# Steps: ("start", worker, mode) connects a worker in Learn ("learn") or
# Block ("block") mode; ("run", worker, sql) runs a statement that must be
# acknowledged; ("runall", [workers], f) sends f(i) to the i-th worker, all
# at once, and then collects the answers; ("hold", sql, seconds) has flock(1)
# take the lock of sql's rule file; ("release",) waits for it to let go;
# ("close", worker).
SEQUENCES = [
    ("eight processes learn one new template at once",
     [("start", f"l{i}", "learn") for i in range(8)] +
     [("runall", [f"l{i}" for i in range(8)], lambda i: f"select b from t where b = {i}")] +
     [("close", f"l{i}") for i in range(8)]),
    ("two templates of one rule file learnt at once",
     [("start", f"l{i}", "learn") for i in range(8)] +
     [("runall", [f"l{i}" for i in range(8)], lambda i: COLLIDING[i % 2].format(i))] +
     [("close", f"l{i}") for i in range(8)]),
    ("a fresh learner meets a wide rule whose file is locked",
     [("start", "w", "learn"), ("run", "w", "select a from t where a = 1"),
      ("run", "w", "select a from t where a = 2"), ("close", "w"),
      ("hold", "select a from t where a = 1", 1.1),
      ("start", "l", "learn"), ("run", "l", "select a from t where a = 7"),
      ("release",), ("close", "l")]),
    ("a widening whose file is locked is stored later",
     [("start", "l", "learn"), ("run", "l", "select c from t where a = 1"),
      ("run", "l", "select c from t where a = 1"),
      ("hold", "select c from t where a = 1", 1.5),
      ("run", "l", "select c from t where a = 5"),
      ("release",), ("run", "l", "select c from t where a = 1"), ("close", "l")]),
    ("Block admits while the file is locked",
     [("start", "l", "learn"), ("run", "l", "select d from t where a = 1"), ("close", "l"),
      ("hold", "select d from t where a = 1", 1.5),
      ("start", "b", "block"), ("run", "b", "select d from t where a = 1"),
      ("release",), ("close", "b")]),
    ("two long-lived learners widen their own cached copies",
     [("start", "p1", "learn"), ("start", "p2", "learn"),
      ("run", "p1", "select e from t where a = 1 and b = 1"),
      ("run", "p1", "select e from t where a = 1 and b = 1"),
      ("run", "p2", "select e from t where a = 1 and b = 1"),
      ("run", "p1", "select e from t where a = 2 and b = 1"),
      ("run", "p2", "select e from t where a = 1 and b = 2"),
      ("close", "p1"), ("close", "p2")]),
    ("a long-lived Block connection sees a rule widened elsewhere",
     [("start", "l", "learn"), ("run", "l", "select f from t where a = 1"), ("close", "l"),
      ("start", "b", "block"), ("run", "b", "select f from t where a = 1"),
      ("start", "l2", "learn"), ("run", "l2", "select f from t where a = 2"), ("close", "l2"),
      ("run", "b", "select f from t where a = 2"), ("close", "b")]),
]


class LearnProcessesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        conn = pyodbc.connect("DSN=sqlite", autocommit=True)
        conn.execute("create table t (a integer, b integer, c, d, e, f, g)")
        conn.close()

    def data_sources(self, name):
        rules = os.path.join(FIXTURE.dir, name)
        os.mkdir(rules)
        for mode, digit in (("learn", "0"), ("block", "2")):
            FIXTURE.add_data_source(f"{name}_{mode}", "Kestrune", [
                ("url", "sqlite"), ("mode", digit), ("rules_dir", rules),
                ("log", os.path.join(FIXTURE.dir, name + ".log"))])
        return rules

    def test_sequences(self):
        for number, (title, steps) in enumerate(SEQUENCES):
            with self.subTest(title):
                name = f"seq{number}"
                rules = self.data_sources(name)
                workers, holder, acknowledged = {}, None, []
                for step in steps:
                    if step[0] == "start":
                        workers[step[1]] = Worker(f"{name}_{step[2]}")
                    elif step[0] == "run":
                        self.assertEqual(workers[step[1]].run(step[2]), "ok", step)
                        acknowledged.append(step[2])
                    elif step[0] == "runall":
                        for i, worker in enumerate(step[1]):
                            workers[worker].send(step[2](i))
                        for i, worker in enumerate(step[1]):
                            self.assertEqual(workers[worker].answer(), "ok", step[2](i))
                            acknowledged.append(step[2](i))
                    elif step[0] == "hold":
                        holder = Holder(rule_file(rules, step[1]), step[2])
                    elif step[0] == "release":
                        holder.wait()
                    elif step[0] == "close":
                        self.assertEqual(workers[step[1]].close(), "closed")
                block = Worker(f"{name}_block")
                refused = [sql for sql in acknowledged if block.run(sql) != "ok"]
                block.close()
                self.assertEqual(refused, [])
                with open(os.path.join(FIXTURE.dir, name + ".log")) as log:
                    self.assertEqual(log.read(), "")

    def test_store_failing_to_the_end_is_logged(self):
        rules = self.data_sources("lost")
        learner = Worker("lost_learn")
        sql = "select g from t where a = 1"
        self.assertEqual(learner.run(sql), "ok")
        self.assertEqual(learner.run(sql), "ok")
        holder = Holder(rule_file(rules, sql), 4)
        self.assertEqual(learner.run("select g from t where a = 5"), "ok")
        self.assertEqual(learner.close(), "closed")  # still locked: given up
        holder.wait()
        with open(os.path.join(FIXTURE.dir, "lost.log")) as f:
            lines = [line[20:] for line in f.read().splitlines()]
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r'^rule store error: rule [0-9a-f]{8} could not be stored in "' +
                         re.escape(rules) + r'", and is lost: select g from t where a = 0$')


if __name__ == "__main__":
    FIXTURE = odbc_fixture.Fixture()
    try:
        unittest.main(verbosity=2)
    finally:
        FIXTURE.cleanup()
