#!/usr/bin/env python3
"""Starts and ends a library program (ZkLibraryLifeCycle) many times under Wine, each run
with the sound thread, the sound device's threads (a file device) and a movie's decode thread
started, and checks every run: it must end with the exit code it was asked for, and it must
end soon after its library has ended (the program prints the wall-clock time when EndLibrary
returned; the time from there to its end as seen here is measured).

  ZkLibraryLifeCycleTest.py WINE_RUN PROGRAM MOVIE RUNS SECONDS

Prints a line per run (code, whole run time, time from the library's end to the exit) and
fails when a run ends with another code, prints no end time, or takes longer than SECONDS
from its library's end to its exit."""
import os
import subprocess
import sys
import tempfile
import time


def main():
    wine_run, program, movie, runs, bound = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
    movie_arg = "Z:" + os.path.abspath(movie).replace("/", "\\")
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, MORVANE_SOUND_FILE=os.path.join(folder, "device.raw"))
        for run in range(runs):
            code = 10 + run % 100
            started = time.time()
            done = subprocess.run([wine_run, program, str(code), movie_arg], env=env, cwd=folder,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            ended = time.time()
            library_end = None
            for line in done.stdout.splitlines():
                if line.startswith("ended "):
                    library_end = float(line.split()[1])
            after = None if library_end is None else ended - library_end
            # tools/wine-run says so when Wine's process ended otherwise than the program did
            # (the Wine server kills a process that is slow to leave after its end).
            killed = ""
            for line in done.stderr.splitlines():
                if line.startswith("wine-run: the program ended with code"):
                    killed = " (" + line[len("wine-run: "):] + ")"
            ok = done.returncode == code and after is not None and after <= bound
            print("run %d: asked %d, exit %d, %.2f s in all, %s from the library's end to the exit%s" %
                  (run, code, done.returncode, ended - started, "-" if after is None else "%.2f s" % after,
                   killed + ("" if ok else "  <-- FAILED")), flush=True)
            if not ok:
                failures += 1
                sys.stdout.write(done.stderr[-4000:])
            try:
                os.remove(os.path.join(folder, "device.raw"))
            except FileNotFoundError:
                pass
    print("%d of %d runs failed" % (failures, runs))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
