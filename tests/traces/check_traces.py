#!/usr/bin/env python3
"""Runs the trace fixtures and checks the panic, fault and abort reports.

    check_traces.py --source-dir DIR --panics EXE --faults EXE --abort EXE
                    --ptrace-run EXE CASE

Every CASE runs one or more fixtures and checks what they wrote to standard
error byte by byte where the bytes are fixed (headers, source lines, carets)
and frame by frame where they are not: a frame's file (by base name), line
and function must be those of the line that a "// trace:NAME" comment marks
in the fixture's source. Exit status 0: the case passed; 1: it failed (the
reasons on standard error); 77: the environment cannot run it.
"""

import argparse
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import tty

SKIP = 77
RUN_TIMEOUT = 30

FRAME_RE = re.compile(
    r"^(?P<file>.*?):(?P<line>\d+|\?\?\?):(?P<column>\d+|\?\?\?): "
    r"0x(?P<address>[0-9a-f]+) in (?P<function>.+) \((?P<exe>[^()]*)\)$")
ESCAPE_RE = re.compile(r"\x1b\[[0-9;]*m")
MARKER_RE = re.compile(r"//\s*trace:(?P<name>[\w.]+)")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- Markers -----------------------------------------------------------------

class Markers:
    """The lines marked "// trace:NAME" in the fixtures' sources."""

    def __init__(self, source_dir):
        self.lines = {}
        for name in sorted(os.listdir(source_dir)):
            if not name.endswith((".cpp", ".hpp")):
                continue
            with open(os.path.join(source_dir, name), encoding="utf-8") as f:
                for number, text in enumerate(f, start=1):
                    for m in MARKER_RE.finditer(text):
                        key = (name, m.group("name"))
                        check(key not in self.lines, f"marker {key} appears twice")
                        self.lines[key] = number

    def line(self, file, name):
        check((file, name) in self.lines, f"no marker trace:{name} in {file}")
        return self.lines[(file, name)]


# --- Running -----------------------------------------------------------------

def base_environment(**extra):
    """This process's environment without the variables that choose colour."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("NO_COLOR", "CLICOLOR_FORCE", "TERM")}
    env.update(extra)
    return env


class Run:
    def __init__(self, argv, status, stdout, stderr, pid):
        self.argv = argv
        self.status = status  # subprocess convention: -N for signal N
        self.stdout = stdout
        self.stderr = stderr
        self.pid = pid

    def describe(self):
        return (f"{' '.join(self.argv)}: status {self.status}\n"
                f"--- stdout\n{self.stdout.decode(errors='replace')}"
                f"--- stderr\n{self.stderr.decode(errors='replace')}---")


def run(argv, env=None):
    """Runs argv with standard error on a pipe, standard input empty."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env or base_environment())
    try:
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise Failure(f"{' '.join(argv)} did not end within {RUN_TIMEOUT} s")
    return Run(argv, proc.returncode, out, err, proc.pid)


def run_on_terminal(argv, env):
    """Runs argv with standard error on a pseudo-terminal in raw mode (no
    translation of line feeds), standard output on a pipe."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=slave, env=env)
    os.close(slave)
    chunks = []
    deadline_polls = RUN_TIMEOUT * 10
    try:
        while deadline_polls > 0:
            ready, _, _ = select.select([master], [], [], 0.1)
            if not ready:
                deadline_polls -= 1
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:
                # EIO: every descriptor of the terminal's other side is closed.
                break
            if not chunk:
                break
            chunks.append(chunk)
        else:
            proc.kill()
            raise Failure(f"{' '.join(argv)} did not end within {RUN_TIMEOUT} s")
        out, _ = proc.communicate(timeout=RUN_TIMEOUT)
    finally:
        os.close(master)
    return Run(argv, proc.returncode, out, b"".join(chunks), proc.pid)


# --- Reports -----------------------------------------------------------------

class Frame:
    def __init__(self, m, source):
        self.file = m.group("file")
        self.line = m.group("line")
        self.column = m.group("column")
        self.address = int(m.group("address"), 16)
        self.function = m.group("function")
        self.exe = m.group("exe")
        self.source = source  # (source line, caret line) or None

    def __repr__(self):
        return (f"{self.file}:{self.line}:{self.column}: 0x{self.address:x} in "
                f"{self.function} ({self.exe})")


def source_text(path, line):
    """Line `line` of the file at `path`, or None when there is none."""
    try:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
    except OSError:
        return None
    if line < 1 or line > len(lines) or (line == len(lines) and lines[-1] == b""):
        return None
    return lines[line - 1].decode()


def parse_report(text):
    """Splits a report into text lines (str) and frames (Frame), checking each
    frame's source line and caret against the file itself."""
    check(text.endswith("\n"), f"report does not end with a line feed:\n{text}")
    lines = text[:-1].split("\n")
    items = []
    i = 0
    while i < len(lines):
        m = FRAME_RE.match(lines[i])
        if not m:
            items.append(lines[i])
            i += 1
            continue
        source = None
        if m.group("line") != "???":
            expected = source_text(m.group("file"), int(m.group("line")))
            if expected is not None:
                check(i + 1 < len(lines) and lines[i + 1] == expected,
                      f"frame {lines[i]!r}: source line {lines[i + 1:i + 2]} "
                      f"is not {expected!r}")
                check(i + 2 < len(lines), f"frame {lines[i]!r} has no caret line")
                caret = lines[i + 2]
                if m.group("column") != "???":
                    column = int(m.group("column"))
                    pad = "".join("\t" if c == "\t" else " " for c in expected[:column - 1])
                    pad += " " * (column - 1 - len(pad))
                    check(caret == pad + "^",
                          f"frame {lines[i]!r}: caret line {caret!r} does not point at column "
                          f"{column}")
                source = (lines[i + 1], caret)
                i += 2
        items.append(Frame(m, source))
        i += 1
    return items


