#!/usr/bin/env python3
"""Processes that come and go, as on a busy PC: keeps COUNT short-lived
processes alive at once for SECONDS, starting one as soon as one ends.

    python3 bench/churn.py COUNT SECONDS [FOLDER]

Each lives 0 to 8 seconds under one of 300 program names (copies of `sleep`
in FOLDER, a fresh temporary folder by default, removed at the end). Most
have a command line of about 2 KB; one in 50 has about 32 KB and one in 500
about 256 KB, as compilers, linkers, class paths and browsers have. They are
started with posix_spawn, without a shell, by up to 16 spawners at once, so
the count holds better on crowded cores than a shell's `&`; the machine's
count of them is what is printed, since on cores crowded enough no churner
keeps up. Every second it counts its children
alive; at the end it lets the last of them end and prints how many it
started, how many a second, and how many were alive (least, median, most).
Pin it with taskset to share cores with what it loads.
"""
import os
import random
import shutil
import signal
import statistics
import sys
import tempfile
import time


def words(size):
    # sleep adds up its arguments: a long command line of nothing, in words
    # of 66 bytes (an argument may hold no more than 128 KiB).
    return ["0." + "0" * 64] * max(1, size // 67)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    count, seconds = int(sys.argv[1]), float(sys.argv[2])
    stopped = []
    children = []

    def forward(*_):
        stopped.append(True)
        for pid in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    folder = sys.argv[3] if len(sys.argv) > 3 else None
    own = folder is None
    if own:
        folder = tempfile.mkdtemp()
    os.makedirs(folder, exist_ok=True)
    sleep = shutil.which("sleep")
    programs = []
    for i in range(1, 301):
        path = os.path.join(folder, f"busy-app-{i}")
        if not os.path.exists(path):
            shutil.copy(sleep, path)
        programs.append(path)
    lines = [words(2 * 1024), words(32 * 1024), words(256 * 1024)]
    # posix_spawn waits for the child's exec, which takes tens of milliseconds
    # on crowded cores: several spawners keep the count up.
    spawners = min(16, max(1, count // 50))
    results = []
    for n in range(spawners):
        share = count // spawners + (1 if n < count % spawners else 0)
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            code = 0
            try:
                got = spawn(share, seconds, programs, lines, random.Random(7 + n))
                os.write(write_end, (" ".join(map(str, got)) + "\n").encode())
            except BaseException:
                code = 1
            os._exit(code)
        os.close(write_end)
        children.append(pid)
        results.append(read_end)

    begin = time.monotonic()
    alive = []
    try:
        while not stopped and time.monotonic() - begin < seconds:
            time.sleep(1)
            alive.append(count_alive(folder))
        started = [0, 0, 0]
        for fd in results:
            with os.fdopen(fd) as f:
                text = f.read().split()
            for i, v in enumerate(text[:3]):
                started[i] += int(v)
        for pid in children:
            os.waitpid(pid, 0)
        spent = time.monotonic() - begin
    finally:
        if own:
            shutil.rmtree(folder, ignore_errors=True)
    total = sum(started)
    print(f"churn: {total} processes started in {spent:.0f} s ({total / max(spent, 1):.0f} a second;"
          f" {started[1]} with ~32 KB and {started[2]} with ~256 KB command lines),"
          f" {count} asked alive at once, alive (counted each second): least"
          f" {min(alive, default=0)}, median {statistics.median(alive) if alive else 0:.0f},"
          f" most {max(alive, default=0)}")


def count_alive(folder):
    """The machine's count of the churn's processes: those running its programs."""
    n = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{pid}/exe").startswith(folder + "/busy-app-"):
                n += 1
        except OSError:
            pass
    return n


def spawn(count, seconds, programs, lines, rng):
    """Keeps COUNT alive for SECONDS; gives back how many it started of each kind."""
    stop = False

    def on_signal(*_):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    live = 0
    started = [0, 0, 0]  # short, long, huge
    begin = time.monotonic()
    while not stop and time.monotonic() - begin < seconds:
        while live < count and not stop:
            roll = rng.randrange(500)
            kind = 2 if roll == 0 else 1 if roll % 50 == 1 else 0
            program = rng.choice(programs)
            life = f"{rng.randrange(8)}.{rng.randrange(10)}"
            try:
                os.posix_spawn(program, [program, life] + lines[kind], os.environ)
            except OSError:
                break  # out of processes for now: wait for one to end
            live += 1
            started[kind] += 1
        try:
            os.wait()
            live -= 1
        except ChildProcessError:
            live = 0
        except InterruptedError:
            pass
    while live > 0:
        try:
            os.wait()
        except ChildProcessError:
            break
        live -= 1
    return started


if __name__ == "__main__":
    main()
