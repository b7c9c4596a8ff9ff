#!/usr/bin/env python3
"""Starts a program that shows a window and times, from its start, when a window
of that name is mapped on the X server ($DISPLAY) and when its pixels first show
a painted frame: a capture (xwd) with more than a few colours, where a window
that is mapped but not yet drawn is one flat colour. Leaves the program running.
Prints "mapped_ms PAINTED_MS painted_ms PAINTED_MS pid PID".

Usage: first_paint.py WINDOW_NAME_REGEX TIMEOUT_S COMMAND [ARGS...]"""
import struct
import subprocess
import sys
import time


def find_window(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def colours(window):
    """How many pixel values a sample of the window's capture holds (0: no capture)."""
    data = subprocess.run(["xwd", "-id", window, "-silent"], capture_output=True).stdout
    if len(data) < 100:
        return 0
    header_size = struct.unpack(">I", data[0:4])[0]
    bits_per_pixel, bytes_per_line = struct.unpack(">II", data[44:52])
    height = struct.unpack(">I", data[20:24])[0]
    ncolors = struct.unpack(">I", data[76:80])[0]
    if bits_per_pixel != 32:
        sys.exit(f"first_paint.py: a {bits_per_pixel}-bit capture; a 24-bit screen is needed")
    pixels = data[header_size + 12 * ncolors:]
    seen = set()
    for row in range(0, height, 7):  # a sample suffices: the skin's picture has many colours
        line = pixels[row * bytes_per_line:(row + 1) * bytes_per_line]
        seen.update(line[i:i + 3] for i in range(0, len(line) - 3, 4 * 5))
    return len(seen)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    name, timeout, command = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    start = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = mapped = None
    while time.monotonic() - start < timeout:
        if program.poll() is not None:
            sys.exit(f"first_paint.py: the program ended ({program.returncode}) before a painted frame")
        if window is None:
            window = find_window(name)
            if window is not None:
                mapped = time.monotonic()
        elif colours(window) > 16:
            painted = time.monotonic()
            print(f"mapped_ms {1000 * (mapped - start):.0f} painted_ms {1000 * (painted - start):.0f} "
                  f"pid {program.pid}")
            return
        time.sleep(0.005)
    program.kill()
    shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], capture_output=True,
                           text=True).stdout.split()
    names = [subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
             for w in shown]
    state = f"window {window}, {colours(window)} colours" if window else "no such window"
    sys.exit(f"first_paint.py: no painted window named {name} within {timeout:.0f} s ({state}; "
             f"shown: {', '.join(names) or 'none'})")


main()
