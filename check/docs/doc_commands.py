#!/usr/bin/env python3
"""Runs the shell commands that README.md and docs/*.md show.

Every fenced block whose info string is `sh` is a list of commands, each run
on its own, in the order the page shows them, with bash (pipefail) from a
scratch folder laid out as the source tree (its folders linked in, `build`
linked to the build tree), standard input /dev/null, and a time limit.  A
command fails the test when it exits non-zero or runs out of time.  A
command runs over several lines when its line ends in `\\`, `|`, `&&` or
`||`, or while bash cannot parse it yet (an open `{`).

Fenced blocks that give the page's files: ```text file=NAME is written to
NAME in the scratch folder before the page's commands run (a script the
commands use).  ```python blocks run with the Python module on PYTHONPATH.

Commands that need a terminal, a window, another program interactively, a
real board or a long time sit in ```sh no-run blocks.  Each must match a row
of NOT_RUN below, which names the tests of the suite that cover it; every
test named there must exist in the build's test list.  A no-run command
that no row covers fails the test, as does a row that no command uses.

Every relative link of a page must name a file that exists and, after '#',
one of its headings.

A page whose commands build on one another as one shell session (a folder
made, entered and built in) says so with a line `<!-- session: TEST -->`:
TEST, a test of the suite, runs its sh blocks in order in one shell, and
this runner checks only its links and that TEST exists.

Usage: doc_commands.py --source DIR --build DIR [--no-python] [PAGE.md ...]
       doc_commands.py --self-check --source DIR --build DIR
Without pages: README.md and every docs/*.md of the source tree.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TIME_LIMIT = 60  # seconds per command; the slowest takes a few

TERMINAL = ["VboardPair.CtrlAMMovesTheSecondBoardsCableAndTheTerminalFollows",
            "EndToEnd.CtrlASAsksForAPathAndSendsTheFile", "ChromalyPng.EscapeKeyWritesThePictureDuringTheRun"]
TERMINAL_WHY = "a terminal session; vboard on a pseudo-terminal with its Ctrl-A keys is driven by these"
# (pattern matched at the start of a no-run command, the tests that cover
# it, why it does not run here).
NOT_RUN = [
    (r"\./run\.sh", TERMINAL, "tools/deps.sh, the build, then Trialix in a terminal: " + TERMINAL_WHY),
    (r"\./test\.sh", [], "builds everything and runs this whole suite"),
    (r"tools/sanitize\.sh", [], "a second build under the sanitizers and this whole suite in it"),
    (r"build/sim/vboard build/fw/tests/Trialix\.elf\s*(#|$)", TERMINAL, TERMINAL_WHY),
    (r"build/sim/vboard build/fw/tests/probano/Probano\.elf\s*(#|$)", TERMINAL, TERMINAL_WHY),
    (r"build/sim/vboard build/fw/keys/Tastel\.elf\s*(#|$)", TERMINAL + ["ScriptRun.TastelKeysAndLeds"],
     TERMINAL_WHY + "; the keys and LEDs by the script"),
    (r"build/sim/vboard build/fw/monitor/sound\.elf\s*(#|$)", TERMINAL, TERMINAL_WHY),
    (r"build/sim/vboard build/fw/lcd/Chromaly\.elf --display",
     ["DisplayWindow.ScreenshotUnderXvfbMatchesThePngAndKeysWork"], "opens a window"),
    (r"build/sim/vboard build/fw/tests/UartPair\.elf --peer build/fw/tests/UartPair\.elf",
     ["VboardPair.CtrlAMMovesTheSecondBoardsCableAndTheTerminalFollows", "Vboard.PeerBoardRunsBesideTheFirst"],
     "two boards in a terminal, driven with Ctrl-A c and m"),
    (r"build/sim/vboard build/fw/tests/Trialix\.elf --snapshot", ["VboardSnapshot.ARestoredRunGoesOnAsTheWholeRun"],
     "Ctrl-A w in a terminal; the file is the one --save-snapshot writes"),
    (r"build/sim/vboard build/fw/tests/Trialix\.elf --serial0 pty,wait",
     ["VboardSerialWait.TheBoardWaitsAtResetUntilTheFarEndOpens"], "waits at reset for a program to open the pty"),
    (r"gtkwave ", ["LogicAnalyzer.GtkwavesConverterReadsTheFile"], "opens a window; GTKWave's converter reads the file"),
    (r"build/sim/vboard build/fw/tests/Trialix\.elf --serial0 pty", ["SerialEndpoint.PseudoTerminalAttach"],
     "runs until a signal, for another program on the pty"),
    (r"picocom ", ["SerialEndpoint.PseudoTerminalAttach"], "an interactive terminal program"),
    (r"build/sim/vboard build/fw/tests/Trialix\.elf --serial1 tcp:", ["SerialEndpoint.TcpAttachOneClientAtATime"],
     "waits for a TCP client on a fixed port"),
    (r"build/sim/vboard build/fw/tests/Trialix\.elf --gdb", ["GdbMultiarch.BatchSessionAgainstVboard"],
     "waits for gdb"),
    (r"gdb-multiarch ", ["GdbMultiarch.BatchSessionAgainstVboard"], "an interactive debugger"),
    (r"build/pc/lumivo +#", ["LedPress.Led2TwiceOverUsbIpTogglesTheBoardsLed2Twice"],
     "needs a real board on a USB port and a terminal"),
    (r"build/sim/vboard build/fw/usb/UsbLed\.elf --usbip", ["LedPress.Led2TwiceAgainstVboardRunningTheUsbImage"],
     "serves until a signal"),
    (r"build/pc/lumivo --usbip", ["LedPress.Led2TwiceAgainstVboardRunningTheUsbImage"],
     "interactive, against a running server"),
    (r"usbip list", ["VboardUsbIp.DebiansUsbipToolListsTheBoardWithItsIdsAndClass"], "against a running server"),
    (r"wine build/pc/win64/Lumivo\.exe", ["WineLumivo.TheDialogAppearsWithItsCaptionButtonsAndLayout",
     "WineLumivo.PressingLed1WithNoBoardShowsOpenDeviceErrorOnce"], "opens a window"),
    (r"build/tools/dnwsend --port /dev/ttyUSB0", ["Dnwsend.SendsToASerialPortAt115200EightNOne"],
     "needs a real board on a serial port"),
    (r"build/bench/vboard_bench", [], "a benchmark of about a minute; benchmarks are measured, not asserted"),
    (r"bench/report\.sh", [], "regenerates bench/REPORT.md: every benchmark, some minutes"),
    (r"build/bench/board_jobs_bench", [], "a benchmark section of about 20 s"),
]

CONTINUATION = re.compile(r"(\\|\||&&|\|\|)\s*$")
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")


def blocks(text):
    """(info string, body lines, line number of the first body line) of each fenced block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, info, start = m.group(2), m.group(3).strip(), i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i][len(m.group(1)):] if lines[i].startswith(m.group(1)) else lines[i])
            i += 1
        i += 1
        yield info, body, start + 1