def frame_runs(items):
    """The report as [text, [frames]] groups: each text line, then the frames
    that follow it."""
    groups = []
    for item in items:
        if isinstance(item, Frame):
            check(groups, f"the report starts with a frame: {item}")
            groups[-1][1].append(item)
        else:
            groups.append([item, []])
    return groups


def show(items):
    return "\n".join(repr(x) if isinstance(x, Frame) else x for x in items)


# --- Expected frames ---------------------------------------------------------

class At:
    """A frame at a marked line of a fixture source."""

    def __init__(self, file, marker, function):
        self.file, self.marker, self.function = file, marker, function


class In:
    """A frame of the run time: base name of its file and its function."""

    def __init__(self, file, function):
        self.file, self.function = file, function


class Bare:
    """A frame of code without debugging information: only its function,
    from the symbol table."""

    def __init__(self, function):
        self.file, self.function = "???", function


def check_frames(ctx, frames, expected, what, exe):
    check(len(frames) >= len(expected),
          f"{what}: {len(frames)} frames, expected at least {len(expected)}:\n{show(frames)}")
    for index, (frame, want) in enumerate(zip(frames, expected)):
        where = f"{what}, frame {index} ({frame})"
        check(os.path.basename(frame.file) == want.file, f"{where}: file is not {want.file}")
        check(frame.function == want.function, f"{where}: function is not {want.function}")
        check(frame.exe == exe, f"{where}: executable is not {exe}")
        if isinstance(want, Bare):
            check((frame.line, frame.column, frame.source) == ("???", "???", None),
                  f"{where}: a location for code without debugging information")
            continue
        if isinstance(want, At):
            line = ctx.markers.line(want.file, want.marker)
            check(frame.line == str(line), f"{where}: line is not {line} (trace:{want.marker})")
        else:
            check(frame.line != "???", f"{where}: no line")
        check(frame.column != "???", f"{where}: no column")
        check(frame.source is not None, f"{where}: no source line")


def check_stack(ctx, frames, expected, what, exe, fixture_file):
    """The frames begin as `expected`, continue with fixture::dispatch and the
    fixture's main, and end at the start routine."""
    full = expected + [At("fixture.hpp", "dispatch", "fixture::dispatch"),
                       At(fixture_file, "main", "main")]
    check_frames(ctx, frames, full, what, exe)
    check(frames[-1].function == "marlobe_start" and
          os.path.basename(frames[-1].file) == "start.cpp",
          f"{what}: the last frame is not marlobe_start in start.cpp:\n{show(frames)}")
    check(len(frames) == len(full) + 2 and
          frames[-2].function == "start::(anonymous namespace)::run",
          f"{what}: between main and marlobe_start only the start routine's run:\n"
          f"{show(frames)}")


def died_by(result, signo, what="the fixture"):
    check(result.status == -signo,
          f"{what} did not die by signal {signo}:\n{result.describe()}")


# --- Panics ------------------------------------------------------------------

P = "panics.cpp"
PANICS = {
    "overflow": (
        r"integer overflow: (2147483647 \+ 1|1 \+ 2147483647) cannot be represented in "
        r"type 'int' at (?P<at>.+)",
        [At(P, "overflow.deposit", "Trace::Ledger::Account::deposit"),
         At(P, "overflow.credit", "Trace::Ledger::credit"),
         At(P, "overflow.case", "(anonymous namespace)::overflowCase")]),
    "slice_index": (
        r"index out of bounds: index 3, len 3",
        # The check is inlined into Slice<int>::operator[]; the frame of that
        # call shows the innermost function, the check itself.
        [In("checks.cpp", "builtin::panicOutOfBounds"),
         In("safety.hpp", "builtin::checkIndex"),
         At(P, "slice.cell", "Trace::Table::Row::cell"),
         At(P, "slice.case", "(anonymous namespace)::sliceIndexCase")]),
    "array_index": (
        r"index out of bounds: index 4 in 'int \[4\]' at (?P<at>.+)",
        [At(P, "array.get", "Trace::Table::Grid::get"),
         At(P, "array.case", "(anonymous namespace)::arrayIndexCase")]),
    "unreachable": (
        r"reached unreachable code at (?P<at>.+)",
        [At(P, "unreachable.describe", "Trace::Modes::describe"),
         At(P, "unreachable.case", "(anonymous namespace)::unreachableCase")]),
    "deadlock": (
        r"Deadlock detected",
        [In("Mutex.cpp", "thread::Mutex::lock"),
         At(P, "deadlock.update", "Trace::Locks::Guarded::update"),
         At(P, "deadlock.updateAll", "Trace::Locks::Guarded::updateAll"),
         At(P, "deadlock.case", "(anonymous namespace)::deadlockCase")]),
    # Through the signal frame: the handler returns into the restorer, which
    # has no debugging information but a symbol; the signal interrupted
    # tkill's system call, inlined from linux::syscall2.
    "signal_handler": (
        r"integer overflow: 2147483647 \+ 1 cannot be represented in type 'int' at (?P<at>.+)",
        [At(P, "signal.handler", "Trace::Signals::onUser1"),
         Bare("__restore_rt"),
         In("syscall.hpp", "linux::syscall2"),
         At(P, "signal.raise", "Trace::Signals::raiseUser1"),
         At(P, "signal.case", "(anonymous namespace)::signalHandlerCase")]),
}

