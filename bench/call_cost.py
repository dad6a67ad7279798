#!/usr/bin/env python3
"""What one everyday call costs in wall and processor time, through
trovik-call, for one build or several side by side in the same run.

    python3 bench/call_cost.py [BUILD [OTHER_BUILD...]]   (build/linux)

Each build's trovik-call runs over the same data folder, a state file of a
week of minutes with 500 episodes, while 190 programs of distinct names run
(so `apps` answers about 190 groups). A call's cost is that of a run of 201
calls less that of a run of one, over 200, in wall time and in processor
time (user and system); the runs of the builds alternate, five each, the
order of the builds turned round every round (a build run second costs more,
whichever it is, as the first's runs leave the caches and the cores' clocks
to the next), pinned to the same cores (TROVIK_BENCH_CORES, "2,3" unless set,
"" for none), and the median is printed with the least and the most, and the
ratio of each other build's median to the first's. Then each build's system
calls of a run of 201 are counted with strace: munmap (memory given back and
got again), fsync and getdents64 (a save's flushes and folder listings). TROVIK_BENCH_ROUNDS sets
the number of runs, TROVIK_BENCH_CALLS (names, by commas) the calls timed.
"""
import json
import os
import random
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CALLS = 200
ROUNDS = int(os.environ.get("TROVIK_BENCH_ROUNDS", "5"))
PROGRAMS = 190
MINUTES = 10_080
EPISODES = 500

# name, arguments: each is one everyday call.
CASES = [
    ("apps", "{}"),
    ("save (set_setting)", '{"name":"alerts","value":true}'),
    ("overview", "{}"),
    ("get_history", '{"range":"week"}'),
]
COMMANDS = {"apps": "apps", "save (set_setting)": "set_setting", "overview": "overview",
            "get_history": "get_history"}


def week_of_state():
    rng = random.Random(42)
    load = lambda: rng.randrange(1_000_000) / 9_999.0  # every digit a reading has
    now = int(time.time()) // 60 * 60
    minutes = [{"ts": now - 60 * (MINUTES - i), "cpu": load(), "mem": load(),
                "cpu_max": load(), "gpu": load()} for i in range(MINUTES)]
    episodes = []
    for i in range(EPISODES):
        start = now - 60 * MINUTES + 1200 * i
        episodes.append({
            "start": start, "end": start + 300, "reason": "both", "avg_cpu": load(),
            "peak_cpu": load(), "peak_mem": load(), "peak_gpu": load(),
            "culprits": [{"key": f"exe:app{c}.exe", "name": f"App number {c}", "kind": "app",
                          "cpu_avg": load(), "cpu_peak": load(), "mem_peak": rng.randrange(1 << 40),
                          "gpu_avg": load()} for c in range(5)],
            "game": "Some Game" if i % 3 == 0 else None})
    return {"version": 2, "settings": {"onboarded": True}, "minutes": minutes,
            "episodes": episodes, "changes": [],
            "notes": {"last_weekly": 0, "last_update_check": 0}}


COUNTED = ("munmap", "fsync", "getdents64")


