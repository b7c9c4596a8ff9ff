#!/usr/bin/env python3
"""CPU seconds (user + system) spent so far by the processes of one Wine prefix:
its wineserver and the system processes that live on with it (services.exe,
explorer.exe, ...). Read before and after a program's run, the difference is what
the run cost beyond the program's own process tree.

Usage: wine_cpu.py PREFIX"""
import os
import sys


def prefix_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            for entry in f.read().split(b"\0"):
                if entry.startswith(b"WINEPREFIX="):
                    return os.path.realpath(entry[len(b"WINEPREFIX="):].decode())
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    # utime and stime are fields 14 and 15 of stat, 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    prefix = os.path.realpath(sys.argv[1])
    total = sum(cpu_seconds(p) for p in os.listdir("/proc") if p.isdigit() and prefix_of(p) == prefix)
    print(f"{total:.2f}")


main()