ERROR_RETURNS = {
    "error_return": (
        "index unreadable",
        [At(P, "error.readBlock", "Trace::Store::readBlock"),
         At(P, "error.readRecord", "Trace::Store::readRecord"),
         At(P, "error.readIndex", "Trace::Store::readIndex")],
        None,
        [At(P, "error.case", "(anonymous namespace)::errorReturnCase")]),
    # 40 entries, room for 32: the first 32 are kept, the origin among them.
    "error_return_overflow": (
        "too deep",
        [At(P, "deep.origin", "Trace::Store::descend")] +
        [At(P, "deep.pass", "Trace::Store::descend")] * 31,
        "(8 further entries found no room)",
        [At(P, "deep.case", "(anonymous namespace)::errorReturnOverflowCase")]),
}


def panic_header(result, message_re):
    """Checks the first line; returns the message's match."""
    text = result.stderr.decode()
    first = text.split("\n", 1)[0]
    m = re.fullmatch(r"thread (\d+) panic: (.*)", first)
    check(m, f"first line is not a panic header: {first!r}")
    check(int(m.group(1)) == result.pid,
          f"thread id {m.group(1)} is not the main thread's {result.pid}")
    message = re.fullmatch(message_re, m.group(2))
    check(message, f"panic message {m.group(2)!r} does not match {message_re!r}")
    return message


def case_panic(ctx, name):
    message_re, expected = PANICS[name]
    result = run([ctx.args.panics, name])
    died_by(result, signal.SIGABRT)
    check(result.stdout == b"", f"output on standard output:\n{result.describe()}")
    message = panic_header(result, message_re)
    groups = frame_runs(parse_report(result.stderr.decode()))
    check(len(groups) == 1, f"more than the header and a stack trace:\n{result.describe()}")
    frames = groups[0][1]
    check_stack(ctx, frames, expected, "stack trace", "trace_panics", P)
    if "at" in message.groupdict():
        # The check's own record of where it is: the frame that failed it.
        top = frames[0]
        check(message.group("at") == f"{top.file}:{top.line}:{top.column}",
              f"the message's location {message.group('at')} is not frame 0's ({top})")


def case_error_return(ctx, name):
    message, error_frames, note, stack = ERROR_RETURNS[name]
    result = run([ctx.args.panics, name])
    died_by(result, signal.SIGABRT)
    panic_header(result, re.escape(message))
    groups = frame_runs(parse_report(result.stderr.decode()))
    titles = [g[0] for g in groups]
    want = ["error return trace:"] + ([note] if note else []) + ["stack trace:"]
    check(titles[1:] == want, f"sections {titles[1:]}, expected {want}:\n{result.describe()}")
    check(groups[0][1] == [], "frames between the header and the error return trace")
    trace = groups[1][1]
    check(len(trace) == len(error_frames),
          f"error return trace: {len(trace)} frames, expected {len(error_frames)}:\n"
          f"{show(trace)}")
    check_frames(ctx, trace, error_frames, "error return trace", "trace_panics")
    if note:
        check(groups[2][1] == [], "frames after the note of the entries without room")
    check_stack(ctx, groups[-1][1], stack, "stack trace", "trace_panics", P)


def case_recursive_panic(ctx, name):
    del name
    # The panic's report takes the standard-error writer again; its flush of
    # the unmapped buffer fails with EFAULT, a panic during the panic.
    result = run([ctx.args.panics, "recursive_panic"])
    died_by(result, signal.SIGABRT)
    check(result.stderr == b"aborting due to recursive panic\n",
          f"not only the recursive-panic line:\n{result.describe()}")


def case_recursive_panic_efault(ctx, name):
    del name
    # The report's first vectored write fails with EFAULT, which panics while
    # the overflow's panic is being reported.
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "log")
        argv = [ctx.args.ptrace_run, "--fail-writev=1:14", "--log-syscalls", f"--out={log}",
                "--", ctx.args.panics, "overflow"]
        result = run(argv)
        with open(log, encoding="utf-8") as f:
            report = f.read().splitlines()
    check(result.status == 128 + signal.SIGABRT and report[-1] == f"signal {signal.SIGABRT}",
          f"not ended by SIGABRT:\n{result.describe()}\n{report[-3:]}")
    check(result.stderr == b"aborting due to recursive panic\n",
          f"not only the recursive-panic line:\n{result.describe()}")
    writes = [line.split() for line in report if line.startswith(("syscall 20 ", "syscall 1 "))]
    # syscall NR args FD ... = RESULT
    to_stderr = [(w[1], w[-1]) for w in writes if w[3] == "2"]
    check(to_stderr == [("20", "-14"), ("1", "32")],
          f"writes to descriptor 2 are not the failed writev and the line: {to_stderr}")


# --- Faults ------------------------------------------------------------------

