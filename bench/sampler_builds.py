#!/usr/bin/env python3
"""The sampling pass of two builds beside `top`, in one run on the same
process table and the same pinned cores.

    python3 bench/sampler_builds.py OLD_BUILD NEW_BUILD [processes] [runs]   (3000, 4)

Idle `sleep` processes bring the table up to the count; then each build's
bench_sampler_top_bench (3 rounds a run) runs in turn, `runs` times each,
pinned to TROVIK_BENCH_CORES ("2,3" unless set). An older copy of the
benchmark that knows no count measures its rows at the table as it finds
it. Printed: each build's processor ms per pass, top's per refresh and the
ratio, medians over every row with the least and the most, and the new
build's pass over the old one's.
"""
import os
import signal
import statistics
import subprocess
import sys


def rows(build, count, cores):
    bench = os.path.join(build, "bench", "bench_sampler_top_bench")
    out = subprocess.run(["taskset", "-c", cores, bench, "3", str(count)],
                         stdout=subprocess.PIPE, text=True).stdout
    found = []
    for line in out.splitlines():
        words = line.split()
        # processes, our pass, of it user, our listing, top, pass / top, ...
        if len(words) >= 6 and words[0].isdigit():
            found.append((int(words[0]), float(words[1]), float(words[4]), float(words[5])))
    return found


def spread(values):
    return f"{statistics.median(values):7.2f} ({min(values):.2f}-{max(values):.2f})"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    old, new = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    cores = os.environ.get("TROVIK_BENCH_CORES", "2,3")
    have = len([d for d in os.listdir("/proc") if d.isdigit()])
    sleepers = [subprocess.Popen(["sleep", "3600"]) for _ in range(max(0, count - have))]
    try:
        got = {old: [], new: []}
        for _ in range(runs):
            for build in (old, new):
                got[build] += rows(build, count, cores)
        print(f"sampling pass beside top -b -d 0.2, {count} processes wanted, cores {cores}, "
              f"load {' '.join(open('/proc/loadavg').read().split()[:3])}")
        print("  processor ms per pass / per top refresh, median (least-most) of every row")
        for build in (old, new):
            r = got[build]
            if not r:
                sys.exit(f"{build}: no rows")
            print(f"  {build[-28:]:<28} {r[0][0]:>5} processes: pass {spread([x[1] for x in r])}"
                  f"  top {spread([x[2] for x in r])}  pass/top {spread([x[3] for x in r])}")
        ratio = statistics.median(x[1] for x in got[new]) / statistics.median(
            x[1] for x in got[old])
        print(f"  new pass / old pass: {ratio:.2f}")
    finally:
        for p in sleepers:
            p.send_signal(signal.SIGTERM)
        for p in sleepers:
            p.wait()


if __name__ == "__main__":
    main()
