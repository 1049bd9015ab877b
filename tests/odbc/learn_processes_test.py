"""Learn mode with several processes on one rules directory, through the real
Driver Manager: long-lived connections in processes of their own, fed one
statement at a time, several of them released at once, a second process
(flock(1)) holding a rule file's lock for a second or more, and rule files
saved, deleted or damaged from outside as the viewer or a disk would. Every
sequence ends with a fresh Block connection that must admit every statement
that a Learn connection had acknowledged (unless the sequence names it as
taken back from outside), and with the log lines the sequence expects."""
import errno
import os
import random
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

# A file size limit below the rule file of a statement with LARGE_IN_LIST
# literals, above that of one literal and the log's lines.
FSIZE_LIMIT = 16384
LARGE_IN_LIST = 1000

# One connection to the data source named by argv[1], for as long as the
# process lives; each line of input is a statement, each line of output
# "ok" or the error's SQLSTATE. "close" disconnects. "timed " before a
# statement, and "timedclose", add the seconds that the call took.
WORKER = r"""
import sys, time, pyodbc
conn = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
print("ready", flush=True)
for line in sys.stdin:
    line = line.rstrip("\n")
    timed = line.startswith("timed")
    if timed:
        line = line[len("timed"):].lstrip(" ")
    start = time.monotonic()
    took = lambda: f" {time.monotonic() - start:.3f}" if timed else ""
    if line == "close":
        conn.close()
        print("closed" + took(), flush=True)
        break
    if line == "exit":  # ends without disconnecting, as a killed process
        import os
        os._exit(0)
    try:
        conn.execute(line).fetchall()
        print("ok" + took(), flush=True)
    except pyodbc.Error as e:
        print(e.args[0], flush=True)
"""

# Two templates with one CRC-32: their rules share one rule file.
COLLIDING = ("select a as guszrictzu from t where a = {}",
             "select a as kpgfslzdni from t where a = {}")


class Worker:
    """A worker process; `fsize` puts a file size limit (bytes) on it."""
    def __init__(self, dsn, fsize=None):
        command = ["timeout", "120", sys.executable, "-c", WORKER, dsn]
        if fsize is not None:
            command = ["prlimit", f"--fsize={fsize}"] + command
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ready(self):
        assert self.proc.stdout.readline().strip() == "ready"
        return self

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

    def exit(self):
        self.send("exit")
        self.proc.wait()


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


def damaged(how, data):
    """The bytes of a rule file `data` damaged as a disk or a copy would."""
    if how == "cut by 10 bytes":
        return data[:-10]
    if how == "300 random bytes":
        return bytes(random.Random(27).randrange(256) for _ in range(300))
    if how == "20 bytes after the header overwritten":
        return data[:35] + b"\xa5" * 20 + data[55:]
    return b""  # "no bytes at all"


def replace_file(path, data):
    """Puts `data` at `path` as the viewer saves: a new file renamed over it."""
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


LOCKED = "other writers kept the file locked for 750 ms"
# The seconds a store waits for a rule file's lock before it gives up.
PATIENCE = 0.75


def store_kept(template=None, reason=None):
    """The line of a rule (of `template`, or any) whose store failed and that is
    kept to be stored again; it ends with the reason (`reason`, or any)."""
    return (r'^rule store error: rule [0-9a-f]{8} could not be stored in ".*", and is kept to be '
            r'stored again: ' + (".*" if template is None else re.escape(template)) + ': ' +
            (".+" if reason is None else re.escape(reason)) + '$')


DAMAGED_KEPT = (r'^rule store error: rule file "(.*/[0-9a-f]{8})" could not be read whole: it is kept as '
                r'"\1\.damaged\.1", and its rules read whole are stored anew$')


def store_lost(reason):
    """The line of a rule whose store failed at the disconnect as well."""
    return (r'^rule store error: rule [0-9a-f]{8} could not be stored in ".*", and is lost: .*: ' +
            re.escape(reason) + '$')


DAMAGED_NOT_KEPT = (r'^rule store error: rule file ".*/[0-9a-f]{8}" could not be read whole, and its rules read '
                    r'whole are stored anew without a copy of it: damaged file could not be kept: 99 copies '
                    r'of it are kept already$')


def damage_sequence(how, refused):
    """Two colliding templates learnt, their file damaged, a fresh learner of
    the second one: the damaged file is kept, and learning goes on."""
    return (f"a damaged rule file is kept: {how}",
            [("start", "w", "learn"), ("run", "w", COLLIDING[0].format(1)),
             ("run", "w", COLLIDING[1].format(2)), ("close", "w"),
             ("damage", COLLIDING[0].format(1), how),
             ("start", "l", "learn"), ("run", "l", COLLIDING[1].format(3)), ("close", "l"),
             ("kept", COLLIDING[0].format(1))],
            {"refused": refused, "log": [DAMAGED_KEPT]})


