#!/usr/bin/env python3
"""Whole-program speed and peak memory of halftonefilter on one A4 grey page at 600 dpi (4960 x 7016) and at 1200 dpi
(9920 x 14032), side by side with peers in the same run: `cat | cat` through the same pipes, and netpbm's
`pamditherbw -dither8` on the page as PGM. Medians of interleaved runs; read the ratios, not the absolute times.
halftone_nullfilter is the same frame, PPD and libcups with a job that reads its input and discards it: the floor of
any filter stage here, used as the reference of peak memory and shown as a third pipeline (`cat | null | cat`), whose
difference from `cat | cat` is mostly the start-up of a program linked with libcups. Every pipeline, the peer's too,
runs under its own bash.

Usage: bench/halftone/run.py [BUILD_DIR] [--runs N]     (default: build, 9 runs per pipeline)
Needs the targets halftonefilter, halftone_benchdata and halftone_nullfilter built in BUILD_DIR.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import interleaved, median, peak_kib, timed_shell  # noqa: E402

SIZES = [(600, 4960, 7016), (1200, 9920, 14032)]
ROW = "{:<9} {:<13} {:>9} {:>9} {:>9} {:>12} {:>11} {:>11} {:>12}"
FILTER_ARGS = ["1", "bench", "bench", "1", ""]


def check_output(filter_path, page, width, height, env):
    """The filter's output must be the whole page: header and height lines of width / 8 bytes."""
    with open(page, "rb") as fin:
        got = len(subprocess.run([filter_path] + FILTER_ARGS, stdin=fin, stdout=subprocess.PIPE, env=env,
                                 check=True).stdout)
    expected = 60 + (width + 7) // 8 * height
    if got != expected:
        sys.exit(f"filter wrote {got} bytes, expected {expected}")


def measure(programs, work, runs, dpi, width, height):
    """Times the four pipelines on one page and measures peak memory; prints the row, returns the memory line."""
    filter_path, benchdata, nullfilter = programs
    folder = os.path.join(work, str(dpi))
    os.makedirs(folder)
    subprocess.run([benchdata, folder, str(width), str(height)], check=True)
    env = dict(os.environ, PPD=os.path.join(folder, "printer.ppd"))
    page = os.path.join(folder, "page.raster")
    check_output(filter_path, page, width, height, env)
    pipelines = {
        "cat": f"cat '{page}' | cat >/dev/null",
        "null": f"cat '{page}' | '{nullfilter}' 1 bench bench 1 '' | cat >/dev/null",
        "filter": f"cat '{page}' | '{filter_path}' 1 bench bench 1 '' | cat >/dev/null",
        "pam": f"pamditherbw -dither8 '{folder}/page.pgm' >/dev/null",
    }
    results = interleaved(pipelines, runs, lambda command: timed_shell(command, env)[0], rotate=True)
    wall = {name: median(times) for name, times in results.items()}
    print(ROW.format(f"{dpi} dpi", f"{width}x{height}", f"{wall['cat'] * 1000:.1f}ms", f"{wall['null'] * 1000:.1f}ms",
                     f"{wall['filter'] * 1000:.1f}ms", f"{wall['pam'] * 1000:.1f}ms",
                     f"{wall['filter'] / wall['cat']:.3f}", f"{wall['filter'] / wall['pam']:.3f}",
                     f"{wall['filter'] / wall['null']:.3f}"))
    rss_filter = peak_kib([filter_path] + FILTER_ARGS, page, env=env)
    rss_null = peak_kib([nullfilter] + FILTER_ARGS, page, env=env)
    return (f"{f'{dpi} dpi':<9} {f'{width}x{height}':<13} peak RSS: filter {rss_filter:6d} KiB, null filter "
            f"{rss_null:6d} KiB, difference {rss_filter - rss_null:5d} KiB (target: <= 1024)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    programs = (os.path.join(build, "halftonefilter", "halftonefilter"),
                os.path.join(build, "bench", "halftone", "halftone_benchdata"),
                os.path.join(build, "bench", "halftone", "halftone_nullfilter"))
    for tool in programs:
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build it first")
    if shutil.which("pamditherbw") is None:
        sys.exit("pamditherbw (netpbm) is missing")
    print(ROW.format("resolution", "page", "cat|cat", "null", "filter", "pamditherbw", "filter/cat", "filter/pam",
                     "filter/null"))
    with tempfile.TemporaryDirectory() as work:
        memory = [measure(programs, work, args.runs, *size) for size in SIZES]
    print()
    print("\n".join(memory))
    print("Targets: filter/cat <= 1.30 and filter/pam <= 0.20 at both resolutions; peak RSS difference <= 1024 KiB.")
    print(f"({args.runs} interleaved runs per pipeline and resolution; medians of wall time per page; cat|cat, null "
          "and filter")
    print(" are pipelines from cat to cat; null = the same pipeline through halftone_nullfilter)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
