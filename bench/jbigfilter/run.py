#!/usr/bin/env python3
"""jbigfilter against the peer encoder pbmtojbg on full A4 pages: seconds per page, output bytes, peak memory.

Usage: bench/jbigfilter/run.py BUILD_DIR [--runs N] [--dpi 600 1200] [--kinds text photo blank noise]
Both encoders run as whole processes on the same page, interleaved; the ratios are of medians (ours / peer).
pbmtojbg runs with the settings that give the same stream (-q -s HEIGHT -m 0 -o 0 -p 0 -r); the script checks that
the joined chunk payloads equal its output byte for byte.
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

TARGETS = {"text": 0.25, "blank": 0.1, "photo": 0.6, "noise": 0.85}
MEMORY_TARGET_KB = 2048

PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BENCH.PPD"
*Manufacturer: "KQ"
*Product: "(Bench)"
*ModelName: "Bench"
*ShortNickName: "Bench"
*NickName: "Bench"
"""


def run(argv, stdin_path=None, stdout_path=os.devnull, env=None):
    """Runs one process under GNU time; returns (seconds, peak RSS in KiB).

    The peak comes from /usr/bin/time, a small parent: a child forked from this Python process would report
    Python's own resident size as its peak."""
    with tempfile.NamedTemporaryFile("r") as report, open(stdin_path or os.devnull, "rb") as fin, \
            open(stdout_path, "wb") as fout:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, stdin=fin, stdout=fout,
                              stderr=subprocess.PIPE, env=env)
        seconds = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed: {proc.stderr.decode(errors='replace')}")
        return seconds, int(report.read().split()[-1])


def payload(path):
    """Joins the chunk payloads of a one-page jbigfilter output."""
    data = open(path, "rb").read()
    height = struct.unpack_from("<I", data, 4)[0]
    at, out = 60, bytearray()
    for _ in range(height + 1):
        (length,) = struct.unpack_from("<I", data, at)
        out += data[at + 4:at + 4 + length]
        at += 4 + length
    return bytes(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dpi", type=int, nargs="+", default=[600, 1200])
    parser.add_argument("--kinds", nargs="+", default=["text", "photo", "blank", "noise"])
    args = parser.parse_args()
    jbigfilter = os.path.join(args.build, "jbigfilter", "jbigfilter")
    make_pages = os.path.join(args.build, "bench", "jbigfilter", "jbig_bench_pages")
    trivial = os.path.join(args.build, "bench", "jbigfilter", "trivial_cups")

    with tempfile.TemporaryDirectory() as tmp:
        ppd = os.path.join(tmp, "bench.ppd")
        open(ppd, "w").write(PPD)
        env = dict(os.environ, PPD=ppd, TMPDIR=tmp)
        print(f"{'page':<12}{'ours s':>9}{'peer s':>9}{'ratio':>7}{'target':>8}{'bytes':>10}"
              f"{'peak KiB':>10}{'over base':>10}  same bytes")
        failures = 0
        for dpi in args.dpi:
            for kind in args.kinds:
                prefix = os.path.join(tmp, f"{kind}{dpi}")
                subprocess.run([make_pages, kind, str(dpi), prefix], check=True)
                height = struct.unpack_from("<I", open(prefix + ".kq", "rb").read(60), 4)[0]
                ours_out, peer_out = prefix + ".out", prefix + ".jbg"
                ours, peer, peaks = [], [], []
                _, base_peak = run([trivial], prefix + ".kq")
                for _ in range(args.runs):
                    s, peak = run([jbigfilter, "1", "u", "t", "1", ""], prefix + ".kq", ours_out, env)
                    ours.append(s)
                    peaks.append(peak)
                    s, _ = run(["pbmtojbg", "-q", "-s", str(height), "-m", "0", "-o", "0", "-p", "0", "-r",
                                prefix + ".pbm", peer_out])
                    peer.append(s)
                same = payload(ours_out) == open(peer_out, "rb").read()
                ratio = statistics.median(ours) / statistics.median(peer)
                over = max(peaks) - base_peak
                ok = ratio <= TARGETS[kind] and over <= MEMORY_TARGET_KB and same
                failures += not ok
                print(f"{kind + ' ' + str(dpi):<12}{statistics.median(ours):9.3f}{statistics.median(peer):9.3f}"
                      f"{ratio:7.2f}{TARGETS[kind]:8.2f}{os.path.getsize(ours_out):10d}{max(peaks):10d}"
                      f"{over:10d}  {'yes' if same else 'NO'}{'' if ok else '   <- misses its target'}")
                for path in (prefix + ".kq", prefix + ".pbm", ours_out, peer_out):
                    os.remove(path)
        print(f"memory target: at most {MEMORY_TARGET_KB} KiB over {os.path.basename(trivial)}, "
              "the same at both page heights")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
