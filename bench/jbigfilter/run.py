#!/usr/bin/env python3
"""jbigfilter against the peer encoder pbmtojbg on full A4 pages: seconds per page, output bytes, peak memory.

Usage: bench/jbigfilter/run.py BUILD_DIR [--runs N] [--dpi 600 1200] [--kinds typeset text cluster photo blank noise]
Both encoders run as whole processes on the same page, interleaved; the ratios are of medians (ours / peer), of wall
time and of CPU time (user + system, which other work on a shared machine disturbs less). The target applies to the
CPU ratio. The timed runs start the programs directly; peak memory comes from separate runs under GNU time, whose own
start and fork would otherwise add some 4 to 6 ms of CPU to every timed run. pbmtojbg runs with the settings that give
the same stream (-q -s HEIGHT -m 0 -o 0 -p 0 -r); the script checks that the joined chunk payloads equal its output
byte for byte.

Pages: typeset (a text document the script writes in PostScript, rendered by Ghostscript), text (synthetic glyph
strokes), cluster (a photo-like picture through the sample PPD's default clustered-dot screen), photo (the same
picture, 16 x 16 Bayer dither), blank, noise (50 % random pixels).
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import median, peak_kib, timed  # noqa: E402

TARGETS = {"typeset": 0.15, "text": 0.15, "blank": 0.1, "cluster": 0.28, "photo": 0.4, "noise": 0.3}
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


# A typeset document: headings and justified paragraphs of running text in Times, two columns in places, as a
# letter or report prints. Written as PostScript so that Ghostscript alone renders it.
TYPESET_PS = r"""%!PS
/words [(printer) (driver) (page) (the) (of) (and) (to) (a) (raster) (line) (coded) (with) (in) (is) (for) (that)
        (screen) (toner) (halftone) (stream) (arithmetic) (context) (template) (pixels) (by) (on) (as) (from)
        (typical) (prediction) (resolution) (layer) (stripe) (marker) (decoder) (encoder) (JBIG) (bi-level)] def
/seed 7 def
/rand { seed 1103515245 mul 12345 add 2147483647 and dup /seed exch def } def
/word { words rand -8 bitshift words length mod get } def
/para { % x y width lines -> y'
  /n exch def /w exch def /y exch def /x exch def
  n { x y moveto
      { word dup stringwidth pop currentpoint pop add x w add gt { pop exit } if show ( ) show } loop
      /y y 13.2 sub def } repeat
  y 8 sub } def
/Times-Bold findfont 16 scalefont setfont 72 770 moveto (Coding bi-level pages for host-based printers) show
/Times-Roman findfont 11 scalefont setfont
/y 740 def
1 1 6 { pop /y 72 y 451 7 rand -28 bitshift 5 and add para def } for
/Times-Bold findfont 12 scalefont setfont 72 y moveto (1.  Columns) show /y y 20 sub def
/Times-Roman findfont 10 scalefont setfont
/y0 y def
1 1 4 { pop /y 72 y 215 8 para def } for
/y y0 def
1 1 4 { pop /y 308 y 215 8 para def } for
/Times-Bold findfont 12 scalefont setfont 72 y moveto (2.  Remarks) show /y y 20 sub def
/Times-Roman findfont 11 scalefont setfont
{ y 90 lt { exit } if /y 72 y 451 5 para def } loop
showpage
"""


def make_typeset(tmp, make_pages_tool, dpi, prefix):
    """Renders the typeset document with Ghostscript into PREFIX.pbm and PREFIX.kq (one A4 page)."""
    width, height = (4960, 7016) if dpi == 600 else (9920, 14032)
    source = os.path.join(tmp, "typeset.ps")
    open(source, "w").write(TYPESET_PS)
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", f"-r{dpi}",
                    f"-g{width}x{height}", "-dFIXEDMEDIA", f"-sOutputFile={prefix}.pbm", source], check=True)
    subprocess.run([make_pages_tool, "-o", prefix + ".kq", prefix + ".pbm"], check=True)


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
    parser.add_argument("--kinds", nargs="+", default=["typeset", "text", "cluster", "photo", "blank", "noise"])
    args = parser.parse_args()
    jbigfilter = os.path.join(args.build, "jbigfilter", "jbigfilter")
    make_pages = os.path.join(args.build, "bench", "jbigfilter", "jbig_bench_pages")
    trivial = os.path.join(args.build, "bench", "jbigfilter", "trivial_cups")
    makepages = os.path.join(args.build, "tools", "makepages")

    with tempfile.TemporaryDirectory() as tmp:
        ppd = os.path.join(tmp, "bench.ppd")
        open(ppd, "w").write(PPD)
        env = dict(os.environ, PPD=ppd, TMPDIR=tmp)
        print(f"{'page':<13}{'ours s':>8}{'peer s':>8}{'wall':>6}{'ours cpu':>9}{'peer cpu':>9}{'cpu':>6}"
              f"{'target':>7}{'bytes':>9}{'peak KiB':>9}{'over base':>10}  same bytes")
        failures = 0
        for dpi in args.dpi:
            for kind in args.kinds:
                prefix = os.path.join(tmp, f"{kind}{dpi}")
                if kind == "typeset":
                    make_typeset(tmp, makepages, dpi, prefix)
                else:
                    subprocess.run([make_pages, kind, str(dpi), prefix], check=True)
                height = struct.unpack_from("<I", open(prefix + ".kq", "rb").read(60), 4)[0]
                ours_out, peer_out = prefix + ".out", prefix + ".jbg"
                ours_argv = [jbigfilter, "1", "u", "t", "1", ""]
                peer_argv = ["pbmtojbg", "-q", "-s", str(height), "-m", "0", "-o", "0", "-p", "0", "-r",
                             prefix + ".pbm", peer_out]
                ours, peer, ours_cpu, peer_cpu = [], [], [], []
                for _ in range(args.runs):
                    s, cpu = timed(ours_argv, prefix + ".kq", ours_out, env)
                    ours.append(s)
                    ours_cpu.append(cpu)
                    s, cpu = timed(peer_argv, os.devnull, os.devnull)
                    peer.append(s)
                    peer_cpu.append(cpu)
                # Medians of three: the resident size of the same program moves by some hundreds of KiB between
                # runs, with the libraries' pages that happen to be mapped.
                base_peak = median(peak_kib([trivial], prefix + ".kq") for _ in range(3))
                peak = median(peak_kib(ours_argv, prefix + ".kq", ours_out, env) for _ in range(3))
                same = payload(ours_out) == open(peer_out, "rb").read()
                med = median
                ratio = med(ours) / med(peer)
                cpu_ratio = med(ours_cpu) / med(peer_cpu)
                over = peak - base_peak
                ok = cpu_ratio <= TARGETS[kind] and over <= MEMORY_TARGET_KB and same
                failures += not ok
                print(f"{kind + ' ' + str(dpi):<13}{med(ours):8.3f}{med(peer):8.3f}{ratio:6.2f}{med(ours_cpu):9.3f}"
                      f"{med(peer_cpu):9.3f}{cpu_ratio:6.2f}{TARGETS[kind]:7.2f}{os.path.getsize(ours_out):9d}"
                      f"{peak:9d}{over:10d}  {'yes' if same else 'NO'}{'' if ok else '   <- misses its target'}")
                for path in (prefix + ".kq", prefix + ".pbm", ours_out, peer_out):
                    os.remove(path)
        print(f"memory target: at most {MEMORY_TARGET_KB} KiB over {os.path.basename(trivial)}, "
              "the same at both page heights")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