def slug(heading):
    """The anchor a Markdown renderer gives a heading (GitHub's rule)."""
    s = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return s.replace(" ", "-")


def check_links(run, path, shown_name, text):
    """Every relative link of a page names a file that exists, and a heading of it after '#'."""
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    for m in re.finditer(r"\]\(([^)\s]+)\)", prose):
        target = m.group(1)
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        where = f"{shown_name}:{text.count(chr(10), 0, m.start()) + 1}"
        if not os.path.exists(full):
            run.fail(where, f"link to {target}: no such file")
        elif anchor:
            heads = re.findall(r"^#+\s+(.*)$", re.sub(r"```.*?```", "", open(full, encoding="utf-8").read(),
                                                       flags=re.S), re.M)
            if anchor not in [slug(h) for h in heads]:
                run.fail(where, f"link to {target}: {file or shown_name} has no heading #{anchor}")


def parses(cmd):
    return subprocess.run(["bash", "-n", "-c", cmd], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def commands(body, first_line):
    """(line number, command text) of each command in a block's body."""
    cmd, at = [], None
    for n, line in enumerate(body, first_line):
        if not cmd and (not line.strip() or line.lstrip().startswith("#")):
            continue
        if not cmd:
            at = n
        cmd.append(line)
        text = "\n".join(cmd)
        code = re.sub(r"\s+#[^'\"]*$", "", line)   # the line without its trailing comment
        if CONTINUATION.search(code) or not parses(text):
            continue
        yield at, text
        cmd = []
    if cmd:
        yield at, "\n".join(cmd)   # unparseable: bash says why when it runs


def scratch_tree(source, build):
    d = tempfile.mkdtemp(prefix="doc_commands.")
    for name in os.listdir(source):
        if name in ("build", ".git") or name.startswith("build-"):
            continue
        os.symlink(os.path.join(source, name), os.path.join(d, name))
    os.symlink(build, os.path.join(d, "build"))
    return d


class Run:
    def __init__(self, source, build, python_module, known_tests, echo=True):
        self.source, self.build, self.python_module = source, build, python_module
        self.known_tests = known_tests
        self.failures, self.ran, self.covered = [], 0, set()
        self.echo = echo

    def say(self, s):
        if self.echo:
            print(s, flush=True)

    def fail(self, where, what):
        self.failures.append(f"{where}: {what}")
        self.say(f"FAILED {where}: {what}")

    def run(self, where, argv, cwd, env, shown):
        t0 = time.monotonic()
        try:
            p = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired as e:
            out = (e.stdout or b"").decode(errors="replace")
            self.fail(where, f"still running after {TIME_LIMIT} s: {shown}\n{out[-2000:]}")
            return
        self.ran += 1
        dt = time.monotonic() - t0
        if p.returncode != 0:
            out = p.stdout.decode(errors="replace")
            self.fail(where, f"exit status {p.returncode}: {shown}\n{out[-3000:]}")
        else:
            self.say(f"ok {dt:5.1f} s  {where}  {shown.splitlines()[0]}")

    def page(self, path, shown_name):
        text = open(path, encoding="utf-8").read()
        found = list(blocks(text))
        check_links(self, path, shown_name, text)
        session = re.search(r"^<!-- session: (\S+) -->$", text, re.M)
        if session:
            test = session.group(1)
            if self.known_tests is not None and test not in self.known_tests:
                self.fail(shown_name, f"its session test {test} is not in the suite")
            else:
                self.say(f"session  {shown_name}  (its commands run in one shell by {test})")
            return
        d = scratch_tree(self.source, self.build)
        env = dict(os.environ)
        env.pop("VBOARD_EXACT_REFERENCE", None)   # the commands as a reader runs them
        env.pop("VBOARD_CHECK_ALIGNMENT", None)
        env["PYTHONDONTWRITEBYTECODE"] = "1"          # nothing written into the source tree
        try:
            for info, body, line in found:
                m = re.match(r"text\s+file=(\S+)$", info)
                if m:
                    with open(os.path.join(d, m.group(1)), "w") as f:
                        f.write("\n".join(body) + "\n")
            for info, body, line in found:
                words = info.split()
                lang = words[0] if words else ""
                where = f"{shown_name}:{line}"
                if lang == "sh" and words[1:] == ["no-run"]:
                    for n, cmd in commands(body, line):
                        self.not_run(f"{shown_name}:{n}", cmd)
                elif lang == "sh":
                    if words[1:]:
                        self.fail(where, f"unknown marker in the fence's info string: {info!r}")
                        continue
                    for n, cmd in commands(body, line):
                        if "PYTHONPATH=build/sim/python" in cmd and not self.python_module:
                            self.say(f"skipped {shown_name}:{n} (this build has no Python module)")
                            continue
                        self.run(f"{shown_name}:{n}", ["bash", "-o", "pipefail", "-c", cmd], d, env, cmd)
                elif lang == "python":
                    if not self.python_module:
                        self.say(f"skipped {where} (this build has no Python module)")
                        continue
                    penv = dict(env, PYTHONPATH=os.path.join(self.build, "sim", "python"),
                                PYTHONDONTWRITEBYTECODE="1")
                    self.run(where, ["/usr/bin/python3", "-c", "\n".join(body)], d, penv, "\n".join(body))
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def not_run(self, where, cmd):
        first = cmd.splitlines()[0]
        for i, (pattern, tests, why) in enumerate(NOT_RUN):
            if re.match(pattern, first):
                self.covered.add(i)
                missing = [t for t in tests if self.known_tests is not None and t not in self.known_tests]
                if missing:
                    self.fail(where, f"{first}: covered by {', '.join(missing)}, which the suite does not have")
                else:
                    self.say(f"not run  {where}  {first}  ({why}; " +
                             (f"covered by {', '.join(tests)})" if tests else "no test runs it)"))
                return
        self.fail(where, f"a no-run command that no row of NOT_RUN in {os.path.basename(__file__)} covers: {first}")


def known_tests(build):
    p = subprocess.run(["ctest", "-N"], cwd=build, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
    tests = set(re.findall(r"Test\s+#\d+: (\S+)", p.stdout))
    if p.returncode != 0 or not tests:
        sys.exit(f"doc_commands: ctest -N in {build} lists no tests")
    return tests


def self_check(args):
    """The runner itself: a broken command, wherever it sits, fails the page."""
    cases = [
        # (page, must fail?)
        ("```sh\nbuild/sim/vboard --help\n```\n", False),
        ("```sh\nbuild/sim/vboard --hepl\n```\n", True),
        ("```sh\nbuild/sim/vboard --hepl && echo passed\nbuild/sim/vboard --help\n```\n", True),
        ("```sh\nprintf '18\\r' | build/sim/vboard build/fw/tests/Trialix.elf --run-for 0.1 --no-such\n```\n", True),
        ("```sh\n{ printf 0;\n  false; } |\n  build/sim/vboard --help\n```\n", True),
        ("```sh\nbuild/sim/vboard build/fw/tests/Trialix.elf --run-for 1\\\n  --exit-on-eof\n```\n", False),
        ("```sh no-run\nbuild/sim/vboard --help\n```\n", True),          # no row covers it
        ("```sh no-run\n./test.sh   # everything\n```\n", False),
        ("```sh run\nbuild/sim/vboard --help\n```\n", True),             # unknown marker
        ("```text file=s.vbs\nexpect no such text within 0.1\n```\n"
         "```sh\nbuild/sim/vboard build/fw/tests/Trialix.elf --script s.vbs\n```\n", True),
        ("```python\nimport vboard\nvboard.Harness().no_such_call()\n```\n", True),
        ("# Top\n[here](#top)\n", False),
        ("# Top\n[here](#no-such-heading)\n", True),
        ("[there](no-such-page.md)\n", True),
    ]
    bad = 0
    with tempfile.TemporaryDirectory() as t:
        for i, (page, must_fail) in enumerate(cases):
            if "```python" in page and not args.python_module:
                continue
            path = os.path.join(t, f"case{i}.md")
            with open(path, "w") as f:
                f.write(page)
            r = Run(args.source, args.build, args.python_module, None, echo=False)
            r.page(path, f"case{i}")
            failed = bool(r.failures)
            if failed != must_fail:
                bad += 1
                print(f"self-check case {i}: {'failed' if failed else 'passed'}, expected the opposite:\n{page}"
                      + "\n".join(r.failures))
            else:
                print(f"self-check case {i}: {'fails' if failed else 'passes'}, as it must")
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--no-python", dest="python_module", action="store_false")
    ap.add_argument("--self-check", action="store_true")
    ap.add_argument("pages", nargs="*")
    args = ap.parse_args()
    args.source, args.build = os.path.abspath(args.source), os.path.abspath(args.build)
    if args.self_check:
        return self_check(args)
    pages = args.pages or [os.path.join(args.source, "README.md")] + sorted(
        os.path.join(args.source, "docs", n) for n in os.listdir(os.path.join(args.source, "docs"))
        if n.endswith(".md"))
    r = Run(args.source, args.build, args.python_module, known_tests(args.build))
    t0 = time.monotonic()
    for p in pages:
        r.page(p, os.path.relpath(p, args.source))
    if not args.pages:
        for i, (pattern, _, _) in enumerate(NOT_RUN):
            if i not in r.covered:
                r.fail("NOT_RUN", f"no command of the pages matches the row {pattern!r}: remove it")
    print(f"{r.ran} commands run in {time.monotonic() - t0:.1f} s, {len(r.failures)} failed")
    for f in r.failures:
        print("  " + f.splitlines()[0])
    return 1 if r.failures else 0


if __name__ == "__main__":
    sys.exit(main())