F = "faults.cpp"
FAULTS = {
    "fault_null": ("Segmentation fault at address 0x0", None,
                   [At(F, "null.read", "Trace::Memory::Probe::read"),
                    At(F, "null.case", "(anonymous namespace)::nullCase")]),
    "fault_noncanonical": ("General protection exception (no address available)", None,
                           [At(F, "noncanonical.read", "Trace::Memory::readNonCanonical"),
                            At(F, "noncanonical.case", "(anonymous namespace)::nonCanonicalCase")]),
    "fault_ud2": ("Illegal instruction at address {instruction}", "instruction",
                  [At(F, "ud2.illegal", "Trace::Cpu::illegal"),
                   At(F, "ud2.case", "(anonymous namespace)::illegalCase")]),
    "fault_bus": ("Bus error at address {fault}", None,
                  [At(F, "bus.read", "Trace::Files::ShortMapping::readSecondPage"),
                   At(F, "bus.case", "(anonymous namespace)::busCase")]),
    "fault_divide": ("Arithmetic exception at address {instruction}", "instruction",
                     [At(F, "div.divide", "Trace::Cpu::divide"),
                      At(F, "div.case", "(anonymous namespace)::divideCase")]),
}


def fixture_notes(result):
    """The "address NAME 0x..." lines a fault fixture wrote before faulting."""
    notes = {}
    for line in result.stdout.decode().splitlines():
        m = re.fullmatch(r"address (\w+) (0x[0-9a-f]+)", line)
        check(m, f"unexpected output line {line!r}")
        notes[m.group(1)] = m.group(2)
    return notes


def case_fault(ctx, name):
    header, exact, expected = FAULTS[name]
    result = run([ctx.args.faults, name])
    died_by(result, signal.SIGABRT)
    notes = fixture_notes(result)
    groups = frame_runs(parse_report(result.stderr.decode()))
    check(len(groups) == 1, f"not one header and one trace:\n{result.describe()}")
    check(groups[0][0] == header.format(**notes),
          f"header {groups[0][0]!r} is not {header.format(**notes)!r}")
    frames = groups[0][1]
    check_stack(ctx, frames, expected, "stack trace", "trace_faults", F)
    if exact:
        check(frames[0].address == int(notes[exact], 16),
              f"frame 0 is at 0x{frames[0].address:x}, not at the instruction {notes[exact]}")
    if name == "fault_ud2":
        # ud2 is the first instruction after the prologue: the byte before it
        # lies on the line above, so a lookup of address - 1 would be caught.
        before = addr2line(ctx.args.faults, [frames[0].address - 1])[0]
        check(before[2] != frames[0].line,
              "the fixture no longer tells the faulting line from the one before it")


def case_stack_overflow(ctx, name):
    # The fault handler runs on the thread's own stack (start-up installs no
    # alternate stack), so when that stack is exhausted the kernel cannot
    # deliver the signal to it and ends the process by SIGSEGV's default
    # action instead: no report, but no hang and no other end either.
    result = run([ctx.args.faults, name])
    died_by(result, signal.SIGSEGV)
    check(b"panic" not in result.stderr, f"an unexpected report:\n{result.describe()}")


# --- Abort -------------------------------------------------------------------

ABORTS = {
    # case: (fixture case, expected status, expected standard output, calls
    #        from the first tkill on, end of the process as strace shows it)
    "abort_handler_returns": (
        "handler_returns", -signal.SIGABRT, b"handler\n",
        ["tkill SIGABRT", "rt_sigaction SIGABRT SIG_DFL", "tkill SIGABRT"],
        "killed by SIGABRT"),
    "abort_ignored": (
        "ignored", -signal.SIGABRT, b"",
        ["tkill SIGABRT", "rt_sigaction SIGABRT SIG_DFL", "tkill SIGABRT"],
        "killed by SIGABRT"),
    "abort_blocked": (
        "blocked", -signal.SIGKILL, b"",
        ["tkill SIGABRT", "rt_sigaction SIGABRT SIG_DFL", "tkill SIGABRT", "tkill SIGKILL"],
        "killed by SIGKILL"),
    # Init of a PID namespace: no signal it sends itself ends it.
    "abort_pid_namespace": (
        "default", 127, b"",
        ["tkill SIGABRT", "rt_sigaction SIGABRT SIG_DFL", "tkill SIGABRT", "tkill SIGKILL",
         "exit_group 127"],
        "exited with 127"),
}

STRACE_CALL_RE = re.compile(r"^(?P<pid>\d+) +(?P<name>\w+)\((?P<args>.*)\) += (?P<ret>.*)$")
STRACE_END_RE = re.compile(r"^(?P<pid>\d+) +\+\+\+ (?P<end>.*) \+\+\+$")


def strace_events(path):
    """The process that made the first tkill, its calls from that tkill on as
    ("tkill SIGNAL" with the target thread, "rt_sigaction SIGNAL HANDLER",
    "exit_group STATUS") and how it ended."""
    calls = []
    end = None
    target = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            m = STRACE_CALL_RE.match(line) or re.match(
                r"^(?P<pid>\d+) +(?P<name>exit_group)\((?P<args>.*)\) += \?$", line)
            if m:
                pid = m.group("pid")
                if target is None and m.group("name") == "tkill":
                    target = pid
                if pid != target:
                    continue
                args = [a.strip() for a in m.group("args").split(",")]
                if m.group("name") == "tkill":
                    calls.append((f"tkill {args[1]}", args[0]))
                elif m.group("name") == "rt_sigaction":
                    action = re.search(r"sa_handler=(\w+)", m.group("args"))
                    calls.append((f"rt_sigaction {args[0]} {action.group(1) if action else '?'}",
                                  None))
                elif m.group("name") == "exit_group":
                    calls.append((f"exit_group {args[0]}", None))
                continue
            m = STRACE_END_RE.match(line)
            if m and m.group("pid") == target:
                end = m.group("end").replace(" (core dumped)", "")
    return target, calls, end


