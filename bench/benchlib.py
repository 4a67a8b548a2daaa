"""Timing and peak memory of whole programs for the benchmark scripts (bench/*/run.py).

Times are taken around the process itself: wall time from its start to its end, CPU time (user + system) from
wait4, which counts the process and every child it waited for. Peak memory is the maximum resident size that GNU
time reports: a small parent that forks the program, since a child forked from this Python process would report
Python's own resident size as its peak.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

median = statistics.median


def _wait(proc, what, err):
    """Waits for `proc`; returns its CPU seconds, or ends the script with `what` and its error output on failure."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        err.seek(0)
        sys.exit(f"{what} failed: {err.read().decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime


def timed(argv, stdin_path=os.devnull, stdout_path=os.devnull, env=None):
    """Runs one program reading `stdin_path` and writing `stdout_path`; returns (wall seconds, CPU seconds)."""
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=err, env=env)
        cpu = _wait(proc, argv[0], err)
        return time.perf_counter() - start, cpu


def timed_shell(command, env=None):
    """Runs a bash pipeline (with pipefail); returns (wall seconds, CPU seconds of bash and every process of it)."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(["bash", "-c", "set -o pipefail; " + command], stderr=err, env=env)
        cpu = _wait(proc, command, err)
        return time.perf_counter() - start, cpu


def interleaved(commands, runs, measure, rotate=False):
    """Measures every command `runs` times, one after the other in each round, so that a slow moment of the machine
    hits them alike; with `rotate` the order shifts by one each round. Returns {name: [measure(command), ...]}."""
    names = list(commands)
    results = {name: [] for name in names}
    for round_ in range(runs):
        for k in range(len(names)):
            name = names[(round_ + k) % len(names)] if rotate else names[k]
            results[name].append(measure(commands[name]))
    return results


def peak_kib(argv, stdin_path, stdout_path=os.devnull, env=None):
    """Runs one program under GNU time; returns its peak resident size in KiB."""
    with tempfile.NamedTemporaryFile("r") as report, open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout, \
            tempfile.TemporaryFile() as err:
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, stdin=fin, stdout=fout,
                                stderr=err, env=env)
        if result.returncode != 0:
            err.seek(0)
            sys.exit(f"{argv[0]} failed: {err.read().decode(errors='replace')}")
        return int(report.read().split()[-1])
