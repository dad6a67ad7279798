#!/usr/bin/env python3
"""What one everyday call costs in processor time, through trovik-call, for
one build or two side by side in the same run.

    python3 bench/call_cost.py [BUILD [OTHER_BUILD...]]   (build/linux)

Each build's trovik-call runs over the same data folder, a state file of a
week of minutes with 500 episodes, while 190 programs of distinct names run
(so `apps` answers about 190 groups). A call's cost is the processor time
(user and system) of a run of 201 calls less that of a run of one, over 200;
the runs of the builds alternate, five each, and the median is printed with
the ratio of each other build's to the first's. TROVIK_BENCH_ROUNDS sets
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


def cpu_seconds(argv, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0 or b"\nERR " in b"\n" + done.stdout:
        sys.exit(f"{argv[0]} failed: {done.stdout[:300]!r}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), done.stdout


def unmaps(argv, env):
    """The munmap calls of a run, as strace counts them."""
    done = subprocess.run(["strace", "-f", "-c", "-e", "trace=munmap"] + argv, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in done.stderr.splitlines():
        words = line.split()
        if words and words[-1] == "munmap":
            return int(words[3])
    return 0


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
        print(f"{os.cpu_count()} cores, load {' '.join(open('/proc/loadavg').read().split()[:3])}; "
              f"state file {len(text) // 1024} KiB, {PROGRAMS} extra programs running")
        print("processor time of one call, ms (median of "
              f"{ROUNDS} alternated runs of (T({CALLS + 1}) - T(1)) / {CALLS})")
        header = f"  {'call':<20}" + "".join(f"{b[-28:]:>30}" for b in builds)
        print(header + "".join(f"  {'ratio ' + str(i + 1):>9}" for i in range(1, len(builds))))
        only = os.environ.get("TROVIK_BENCH_CALLS")
        for name, args in CASES:
            if only and COMMANDS[name] not in only.split(","):
                continue
            command = COMMANDS[name]
            per_build = [[] for _ in builds]
            sizes = [0 for _ in builds]
            for _ in range(ROUNDS):
                for b, call in enumerate(calls):
                    data = os.path.join(tmp, f"data{b}")
                    shutil.rmtree(data, ignore_errors=True)
                    os.makedirs(os.path.join(data, "Trovik"))
                    with open(os.path.join(data, "Trovik", "data.json"), "w") as f:
                        f.write(text)
                    env["LOCALAPPDATA"] = data
                    one, out = cpu_seconds([call, "--passes", "1", command, args], env)
                    sizes[b] = len(out)
                    many, _ = cpu_seconds([call, "--passes", "1"] + [command, args] * (CALLS + 1),
                                          env)
                    per_build[b].append((many - one) / CALLS * 1000)
            medians = [statistics.median(t) for t in per_build]
            row = f"  {name:<20}" + "".join(
                f"{m:>18.2f} ({s // 1024:>4} KiB)" for m, s in zip(medians, sizes))
            for m in medians[1:]:
                row += f"  {m / medians[0]:>9.2f}" if medians[0] > 0 else f"  {'-':>9}"
            print(row)
            if shutil.which("strace"):
                counts = [unmaps([call, "--passes", "1"] + [command, args] * (CALLS + 1), env)
                          for call in calls]
                print(f"  {'  munmap calls':<20}" + "".join(f"{c:>30}" for c in counts))
    finally:
        for p in programs:
            p.send_signal(signal.SIGTERM)
        for p in programs:
            p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