def namespace_prefix():
    """How to run a program as init of a new PID namespace, or None."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    prefixes = [[unshare, "--pid", "--fork"]] if os.geteuid() == 0 else []
    prefixes.append([unshare, "--pid", "--fork", "--user", "--map-root-user"])
    for prefix in prefixes:
        probe = run(prefix + ["sh", "-c", "test $$ -eq 1"])
        if probe.status == 0:
            return prefix
    return None


def case_abort(ctx, name):
    fixture_case, status, stdout, calls, end = ABORTS[name]
    prefix = []
    if name == "abort_pid_namespace":
        prefix = namespace_prefix()
        if prefix is None:
            print("cannot start a process in a new PID namespace here", file=sys.stderr)
            sys.exit(SKIP)
    argv = prefix + [ctx.args.abort, fixture_case]
    result = run(argv)
    check(result.status == status, f"status is not {status}:\n{result.describe()}")
    check(result.stdout == stdout, f"standard output is not {stdout!r}:\n{result.describe()}")
    # The report comes first, in full, whatever the disposition.
    text = result.stderr.decode()
    first = text.split("\n", 1)[0]
    tid = "1" if prefix else str(result.pid)
    check(first == f"thread {tid} panic: giving up", f"header {first!r}")
    groups = frame_runs(parse_report(text))
    check(len(groups) == 1, f"more than one header:\n{result.describe()}")
    check_stack(ctx, groups[0][1],
                [At("abort.cpp", "abort.giveUp", "Trace::Signals::giveUp"),
                 At("abort.cpp", f"abort.{fixture_case}",
                    f"(anonymous namespace)::{camel(fixture_case)}Case")],
                "stack trace", "trace_abort", "abort.cpp")

    strace = shutil.which("strace")
    check(strace is not None, "strace is not installed")
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "strace")
        traced = run([strace, "-f", "-o", log, "-e",
                      "trace=tkill,rt_sigaction,exit_group"] + argv)
        # strace ends the way the program did.
        check(traced.status == status,
              f"under strace, status is not {status}:\n{traced.describe()}")
        pid, seen, ended = strace_events(log)
    check(pid is not None, "no tkill in the strace log")
    words = [c[0] for c in seen]
    check(words == calls, f"calls from the first tkill: {words}, expected {calls}")
    targets = {c[1] for c in seen if c[1] is not None}
    want_tid = "1" if prefix else pid
    check(targets == {want_tid}, f"tkill sent to {targets}, not to the thread itself ({want_tid})")
    check(ended == end, f"the process ended as {ended!r}, expected {end!r}")


def camel(snake):
    head, *rest = snake.split("_")
    return head + "".join(w.capitalize() for w in rest)


# --- Symbolisers -------------------------------------------------------------

def addr2line(exe, addresses):
    """(function, file, line) of the innermost frame at each address."""
    out = subprocess.run(["addr2line", "-a", "-f", "-C", "-i", "-e", exe] +
                         [f"0x{a:x}" for a in addresses],
                         capture_output=True, text=True, check=True, timeout=RUN_TIMEOUT).stdout
    results = []
    lines = out.splitlines()
    i = 0
    while i < len(lines):
        check(lines[i].startswith("0x"), f"addr2line output out of step at {lines[i]!r}")
        function = lines[i + 1]
        location = re.sub(r" \(discriminator \d+\)$", "", lines[i + 2])
        file, _, line = location.rpartition(":")
        results.append((function, file, line))
        i += 3
        while i < len(lines) and not lines[i].startswith("0x"):
            i += 2  # the frames this one is inlined into
    check(len(results) == len(addresses), "addr2line answered for fewer addresses")
    return results


def llvm_symbolizer(exe, addresses):
    """(function, file, line, column) of the innermost frame at each address."""
    tool = shutil.which("llvm-symbolizer") or shutil.which("llvm-symbolizer-14")
    check(tool is not None, "llvm-symbolizer is not installed")
    out = subprocess.run([tool, f"--obj={exe}", "--inlining", "--demangle"] +
                         [f"0x{a:x}" for a in addresses],
                         capture_output=True, text=True, check=True, timeout=RUN_TIMEOUT).stdout
    results = []
    for block in out.strip("\n").split("\n\n"):
        lines = block.split("\n")
        file, line, column = lines[1].rsplit(":", 2)
        results.append((lines[0], file, line, column))
    check(len(results) == len(addresses), "llvm-symbolizer answered for fewer addresses")
    return results


def last_component(name):
    """The unqualified name, without parameters or qualifiers:
    "ns::C<int>::f(int) const" -> "f"."""
    name = re.sub(r"( const| volatile|&|&&)+$", "", name.strip())
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                if not name[:i].endswith("operator"):
                    name = name[:i]
                break
    depth = 0
    start = 0
    for i, c in enumerate(name):
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        elif depth == 0 and name.startswith("::", i):
            start = i + 2
    return name[start:]


def check_with_symbolizers(exe, frames, exact_first, what):
    """Every frame against addr2line and llvm-symbolizer at the address the
    printer should look up: one before a return address; the address itself
    for the faulting instruction and for a signal frame's restorer, which is
    entered by the handler's return, not called. With inlined code the printer
    names the innermost function and its location, so both tools' innermost
    answers are used. The tools' "??" and "?"/"0" are the printer's "???"."""
    restorers = {start for start, _, name in function_symbols(exe) if name == "__restore_rt"}
    lookups = [f.address if (exact_first and i == 0) or f.address in restorers
               else f.address - 1 for i, f in enumerate(frames)]
    gnu = addr2line(exe, lookups)
    llvm = llvm_symbolizer(exe, lookups)

    def known(value):
        return "???" if value in ("??", "?", "0", "") else value

    def path(value):
        return "???" if known(value) == "???" else os.path.normpath(value)

    problems = []
    for frame, (g_fn, g_file, g_line), (l_fn, l_file, l_line, l_col) in zip(frames, gnu, llvm):
        mine = (path(frame.file), frame.line)
        if mine != (path(g_file), known(g_line)):
            problems.append(f"{frame}: addr2line says {g_file}:{g_line}")
        if mine + (frame.column,) != (path(l_file), known(l_line), known(l_col)):
            problems.append(f"{frame}: llvm-symbolizer says {l_file}:{l_line}:{l_col}")
        for tool, fn in (("addr2line", g_fn), ("llvm-symbolizer", l_fn)):
            if last_component(known(fn)) != last_component(frame.function):
                problems.append(f"{frame}: {tool} names the function {fn}")
    check(not problems, f"{what}:\n" + "\n".join(problems))


def case_symbolizers(ctx, name):
    if name == "symbolizers_panics":
        exe, cases = ctx.args.panics, list(PANICS) + list(ERROR_RETURNS)
    else:
        exe, cases = ctx.args.faults, list(FAULTS)
    for fixture_case in cases:
        result = run([exe, fixture_case])
        groups = frame_runs(parse_report(result.stderr.decode()))
        for title, frames in groups:
            check(frames or title.startswith("(") or title == groups[0][0],
                  f"{fixture_case}: no frames after {title!r}")
            if frames:
                exact = exe == ctx.args.faults and title == groups[0][0]
                check_with_symbolizers(exe, frames, exact, f"{fixture_case}, after {title!r}")


# --- Colour ------------------------------------------------------------------

COLOURS = {
    # case: (on a terminal, environment, escape codes expected)
    "colour_terminal": (True, {"TERM": "xterm"}, True),
    "colour_terminal_no_term": (True, {}, True),
    "colour_terminal_no_color": (True, {"TERM": "xterm", "NO_COLOR": "1"}, False),
    # Only a non-empty NO_COLOR counts.
    "colour_terminal_empty_no_color": (True, {"TERM": "xterm", "NO_COLOR": ""}, True),
    "colour_terminal_dumb": (True, {"TERM": "dumb"}, False),
    "colour_pipe": (False, {"TERM": "xterm"}, False),
    "colour_pipe_clicolor_force": (False, {"TERM": "xterm", "CLICOLOR_FORCE": "1"}, True),
    "colour_pipe_empty_clicolor_force": (False, {"TERM": "xterm", "CLICOLOR_FORCE": ""}, False),
    "colour_pipe_no_color_over_clicolor_force": (
        False, {"TERM": "xterm", "CLICOLOR_FORCE": "1", "NO_COLOR": "1"}, False),
}


def normalise(report, pid):
    return report.replace(f"thread {pid} panic:", "thread TID panic:", 1)


def case_colour(ctx, name):
    terminal, extra, escapes = COLOURS[name]
    argv = [ctx.args.panics, "overflow"]
    env = base_environment(**extra)
    result = run_on_terminal(argv, env) if terminal else run(argv, env)
    died_by(result, signal.SIGABRT)
    text = result.stderr.decode()
    plain = run(argv)
    check(ESCAPE_RE.sub("", text).count("\x1b") == 0,
          f"an escape byte outside a colour sequence:\n{text!r}")
    if escapes:
        check("\x1b[" in text, f"no escape codes:\n{text}")
    else:
        check("\x1b" not in text, f"escape codes:\n{text!r}")
    # Colour only decorates: without its sequences the report is the plain one.
    check(normalise(ESCAPE_RE.sub("", text), result.pid) ==
          normalise(plain.stderr.decode(), plain.pid),
          f"the report differs from the plain one beyond colour:\n{text!r}")


# --- Stripped copies ---------------------------------------------------------

def function_symbols(exe):
    """(start, size, name) of every sized function symbol of exe."""
    out = subprocess.run(["readelf", "-sW", exe], capture_output=True, text=True, check=True,
                         timeout=RUN_TIMEOUT).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[3] == "FUNC" and parts[6] != "UND" and int(parts[2], 0):
            symbols.append((int(parts[1], 16), int(parts[2], 0), parts[7]))
    return symbols


STRIPPED = {
    # case: (copy's name, the tool that makes it from the fixture (IN, OUT),
    #        whether function symbols are left)
    "stripped_debug": ("trace_panics-nodebug",
                       lambda i, o: ["objcopy", "--strip-debug", i, o], True),
    "stripped_all": ("trace_panics-stripped",
                     lambda i, o: ["strip", "--strip-all", "-o", o, i], False),
}


# --- Debugging information compressed or elsewhere ---------------------------

RELOCATED = {
    # case: (how to make the copy in WORK from the fixture IN: a list of
    #        commands, each a list; the copy is WORK/trace_panics-copy;
    #        extra environment, with WORK replaced; whether the trace must
    #        be the full one (else only addresses and symbols))
    "compressed_zlib": ([["objcopy", "--compress-debug-sections=zlib", "IN", "COPY"]], {}, True),
    "compressed_zstd": ([["objcopy", "--compress-debug-sections=zstd", "IN", "COPY"]], {}, True),
    "debuglink_beside": ([["objcopy", "--only-keep-debug", "IN", "WORK/panics.debug"],
                          ["objcopy", "--strip-debug", "--add-gnu-debuglink=WORK/panics.debug",
                           "IN", "COPY"]], {}, True),
    "debuglink_dot_debug": ([["mkdir", "-p", "WORK/.debug"],
                             ["objcopy", "--only-keep-debug", "IN", "WORK/.debug/panics.debug"],
                             ["objcopy", "--strip-debug",
                              "--add-gnu-debuglink=WORK/.debug/panics.debug", "IN", "COPY"]],
                            {}, True),
    # The debug file changes after the link was made: its CRC no longer
    # matches, and it must be refused.
    "debuglink_wrong_crc": ([["objcopy", "--only-keep-debug", "IN", "WORK/panics.debug"],
                             ["objcopy", "--strip-debug", "--add-gnu-debuglink=WORK/panics.debug",
                              "IN", "COPY"],
                             ["objcopy", "--add-section", ".note.extra=IN", "WORK/panics.debug"]],
                            {}, False),
    "debuginfod_cache_path": ([["objcopy", "--strip-debug", "IN", "COPY"],
                               ["mkdir", "-p", "WORK/cache/BUILDID"],
                               ["objcopy", "--only-keep-debug", "IN",
                                "WORK/cache/BUILDID/debuginfo"]],
                              {"DEBUGINFOD_CACHE_PATH": "WORK/cache", "XDG_CACHE_HOME": "WORK/none",
                               "HOME": "WORK/none"}, True),
    "debuginfod_xdg_cache_home": ([["objcopy", "--strip-debug", "IN", "COPY"],
                                   ["mkdir", "-p", "WORK/xdg/debuginfod_client/BUILDID"],
                                   ["objcopy", "--only-keep-debug", "IN",
                                    "WORK/xdg/debuginfod_client/BUILDID/debuginfo"]],
                                  {"XDG_CACHE_HOME": "WORK/xdg", "HOME": "WORK/none"}, True),
    "debuginfod_home": ([["objcopy", "--strip-debug", "IN", "COPY"],
                         ["mkdir", "-p", "WORK/home/.cache/debuginfod_client/BUILDID"],
                         ["objcopy", "--only-keep-debug", "IN",
                          "WORK/home/.cache/debuginfod_client/BUILDID/debuginfo"]],
                        {"HOME": "WORK/home"}, True),
}


def case_build_id_tree(ctx, name):
    """The debug file under /usr/lib/debug/.build-id, the only place the run
    time looks for it by build id. Needs that folder to be writable (root, as
    in CI); the file is removed again."""
    del name
    ident = build_id(ctx.args.panics)
    folder = os.path.join("/usr/lib/debug/.build-id", ident[:2])
    target = os.path.join(folder, ident[2:] + ".debug")
    try:
        os.makedirs(folder, exist_ok=True)
        probe = open(target, "wb")
        probe.close()
    except OSError as error:
        print(f"SKIP build_id_tree: {folder} is not writable ({error})")
        sys.exit(77)
    reference = run([ctx.args.panics, "overflow"])
    ref_frames = frame_runs(parse_report(reference.stderr.decode()))[0][1]
    try:
        subprocess.run(["objcopy", "--only-keep-debug", ctx.args.panics, target], check=True,
                       timeout=RUN_TIMEOUT, capture_output=True)
        with tempfile.TemporaryDirectory() as work:
            copy = os.path.join(work, "trace_panics-copy")
            subprocess.run(["objcopy", "--strip-debug", ctx.args.panics, copy], check=True,
                           timeout=RUN_TIMEOUT, capture_output=True)
            env = {k: v for k, v in base_environment().items()
                   if k not in ("DEBUGINFOD_CACHE_PATH", "XDG_CACHE_HOME")}
            env["HOME"] = work
            result = run([copy, "overflow"], env=env)
    finally:
        os.unlink(target)
    died_by(result, signal.SIGABRT)
    frames = frame_runs(parse_report(result.stderr.decode()))[0][1]
    check([(f.address, f.file, f.line, f.function) for f in frames] ==
          [(f.address, f.file, f.line, f.function) for f in ref_frames],
          f"frames differ from the original's:\n{show(frames)}\n---\n{show(ref_frames)}")


def build_id(exe):
    out = subprocess.run(["readelf", "-n", exe], capture_output=True, text=True, check=True,
                         timeout=RUN_TIMEOUT).stdout
    match = re.search(r"Build ID: ([0-9a-f]+)", out)
    check(match is not None, f"{exe} has no build id")
    return match.group(1)


def case_relocated(ctx, name):
    commands, extra_env, full = RELOCATED[name]
    reference = run([ctx.args.panics, "overflow"])
    ref_frames = frame_runs(parse_report(reference.stderr.decode()))[0][1]
    ident = build_id(ctx.args.panics)
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "trace_panics-copy")

        def expand(word):
            return (word.replace("IN", ctx.args.panics).replace("COPY", copy)
                    .replace("WORK", work).replace("BUILDID", ident))
        for command in commands:
            subprocess.run([expand(w) for w in command], check=True, timeout=RUN_TIMEOUT,
                           capture_output=True)
        env = {k: v for k, v in base_environment().items()
               if k not in ("DEBUGINFOD_CACHE_PATH", "XDG_CACHE_HOME", "HOME")}
        env.update({k: expand(v) for k, v in extra_env.items()})
        result = run([copy, "overflow"], env=env)
    died_by(result, signal.SIGABRT)
    frames = frame_runs(parse_report(result.stderr.decode()))[0][1]
    check([f.address for f in frames] == [f.address for f in ref_frames],
          f"frames differ from the original's:\n{show(frames)}\n---\n{show(ref_frames)}")
    for frame, ref in zip(frames, ref_frames):
        if full:
            check((frame.file, frame.line, frame.column, frame.function, frame.source) ==
                  (ref.file, ref.line, ref.column, ref.function, ref.source),
                  f"{frame} differs from {ref}")
        else:
            check((frame.file, frame.line, frame.column) == ("???", "???", "???"),
                  f"a refused debug file was used: {frame}")


def case_stripped(ctx, name):
    copy_name, tool, has_symbols = STRIPPED[name]
    reference = run([ctx.args.panics, "overflow"])
    ref_frames = frame_runs(parse_report(reference.stderr.decode()))[0][1]
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, copy_name)
        subprocess.run(tool(ctx.args.panics, copy), check=True, timeout=RUN_TIMEOUT)
        symbols = function_symbols(copy)
        result = run([copy, "overflow"])
    died_by(result, signal.SIGABRT)
    text = result.stderr.decode()
    header = text.split("\n", 1)[0]
    check(normalise(header, result.pid) ==
          normalise(reference.stderr.decode().split("\n", 1)[0], reference.pid),
          f"header {header!r} differs from the unstripped one")
    groups = frame_runs(parse_report(text))
    check(len(groups) == 1, f"more than a header and frames:\n{text}")
    frames = groups[0][1]
    check([f.address for f in frames] == [f.address for f in ref_frames],
          f"frames differ from the unstripped run's:\n{show(frames)}\n---\n{show(ref_frames)}")
    check(bool(symbols) == has_symbols, f"function symbols left: {len(symbols)}")
    for frame in frames:
        check((frame.file, frame.line, frame.column) == ("???", "???", "???"),
              f"a location without debugging information: {frame}")
        check(frame.exe == os.path.basename(copy), f"executable name in {frame}")
        check(frame.source is None, f"a source line without debugging information: {frame}")
        lookup = frame.address - 1
        names = [n for start, size, n in symbols if start <= lookup < start + size]
        want = names[0] if names else "???"
        check(frame.function == want, f"{frame}: function is not the symbol {want}")
    check(text.count("\n") == len(frames) + 1, f"lines besides the header and frames:\n{text}")


# --- Odd surroundings --------------------------------------------------------

EXE_NAMES = {
    # case: (directory inside the temporary one, the copy's file name)
    # Over 256 bytes of path before the name.
    "exe_name_long_path": (os.path.join("d" * 120, "e" * 120, "f" * 30), "trace_panics"),
    # A name of 100 bytes (a file name may have 255).
    "exe_name_long_file": ("", "trace-panics-" + "n" * 87),
}


def case_exe_name(ctx, name):
    directory, file_name = EXE_NAMES[name]
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, directory), exist_ok=True)
        copy = os.path.join(work, directory, file_name)
        shutil.copy(ctx.args.panics, copy)
        result = run([copy, "overflow"])
    died_by(result, signal.SIGABRT)
    frames = frame_runs(parse_report(result.stderr.decode()))[0][1]
    check(frames, f"no frames:\n{result.describe()}")
    for frame in frames:
        check(frame.exe == file_name,
              f"executable name {frame.exe!r} is not {file_name!r} in {frame}")


def case_stderr_closed(ctx, name):
    del name
    # With descriptor 2 closed, the files the printer opens may get that
    # number: nothing of them may reach another descriptor, and the process
    # must still end by SIGABRT.
    proc = subprocess.Popen([ctx.args.panics, "overflow"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, env=base_environment(),
                            preexec_fn=lambda: os.close(2))
    try:
        out, _ = proc.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failure("the fixture did not end with standard error closed")
    check(proc.returncode == -signal.SIGABRT,
          f"status {proc.returncode} with standard error closed")
    check(out == b"", f"output on standard output: {out[:200]!r}")


# --- Main --------------------------------------------------------------------

class Context:
    def __init__(self, args):
        self.args = args
        self.markers = Markers(args.source_dir)


def cases():
    table = {}
    for name in PANICS:
        table[name] = case_panic
    for name in ERROR_RETURNS:
        table[name] = case_error_return
    table["recursive_panic"] = case_recursive_panic
    table["recursive_panic_efault"] = case_recursive_panic_efault
    for name in FAULTS:
        table[name] = case_fault
    table["fault_stack_overflow"] = case_stack_overflow
    for name in ABORTS:
        table[name] = case_abort
    table["symbolizers_panics"] = case_symbolizers
    table["symbolizers_faults"] = case_symbolizers
    for name in COLOURS:
        table[name] = case_colour
    for name in STRIPPED:
        table[name] = case_stripped
    for name in RELOCATED:
        table[name] = case_relocated
    table["build_id_tree"] = case_build_id_tree
    for name in EXE_NAMES:
        table[name] = case_exe_name
    table["stderr_closed"] = case_stderr_closed
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    paths = ("source_dir", "panics", "faults", "abort", "ptrace_run")
    for name in paths:
        parser.add_argument("--" + name.replace("_", "-"))
    parser.add_argument("--list", action="store_true", help="print the case names and stop")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    table = cases()
    if args.list:
        print(";".join(table))
        return 0
    missing = [name for name in paths if getattr(args, name) is None]
    if missing:
        parser.error("missing " + ", ".join("--" + m.replace("_", "-") for m in missing))
    if args.case not in table:
        parser.error(f"unknown case {args.case!r}")
    try:
        table[args.case](Context(args), args.case)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