def run_timed(argv, env):
    """Wall and processor seconds of one run, and what it printed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0 or b"\nERR " in b"\n" + done.stdout:
        sys.exit(f"{argv[0]} failed: {done.stdout[:300]!r}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stdout


def syscalls(argv, env):
    """The counted system calls of a run, as strace counts them."""
    done = subprocess.run(["strace", "-f", "-c", "-e", "trace=" + ",".join(COUNTED)] + argv,
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    counts = dict.fromkeys(COUNTED, 0)
    for line in done.stderr.splitlines():
        words = line.split()
        if words and words[-1] in counts:
            counts[words[-1]] = int(words[3])
    return counts


def bench_cores():
    """The cores TROVIK_BENCH_CORES names ("2,3" unless set; "" for none),
    as bench_lib.sh reads them: single cores and ranges, by commas."""
    text = os.environ.get("TROVIK_BENCH_CORES", "2,3")
    cores = set()
    for part in filter(None, (p.strip() for p in text.split(","))):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def spread(values):
    """The median with the least and the most, in ms."""
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def main():
    builds = sys.argv[1:] or ["build/linux"]
    calls = [os.path.join(b, "tools", "trovik-call") for b in builds]
    for c in calls:
        if not os.access(c, os.X_OK):
            sys.exit(f"no {c}: build it first")
    tmp = tempfile.mkdtemp(prefix="trovik-call-cost-")
    programs = []
    try:
        text = json.dumps(week_of_state(), separators=(",", ":"))
        bindir = os.path.join(tmp, "bin")
        os.makedirs(bindir)
        sleep = shutil.which("sleep")
        for i in range(PROGRAMS):
            exe = os.path.join(bindir, f"busy-app-{i}")
            shutil.copy(sleep, exe)
            programs.append(subprocess.Popen([exe, "3600"] + ["0.0"] * 20))
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
        cores = bench_cores()
        # Every run after this inherits the cores.
        if cores:
            os.sched_setaffinity(0, cores)
        pinned = f"pinned to {sorted(cores)}" if cores else "not pinned"
        print(f"{os.cpu_count()} cores, {pinned}, load "
              f"{' '.join(open('/proc/loadavg').read().split()[:3])}; "
              f"state file {len(text) // 1024} KiB, {PROGRAMS} extra programs running")
        print(f"one call, ms: median (least-most) of {ROUNDS} runs, the builds in turn and their order turned round each round, of "
              f"(T({CALLS + 1}) - T(1)) / {CALLS}; ratios of the medians to the first build's")
        only = os.environ.get("TROVIK_BENCH_CALLS")
        for name, args in CASES:
            if only and COMMANDS[name] not in only.split(","):
                continue
            command = COMMANDS[name]
            walls = [[] for _ in builds]
            cpus = [[] for _ in builds]
            sizes = [0 for _ in builds]
            for round_no in range(ROUNDS):
                order = list(enumerate(calls))
                if round_no % 2:
                    order.reverse()
                for b, call in order:
                    data = os.path.join(tmp, f"data{b}")
                    shutil.rmtree(data, ignore_errors=True)
                    os.makedirs(os.path.join(data, "Trovik"))
                    with open(os.path.join(data, "Trovik", "data.json"), "w") as f:
                        f.write(text)
                    env["LOCALAPPDATA"] = data
                    one_wall, one_cpu, out = run_timed([call, "--passes", "1", command, args], env)
                    sizes[b] = len(out)
                    many_wall, many_cpu, _ = run_timed(
                        [call, "--passes", "1"] + [command, args] * (CALLS + 1), env)
                    walls[b].append((many_wall - one_wall) / CALLS * 1000)
                    cpus[b].append((many_cpu - one_cpu) / CALLS * 1000)
            print(f"  {name} ({', '.join(f'{s // 1024} KiB' for s in sizes)} answers)")
            for label, per_build in (("wall", walls), ("processor", cpus)):
                medians = [statistics.median(t) for t in per_build]
                row = f"    {label:<10}" + "".join(
                    f"  {b[-24:]}: {spread(t):<22}" for b, t in zip(builds, per_build))
                if len(builds) > 1 and medians[0] > 0:
                    row += "  ratios " + " ".join(f"{m / medians[0]:.2f}" for m in medians[1:])
                print(row)
            if shutil.which("strace"):
                for b, call in enumerate(calls):
                    env["LOCALAPPDATA"] = os.path.join(tmp, f"data{b}")
                    counts = syscalls([call, "--passes", "1"] + [command, args] * (CALLS + 1), env)
                    print(f"    {builds[b][-24:]}: in {CALLS + 1} calls "
                          + ", ".join(f"{counts[c]} {c}" for c in COUNTED))
    finally:
        for p in programs:
            p.send_signal(signal.SIGTERM)
        for p in programs:
            p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