def widening_sequence(values):
    """One learner sees an integer first and numbers with a point later: the
    Integer that becomes a Float is stored, so that Block admits them all."""
    return (f"an integer widened to a float is stored: {', '.join(values)}",
            [("start", "l", "learn")] + [("run", "l", f"select a from t where a = {v}") for v in values] +
            [("close", "l")])


def many_learners_sequence(processes, rounds):
    """`processes` learners of one shape connect at once, run one statement
    each at the same moment, with a value of their own, and disconnect at
    once; `rounds` times. Each store waits out the others' saves: it may
    give up only once it has waited its whole patience (a machine too busy
    to serve them all within it), and then says so."""
    steps = []
    for r in range(rounds):
        names = [f"r{r}l{i}" for i in range(processes)]
        steps += [("startall", names, "learn"),
                  ("runclose", names, lambda i, r=r: f"select b, c from t where b = {r * processes + i}")]
    return (f"{processes} processes learn one shape at once, {rounds} rounds", steps, {"patient": True})


# Steps: ("start", worker, mode) connects a worker in Learn ("learn") or
# Block ("block") mode, ("startall", [workers], mode) several at once;
# ("run", worker, sql) runs a statement that must be
# acknowledged; ("runall", [workers], f) sends f(i) to the i-th worker, all
# at once, and then collects the answers; ("runclose", [workers], f) does so
# with a disconnect right after each statement, and counts the calls that
# took the whole patience of a store; ("hold", sql, seconds) has flock(1)
# take the lock of sql's rule file; ("release",) waits for it to let go;
# ("close", worker); ("exit", worker) ends it without a disconnect;
# ("copy", sql) keeps the bytes of sql's rule file, ("restore", sql) saves
# them back over it as the viewer would, ("delete", sql) deletes it;
# ("damage", sql, how) damages it (see damaged()), ("kept", sql) checks that
# the damaged bytes are kept beside it, ("copies", sql, n) puts n old
# damaged copies beside it. A third element may name the
# statements a fresh Block connection must refuse ("refused") and the log
# lines expected, as patterns of what follows the time ("log"); with
# "contended", lines of stores kept to be stored again may come besides (a
# store that meets seven others on a busy machine may give up its lock
# attempts, and is stored again at a later statement or at the disconnect);
# with "patient", lines of stores that gave up after PATIENCE may come
# besides, but no more than calls took that long, and Block may refuse no
# more statements than were lost.
SEQUENCES = [
    ("eight processes learn one new template at once",
     [("start", f"l{i}", "learn") for i in range(8)] +
     [("runall", [f"l{i}" for i in range(8)], lambda i: f"select b from t where b = {i}")] +
     [("close", f"l{i}") for i in range(8)],
     {"contended": True}),
    ("two templates of one rule file learnt at once",
     [("start", f"l{i}", "learn") for i in range(8)] +
     [("runall", [f"l{i}" for i in range(8)], lambda i: COLLIDING[i % 2].format(i))] +
     [("close", f"l{i}") for i in range(8)],
     {"contended": True}),
    ("a fresh learner meets a wide rule whose file is locked",
     [("start", "w", "learn"), ("run", "w", "select a from t where a = 1"),
      ("run", "w", "select a from t where a = 2"), ("close", "w"),
      ("hold", "select a from t where a = 1", 1.1),
      ("start", "l", "learn"), ("run", "l", "select a from t where a = 7"),
      ("release",), ("close", "l")]),
    ("a widening whose file is locked is stored later",
     [("start", "l", "learn"), ("run", "l", "select c from t where a = 1"),
      ("run", "l", "select c from t where a = 1"),
      ("hold", "select c from t where a = 1", 3),
      ("run", "l", "select c from t where a = 5"),
      ("release",), ("run", "l", "select c from t where a = 1"), ("close", "l")],
     {"log": [store_kept("select c from t where a = 0", LOCKED)]}),
    ("a failed store is logged at once, before the process ends",
     [("start", "l", "learn"), ("run", "l", "select b, c from t where a = 5"),
      ("run", "l", "select b, c from t where a = 5"),
      ("hold", "select b, c from t where a = 5", 4),
      ("run", "l", "select b, c from t where a = 6"), ("exit", "l"), ("release",)],
     {"refused": ["select b, c from t where a = 6"],
      "log": [store_kept("select b, c from t where a = 0", LOCKED)]}),
    ("an older copy saved over a learnt rule is learnt against",
     [("start", "l", "learn"), ("run", "l", "select g from t where a = 5"),
      ("copy", "select g from t where a = 5"), ("run", "l", "select g from t where a = 6"),
      ("restore", "select g from t where a = 5"), ("run", "l", "select g from t where a = 7"),
      ("close", "l")]),
    ("what was learnt before an edit stays as the edit left it",
     [("start", "l", "learn"), ("run", "l", "select g from t where a = 1 and b = 1"),
      ("copy", "select g from t where a = 1 and b = 1"),
      ("run", "l", "select g from t where a = 2 and b = 1"),
      ("restore", "select g from t where a = 1 and b = 1"),
      ("run", "l", "select g from t where a = 1 and b = 2"), ("close", "l")],
     {"refused": ["select g from t where a = 2 and b = 1"]}),
    ("a deleted rule is learnt anew from the next statement",
     [("start", "l", "learn"), ("run", "l", "select a, g from t where a = 5"),
      ("run", "l", "select a, g from t where a = 6"), ("delete", "select a, g from t where a = 5"),
      ("run", "l", "select a, g from t where a = 8"), ("close", "l")],
     {"refused": ["select a, g from t where a = 5", "select a, g from t where a = 6"]}),
    ("a deleted exact rule is stored again by its own value",
     [("start", "l", "learn"), ("run", "l", "select b, g from t where a = 5"),
      ("run", "l", "select b, g from t where a = 5"), ("delete", "select b, g from t where a = 5"),
      ("run", "l", "select b, g from t where a = 5"), ("close", "l")]),
    damage_sequence("cut by 10 bytes", [COLLIDING[1].format(2)]),
    damage_sequence("300 random bytes", [COLLIDING[0].format(1), COLLIDING[1].format(2)]),
    damage_sequence("20 bytes after the header overwritten", [COLLIDING[0].format(1), COLLIDING[1].format(2)]),
    damage_sequence("no bytes at all", [COLLIDING[0].format(1), COLLIDING[1].format(2)]),
    ("a damaged rule file of which no copy can be kept is replaced, and learning goes on",
     [("start", "w", "learn"), ("run", "w", COLLIDING[0].format(1)),
      ("run", "w", COLLIDING[1].format(2)), ("close", "w"),
      ("copies", COLLIDING[0].format(1), 99), ("damage", COLLIDING[0].format(1), "cut by 10 bytes"),
      ("start", "l", "learn"), ("run", "l", COLLIDING[1].format(3)), ("close", "l")],
     {"refused": [COLLIDING[1].format(2)], "log": [DAMAGED_NOT_KEPT]}),
    many_learners_sequence(32, 3),
    widening_sequence(["1", "1.0"]),
    widening_sequence(["1", "2", "2.5"]),
    widening_sequence(["3", "-2", "0.5"]),
    widening_sequence(["1", "2", "1e3"]),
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
        for number, (title, steps, *more) in enumerate(SEQUENCES):
            expect = more[0] if more else {}
            with self.subTest(title):
                name = f"seq{number}"
                rules = self.data_sources(name)
                workers, holder, acknowledged, copies = {}, None, [], {}
                waited = {"statements": 0, "closes": 0}  # calls that took PATIENCE or longer
                for step in steps:
                    if step[0] == "start":
                        workers[step[1]] = Worker(f"{name}_{step[2]}").ready()
                    elif step[0] == "startall":
                        started = {worker: Worker(f"{name}_{step[2]}") for worker in step[1]}
                        workers.update({worker: w.ready() for worker, w in started.items()})
                    elif step[0] == "run":
                        self.assertEqual(workers[step[1]].run(step[2]), "ok", step)
                        acknowledged.append(step[2])
                    elif step[0] == "runall":
                        for i, worker in enumerate(step[1]):
                            workers[worker].send(step[2](i))
                        for i, worker in enumerate(step[1]):
                            self.assertEqual(workers[worker].answer(), "ok", step[2](i))
                            acknowledged.append(step[2](i))
                    elif step[0] == "runclose":
                        for i, worker in enumerate(step[1]):
                            workers[worker].send("timed " + step[2](i))
                            workers[worker].send("timedclose")
                        for i, worker in enumerate(step[1]):
                            answer, took = workers[worker].answer().split()
                            self.assertEqual(answer, "ok", step[2](i))
                            acknowledged.append(step[2](i))
                            waited["statements"] += float(took) >= PATIENCE
                            answer, took = workers[worker].answer().split()
                            self.assertEqual(answer, "closed")
                            waited["closes"] += float(took) >= PATIENCE
                            workers[worker].proc.wait()
                    elif step[0] == "hold":
                        holder = Holder(rule_file(rules, step[1]), step[2])
                    elif step[0] == "release":
                        holder.wait()
                    elif step[0] == "close":
                        self.assertEqual(workers[step[1]].close(), "closed")
                    elif step[0] == "exit":
                        workers[step[1]].exit()
                    elif step[0] in ("copy", "damage"):
                        with open(rule_file(rules, step[1]), "rb") as f:
                            copies[step[1]] = f.read()
                        if step[0] == "damage":
                            copies[step[1]] = damaged(step[2], copies[step[1]])
                            replace_file(rule_file(rules, step[1]), copies[step[1]])
                    elif step[0] == "restore":
                        replace_file(rule_file(rules, step[1]), copies[step[1]])
                    elif step[0] == "delete":
                        os.unlink(rule_file(rules, step[1]))
                    elif step[0] == "copies":
                        for n in range(1, step[2] + 1):
                            with open(rule_file(rules, step[1]) + f".damaged.{n}", "wb") as f:
                                f.write(b"older damage")
                    elif step[0] == "kept":
                        with open(rule_file(rules, step[1]) + ".damaged.1", "rb") as f:
                            self.assertEqual(f.read(), copies[step[1]])
                block = Worker(f"{name}_block").ready()
                expected = expect.get("refused", [])
                answers = {sql: block.run(sql) for sql in acknowledged + expected}
                block.close()
                refused = sorted(sql for sql, answer in answers.items() if answer != "ok")
                with open(os.path.join(FIXTURE.dir, name + ".log")) as log:
                    # The Block connection's own alerts for what it refused end the log.
                    lines = [line[20:] for line in log.read().splitlines()
                             if "Unauthorized SQL statement" not in line]
                if expect.get("patient"):
                    kept = [line for line in lines if re.match(store_kept(None, LOCKED), line)]
                    lost = [line for line in lines if re.match(store_lost(LOCKED), line)]
                    self.assertLessEqual(len(kept), waited["statements"], kept)
                    self.assertLessEqual(len(lost), waited["closes"], lost)
                    self.assertLessEqual(len(refused), len(lost), refused)
                    refused = expected
                    lines = [line for line in lines if line not in kept and line not in lost]
                self.assertEqual(refused, sorted(expected))
                if expect.get("contended"):
                    lines = [line for line in lines if not re.match(store_kept(), line)]
                patterns = expect.get("log", [])
                self.assertEqual(len(lines), len(patterns), lines)
                for line, pattern in zip(lines, patterns):
                    self.assertRegex(line, pattern)

    def test_store_failing_to_the_end_is_logged(self):
        rules = self.data_sources("lost")
        learner = Worker("lost_learn").ready()
        sql = "select g from t where a = 1"
        self.assertEqual(learner.run(sql), "ok")
        self.assertEqual(learner.run(sql), "ok")
        holder = Holder(rule_file(rules, sql), 4)
        self.assertEqual(learner.run("select g from t where a = 5"), "ok")
        self.assertEqual(learner.close(), "closed")  # still locked: given up
        holder.wait()
        with open(os.path.join(FIXTURE.dir, "lost.log")) as f:
            lines = [line[20:] for line in f.read().splitlines()]
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], store_kept("select g from t where a = 0", LOCKED))
        self.assertRegex(lines[1], r'^rule store error: rule [0-9a-f]{8} could not be stored in "' +
                         re.escape(rules) + r'", and is lost: select g from t where a = 0: ' + LOCKED + '$')

    def test_store_at_the_file_size_limit(self):
        """A rule file larger than the process may write: the application goes
        on, the store fails and says why, and leaves no temporary file."""
        rules = self.data_sources("fsize")
        learner = Worker("fsize_learn", fsize=FSIZE_LIMIT).ready()
        small = "select a from t where a = 1"
        large = "select a from t where a in (" + ",".join(str(k) for k in range(1, LARGE_IN_LIST + 1)) + ")"
        self.assertEqual(learner.run(small), "ok")
        self.assertEqual(learner.run(large), "ok")
        self.assertEqual(learner.close(), "closed")
        self.assertEqual(learner.proc.returncode, 0)
        template = re.sub(r"\b\d+\b", "0", large)
        self.assertEqual(os.listdir(rules), [os.path.basename(rule_file(rules, small))])
        with open(os.path.join(FIXTURE.dir, "fsize.log")) as f:
            lines = [line[20:] for line in f.read().splitlines()]
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], store_kept(template, os.strerror(errno.EFBIG)))
        self.assertTrue(lines[1].endswith(", and is lost: " + template + ": " + os.strerror(errno.EFBIG)), lines[1])


if __name__ == "__main__":
    FIXTURE = odbc_fixture.Fixture()
    try:
        unittest.main(verbosity=2)
    finally:
        FIXTURE.cleanup()
