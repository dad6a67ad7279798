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

    python3 bench/sampler_builds.py --texts OLD_BUILD NEW_BUILD [processes] [runs] [long]
                                                                  (3000, 4, 20)

The pass that reads every process's texts instead: one in `long` of the idle
processes has a command line of 256 KiB, the others a short one; each
build's bench_sampler_texts_bench (3 rounds a run) runs in turn. Printed:
each build's processor ms of the pass that reads the texts, the MiB the
allocator handed out in it and the most it held at once, the same pass
again with nothing to read, and the new build's figures over the old one's.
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


def texts_result(build, cores):
    bench = os.path.join(build, "bench", "bench_sampler_texts_bench")
    out = subprocess.run(["taskset", "-c", cores, bench, "3"],
                         stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        words = line.split()
        # processes, long lines, texts ms, handed MiB, peak MiB, again ms, handed MiB, cmd KiB
        if words and words[0] == "result":
            return [float(w) for w in words[1:]]
    return None


def spread(values):
    return f"{statistics.median(values):7.2f} ({min(values):.2f}-{max(values):.2f})"


def start_sleepers(count, long_every):
    """Idle processes up to the count; one in long_every with 256 KiB of
    arguments (sleep adds them up; an argument may hold no more than
    128 KiB, so words of 66 bytes)."""
    have = len([d for d in os.listdir("/proc") if d.isdigit()])
    sleepers = []
    for i in range(max(0, count - have)):
        words = ["0." + "0" * 64] * ((256 << 10) // 67) if long_every and i % long_every == 0 else []
        sleepers.append(subprocess.Popen(["sleep", "3600"] + words))
    return sleepers


def compare_passes(old, new, count, runs, cores):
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


def compare_texts(old, new, count, runs, cores, long_every):
    got = {old: [], new: []}
    for _ in range(runs):
        for build in (old, new):
            r = texts_result(build, cores)
            if r:
                got[build].append(r)
    print(f"pass reading every process's texts, {count} processes wanted, one in {long_every} "
          f"with 256 KiB of arguments, cores {cores}, "
          f"load {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print("  medians of each run's median (least-most): processor ms, MiB handed out, "
          "most MiB held at once, again with nothing to read")
    for build in (old, new):
        r = got[build]
        if not r:
            sys.exit(f"{build}: no result")
        print(f"  {build[-28:]:<28} {int(r[0][0]):>5} processes ({int(r[0][1])} long): "
              f"texts {spread([x[2] for x in r])} ms, {spread([x[3] for x in r])} MiB, "
              f"peak {spread([x[4] for x in r])} MiB; again {spread([x[5] for x in r])} ms")
    for i, what in ((2, "processor ms"), (3, "MiB handed out"), (4, "most MiB held")):
        ratio = statistics.median(x[i] for x in got[new]) / statistics.median(
            x[i] for x in got[old])
        print(f"  new / old, {what}: {ratio:.2f}")


def main():
    args = sys.argv[1:]
    texts = bool(args) and args[0] == "--texts"
    if texts:
        args = args[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    old, new = args[0], args[1]
    count = int(args[2]) if len(args) > 2 else 3000
    runs = int(args[3]) if len(args) > 3 else 4
    long_every = int(args[4]) if len(args) > 4 else 20
    cores = os.environ.get("TROVIK_BENCH_CORES", "2,3")
    sleepers = start_sleepers(count, long_every if texts else 0)
    try:
        if texts:
            compare_texts(old, new, count, runs, cores, long_every)
        else:
            compare_passes(old, new, count, runs, cores)
    finally:
        for p in sleepers:
            p.send_signal(signal.SIGTERM)
        for p in sleepers:
            p.wait()


if __name__ == "__main__":
    main()
