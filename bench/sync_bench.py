#!/usr/bin/env python3
"""Save on computer A until computer B's window shows the text, through two Syncthing
instances on loopback (watcher delay 1 s), beside Syncthing's own time: until the file
holds the text on B's disk. Both are timed in the same rounds from the same moment, the
XTEST Ctrl+S in A's window, by one loop that looks at B's file and at B's slot (over
AT-SPI) about every millisecond. Prints one line a round: "sync FILE_MS WINDOW_MS" (the
accessibility registry may print to the same output).

Run by bench.py inside dbus-run-session, on the benchmark's X display."""

import argparse
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import syncpeers  # noqa: E402
from atspi_tree import start_accessibility_bus  # noqa: E402
from test_sync import STIGNORE, SharingHome, Window  # noqa: E402
from xinput import key  # noqa: E402


class Rounds(unittest.TestCase):
    """A test case only for its clean-ups: homes, Syncthing and the windows end with it."""

    def runTest(self):
        pass


def measure(rounds, warmup):
    case = Rounds()
    try:
        home_a, home_b = SharingHome(case, 300), SharingHome(case, 9000)
        sync_a, sync_b = syncpeers.start_pair(case, home_a.slot_folder, home_b.slot_folder, STIGNORE)
        a, b = Window(case, home_a), Window(case, home_b)
        for round in range(warmup + rounds):
            text = f"round {round} {time.monotonic_ns()}"
            expected = text.encode()
            a.type_into(1, text)
            a.focus()
            start = time.monotonic()
            key("ctrl+s")
            file_ms = window_ms = None
            deadline = start + 120
            while (file_ms is None or window_ms is None) and time.monotonic() < deadline:
                now_ms = (time.monotonic() - start) * 1000
                if file_ms is None and home_b.slot_bytes(1) == expected:
                    file_ms = now_ms
                if window_ms is None and b.slot(1) == text:
                    window_ms = (time.monotonic() - start) * 1000
                time.sleep(0.0005)
            if file_ms is None or window_ms is None:
                raise SystemExit(f"round {round}: the text did not arrive within 120 s")
            if round >= warmup:
                print(f"sync {file_ms:.1f} {window_ms:.1f}", flush=True)
    finally:
        case.doCleanups()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1)
    args = parser.parse_args()
    stop_bus = start_accessibility_bus()
    try:
        measure(args.rounds, args.warmup)
    finally:
        stop_bus()


if __name__ == "__main__":
    main()
