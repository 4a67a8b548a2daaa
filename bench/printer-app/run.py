#!/usr/bin/env python3
"""The Printer Application against the CUPS filter chain on A4 600 dpi pages: CPU per page, pages per minute, memory.

Usage: bench/printer-app/run.py BUILD_DIR [--runs N] [--long-job PAGES] [--jobs N]
A server of the app runs on a free loopback port with its own state, spool and log (log level info) and a printer
whose device is a folder. Each page is rendered once by Ghostscript, as 8-bit grey PWG raster for the app and as
8-bit W CUPS raster for the chain, from the same PostScript: a typeset text page (bench/jbigfilter's document) and a
photo-like page (a picture computed by the page itself, filling the sheet).

App: ipptool sends the raster with Print-Job (PAPPL reads it as it streams in); the measure runs from just before
ipptool starts to the log line that says the job completed, which PAPPL writes after the last byte reached the
device. CPU is the server process's user + system time (/proc/PID/stat) over that span: request, raster decoding,
dithering, coding and the device writes, all in the server. Chain: rastertokq | halftonefilter | jbigfilter on the
CUPS raster with the model's PPD, CPU of the three processes added up (and of the bash that runs them). Runs are
interleaved; figures are medians; the target is an app / chain CPU ratio of at most 0.6. Pages per minute come from
the app's wall time per one-page job. The app's CPU holds libcups's decoding of the PWG raster (always compressed;
PAPPL reads it with cupsRasterReadPixels), which the chain does not pay on its uncompressed CUPS raster, and the same
T.82 encoder as jbigfilter's.

Memory: the server's resident size (VmRSS) and its peak (VmHWM, /proc/PID/status) after a first job, after one job of
--long-job text pages, and after --jobs one-page jobs more; the peak must stay flat (within 8 MiB of the first).
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import interleaved, median, timed_shell  # noqa: E402
from jbigfilter.run import TYPESET_PS  # noqa: E402

TARGET_RATIO = 0.6
FLAT_KIB = 8192
PRINTER = "bench"
DRIVER = "quilm-lp2650"

# A photo-like page: sky, sun, hills and a lake with texture, 600 x 850 grey samples computed by the page itself and
# scaled to the whole A4 sheet.
PHOTO_PS = r"""%!PS
<< /PageSize [595 842] >> setpagedevice
0 0 translate 595 842 scale
/w 600 def /h 850 def /row w string def /y 0 def /seed 1 def
/noise { seed 1103515245 mul 12345 add 2147483647 and dup /seed exch def -16 bitshift 15 and 7 sub } def
w h 8 [w 0 0 h neg 0 h]
{ 0 1 w 1 sub {
    /x exch def
    /hill 470 x 1.1 mul sin 50 mul add x 3.7 mul 40 add sin 20 mul add def
    y 170 sub dup mul x 430 sub dup mul add sqrt 60 lt
    { 250 }
    { y hill lt
      { 235 y 0.2 mul sub x 0.03 mul sub }
      { y 640 lt
        { 95 x 5 mul y 7 mul add sin 30 mul add y hill sub 0.3 mul sub }
        { 140 x 9 mul sin y 17 mul sin mul 45 mul add y 640 sub 0.4 mul sub } ifelse } ifelse } ifelse
    noise add dup 0 lt { pop 0 } if dup 255 gt { pop 255 } if
    row exch x exch cvi put
  } for
  /y y 1 add def row } image
showpage
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def render(source, device_args, out):
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r600", "-sPAPERSIZE=a4", "-dFIXEDMEDIA"]
                   + device_args + ["-sOutputFile=" + out, source], check=True, stderr=subprocess.DEVNULL)


def pwg(source, out):
    render(source, ["-sDEVICE=pwgraster", "-dcupsColorSpace=18", "-dcupsBitsPerColor=8"], out)


def cups_raster(source, out):
    render(source, ["-sDEVICE=cups", "-dcupsColorSpace=0", "-dcupsBitsPerColor=8"], out)


