#!/usr/bin/env python3
"""rastertokq against cat on a multi-page A4 600 dpi job: time per job and the ratio, and peak memory by page height.

Usage: bench/rastertokq/run.py BUILD_DIR [--runs N] [--repeat N]
The job is data/demo-report.ps, N times over (default 2), rendered by Ghostscript's cups device (8-bit grey, 3 A4
pages at 600 dpi and about 100 MB of CUPS raster each time). rastertokq's start costs about 10 ms more than cat's
(the dynamic linker binds libcups and its libraries), a fixed part of the ratio that shrinks with the job. Both pipelines read the raster through a pipe and write to /dev/null:
    cat RASTER | cat >/dev/null        and        cat RASTER | rastertokq ... >/dev/null
run interleaved; the figures are medians of wall time and of CPU time (user + system of the whole pipeline), and the
ratio is rastertokq's over cat's (target: at most 1.3). Peak memory (GNU time's maximum resident size) is measured on
synthetic rasters of one A4-wide page of growing height: it must not grow with the height.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import interleaved, median, peak_kib, timed_shell  # noqa: E402

TARGET_RATIO = 1.3


def synthetic_raster(path, width, height):
    """One 8-bit W page of width x height (version 3, uncompressed), grey stripes."""
    header = bytearray(1796)
    struct.pack_into("<II", header, 276, 600, 600)
    struct.pack_into("<I", header, 340, 1)
    struct.pack_into("<IIIIIIII", header, 372, width, height, 0, 8, 8, width, 0, 0)
    line = bytes((x * 7) & 0xFF for x in range(width))
    with open(path, "wb") as out:
        out.write(struct.pack("<I", 0x52615333) + bytes(header))
        for _ in range(height):
            out.write(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "rastertokq", "rastertokq")
    ppd = os.path.join(os.path.abspath(args.build), "data", "quilm-lp2650.ppd")
    for needed in (program, ppd):
        if not os.path.exists(needed):
            sys.exit(f"missing {needed}: build the project first")
    for tool in ("gs", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"missing {tool} (Debian packages ghostscript, time)")
    env = dict(os.environ, PPD=ppd)
    with tempfile.TemporaryDirectory() as work:
        raster = os.path.join(work, "report.ras")
        subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=cups", "-r600",
                        "-dcupsColorSpace=0", "-dcupsBitsPerColor=8", "-sOutputFile=" + raster]
                       + [os.path.join(ROOT, "data", "demo-report.ps")] * args.repeat,
                       check=True, stderr=subprocess.DEVNULL)
        size = os.path.getsize(raster)
        os.environ["PPD"] = ppd
        pipelines = {
            "cat | cat": f"cat '{raster}' | cat >/dev/null",
            "cat | rastertokq": f"cat '{raster}' | '{program}' 1 bench report 1 '' >/dev/null",
        }
        results = interleaved(pipelines, args.runs, timed_shell)
        print(f"job: data/demo-report.ps x {args.repeat}, {3 * args.repeat} A4 pages at 600 dpi, "
              f"{size / 1e6:.1f} MB of CUPS raster; "
              f"{args.runs} interleaved runs, medians")
        medians = {}
        for name, runs in results.items():
            wall = median(r[0] for r in runs)
            cpu = median(r[1] for r in runs)
            medians[name] = (wall, cpu)
            print(f"  {name:18} wall {wall * 1000:8.1f} ms   cpu {cpu * 1000:8.1f} ms")
        wall_ratio = medians["cat | rastertokq"][0] / medians["cat | cat"][0]
        cpu_ratio = medians["cat | rastertokq"][1] / medians["cat | cat"][1]
        verdict = "within" if wall_ratio <= TARGET_RATIO else "OVER"
        print(f"  ratio rastertokq / cat: wall {wall_ratio:.2f}, cpu {cpu_ratio:.2f} ({verdict} the target "
              f"{TARGET_RATIO})")

        print("peak memory of rastertokq, one A4-wide page (4960 pixels) of growing height:")
        peaks = []
        for height in (1000, 7016, 28064):
            path = os.path.join(work, f"tall-{height}.ras")
            synthetic_raster(path, 4960, height)
            peaks.append(peak_kib([program, "1", "bench", "tall", "1", ""], path, env=env))
            os.unlink(path)
            print(f"  {height:6} lines: {peaks[-1]:6d} KiB")
        grows = peaks[-1] > peaks[0] + 1024
        print(f"  {'GROWS' if grows else 'flat'}: {peaks[-1] - peaks[0]:+d} KiB from the shortest to the tallest page")
        return 1 if grows or wall_ratio > TARGET_RATIO else 0


if __name__ == "__main__":
    sys.exit(main())
