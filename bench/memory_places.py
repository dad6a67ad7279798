#!/usr/bin/env python3
"""Where a process's private memory sits, from /proc/PID/smaps: the main
heap (the allocator's first arena), the other threads' arenas (glibc maps
each in 64 MiB-aligned pieces), other anonymous memory (large blocks mapped
on their own, thread stacks, WebKit's and GLib's own allocators), and files.

    python3 bench/memory_places.py PID [LABEL]

Prints one line: the whole (Private_Clean + Private_Dirty, as smaps_rollup
adds them) and each place in MB, the three largest arenas named.
"""
import sys

ARENA_ALIGN = 64 << 20


def places(pid):
    sums = {"heap": 0, "arenas": 0, "other anonymous": 0, "stacks": 0, "files": 0}
    arenas = []
    current = None
    start = 0
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(maxsplit=1)[0]
            if "-" in first and not first.endswith(":"):
                words = line.split()
                start = int(first.split("-")[0], 16)
                name = words[5] if len(words) > 5 else ""
                if name == "[heap]":
                    current = "heap"
                elif name.startswith("[stack"):
                    current = "stacks"
                elif name == "" or name.startswith("[anon"):
                    current = "arenas" if start % ARENA_ALIGN == 0 else "other anonymous"
                else:
                    current = "files"
            elif first in ("Private_Clean:", "Private_Dirty:"):
                kb = int(line.split()[1])
                sums[current] += kb
                if current == "arenas":
                    if arenas and arenas[-1][0] == start:
                        arenas[-1][1] += kb
                    else:
                        arenas.append([start, kb])
    return sums, sorted((kb for _, kb in arenas), reverse=True)


def main():
    pid = sys.argv[1]
    label = sys.argv[2] if len(sys.argv) > 2 else pid
    try:
        sums, arenas = places(pid)
    except OSError:
        print(f"  {label}: gone")
        return
    mb = lambda kb: f"{kb / 1024:.1f}"
    whole = sum(sums.values())
    parts = ", ".join(f"{name} {mb(kb)}" for name, kb in sums.items())
    largest = " / ".join(mb(kb) for kb in arenas[:3]) or "-"
    print(f"  {label}: private {mb(whole)} MB: {parts}; {len(arenas)} arenas, "
          f"the largest {largest} MB")


if __name__ == "__main__":
    main()