def proc_cpu(pid):
    """User + system seconds of a process so far."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_memory(pid):
    """(VmRSS, VmHWM) of a process in KiB."""
    status = open(f"/proc/{pid}/status").read()
    return tuple(int(re.search(rf"^{key}:\s+(\d+)", status, re.M).group(1)) for key in ("VmRSS", "VmHWM"))


class AppServer:
    """The app's server under a program name of its own (the socket of its sub-commands is named after it)."""

    def __init__(self, build, work):
        self.work = work
        self.program = os.path.join(work, f"wolpapp-bench-{os.getpid()}")
        os.symlink(os.path.join(build, "printer-app", "wolp-printer-app"), self.program)
        self.env = dict(os.environ, WOLP_PPD_DIR=os.path.join(build, "data"))
        self.port = free_port()
        self.log = os.path.join(work, "log")
        self.out = os.path.join(work, "out")
        os.mkdir(self.out, 0o700)
        os.mkdir(os.path.join(work, "spool"), 0o700)
        self.proc = subprocess.Popen(
            [self.program, "server", "-o", f"server-port={self.port}", "-o", "listen-hostname=localhost",
             "-o", "state-file=" + os.path.join(work, "state"), "-o", "spool-directory=" + os.path.join(work, "spool"),
             "-o", "log-file=" + self.log, "-o", "log-level=info"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        subprocess.run([self.program, "add", "-d", PRINTER, "-m", DRIVER, "-v", "file://" + self.out],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)
        self.test = os.path.join(work, "print.test")
        open(self.test, "w").write(
            "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
            " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
            " ATTR name requesting-user-name bench\n ATTR name job-name $job_name\n"
            " ATTR mimeMediaType document-format image/pwg-raster\n GROUP job-attributes-tag\n"
            " ATTR keyword media iso_a4_210x297mm\n ATTR resolution printer-resolution 600dpi\n"
            " FILE $filename\n STATUS successful-ok\n EXPECT job-id\n DISPLAY job-id\n}\n")
        self.jobs = 0

    def print_page(self, raster):
        """Prints a PWG raster and waits for its job to complete; returns (wall seconds, server CPU seconds)."""
        self.jobs += 1
        name = f"bench-{self.jobs}"
        cpu = proc_cpu(self.proc.pid)
        start = time.perf_counter()
        sent = subprocess.run(["ipptool", "-t", "-d", "job_name=" + name, "-f", raster,
                               f"ipp://localhost:{self.port}/ipp/print/{PRINTER}", self.test],
                              capture_output=True, text=True)
        match = re.search(r"job-id \(integer\) = (\d+)", sent.stdout)
        if not match:
            sys.exit(f"the app refused the job: {sent.stdout}")
        done = re.compile(rf"\[Job {match.group(1)}\] (Completed|Aborted|Canceled)")
        while True:
            found = done.search(open(self.log, errors="replace").read())
            if found:
                break
            time.sleep(0.005)
        wall, cpu = time.perf_counter() - start, proc_cpu(self.proc.pid) - cpu
        if found.group(1) != "Completed":
            sys.exit(f"job {name} ended {found.group(1)}")
        os.remove(os.path.join(self.out, name + ".prn"))
        return wall, cpu

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        # PAPPL 1.3.1 leaves the socket of its sub-commands behind, named after the program.
        socket_path = f"/run/{os.path.basename(self.program)}.sock"
        if os.path.exists(socket_path):
            os.remove(socket_path)


def compare(server, chain_command, raster, runs):
    """Interleaved runs of the app and the chain on one page; returns medians (app wall, app cpu, chain cpu)."""
    def measure(command):
        return server.print_page(raster) if command is None else timed_shell(command)
    results = interleaved({"app": None, "chain": chain_command}, runs, measure)
    return (median(r[0] for r in results["app"]), median(r[1] for r in results["app"]),
            median(r[1] for r in results["chain"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--long-job", type=int, default=50)
    parser.add_argument("--jobs", type=int, default=100)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    filters = [os.path.join(build, name, name) for name in ("rastertokq", "halftonefilter", "jbigfilter")]
    ppd = os.path.join(build, "data", DRIVER + ".ppd")
    for needed in filters + [ppd, os.path.join(build, "printer-app", "wolp-printer-app")]:
        if not os.path.exists(needed):
            sys.exit(f"missing {needed}: build the project first")
    for tool in ("gs", "ipptool"):
        if shutil.which(tool) is None:
            sys.exit(f"missing {tool} (Debian packages ghostscript, cups-ipp-utils)")
    os.environ["PPD"] = ppd
    with tempfile.TemporaryDirectory() as work:
        sources = {"text": TYPESET_PS, "photo": PHOTO_PS}
        for kind, text in sources.items():
            open(os.path.join(work, kind + ".ps"), "w").write(text)
            pwg(os.path.join(work, kind + ".ps"), os.path.join(work, kind + ".pwg"))
            cups_raster(os.path.join(work, kind + ".ps"), os.path.join(work, kind + ".ras"))
        open(os.path.join(work, "long.ps"), "w").write(TYPESET_PS * args.long_job)
        pwg(os.path.join(work, "long.ps"), os.path.join(work, "long.pwg"))
        server = AppServer(build, work)
        try:
            server.print_page(os.path.join(work, "text.pwg"))  # the first job opens the model's files
            first = proc_memory(server.proc.pid)
            print(f"A4 600 dpi, one page a job; {args.runs} interleaved runs, medians; CPU in ms")
            print(f"{'page':<7}{'app wall':>9}{'app cpu':>9}{'chain cpu':>10}{'ratio':>7}{'target':>7}{'app ppm':>9}")
            failures = 0
            for kind in sources:
                chain = (f"'{filters[0]}' 1 bench {kind} 1 '' < '{os.path.join(work, kind + '.ras')}' | "
                         f"'{filters[1]}' 1 bench {kind} 1 '' | '{filters[2]}' 1 bench {kind} 1 '' >/dev/null")
                wall, cpu, chain_cpu = compare(server, chain, os.path.join(work, kind + ".pwg"), args.runs)
                ratio = cpu / chain_cpu
                failures += ratio > TARGET_RATIO
                verdict = "" if ratio <= TARGET_RATIO else "   <- misses its target"
                print(f"{kind:<7}{wall * 1000:9.0f}{cpu * 1000:9.0f}{chain_cpu * 1000:10.0f}{ratio:7.2f}"
                      f"{TARGET_RATIO:7.2f}{60 / wall:9.1f}{verdict}")
            wall, _ = server.print_page(os.path.join(work, "long.pwg"))
            long_job = proc_memory(server.proc.pid)
            for _ in range(args.jobs):
                server.print_page(os.path.join(work, "text.pwg"))
            many = proc_memory(server.proc.pid)
        finally:
            server.stop()
        print(f"{args.long_job}-page text job: {wall:.1f} s, {60 * args.long_job / wall:.1f} pages per minute")
        print("server memory in KiB     VmRSS    VmHWM")
        for label, (rss, hwm) in (("after the first job", first), (f"after the {args.long_job}-page job", long_job),
                                  (f"after {args.jobs} jobs more", many)):
            print(f"  {label:<24}{rss:8d} {hwm:8d}")
        grows = many[1] - first[1] > FLAT_KIB
        print(f"  peak {'GROWS' if grows else 'flat'}: {many[1] - first[1]:+d} KiB after the first job "
              f"(limit {FLAT_KIB})")
        return 1 if failures or grows else 0


if __name__ == "__main__":
    sys.exit(main())
