"""The basics of the end-to-end harness: the program under test, running X clients and
helper programs, and polling with a deadline.

The end-to-end tests drive the real ぽむたろ binary on a real X desktop, as a user and as
other programs do. Input goes only through the X server (xinput.py: XTEST keys and
pointer); results are read only as another program reads them: the clipboard with xclip
(clipboard.py), window state with xprop and xwininfo (xquery.py), pictures with
ImageMagick's import (pictures.py), files on disk byte for byte (home.py). Every wait is a
poll with a deadline.

The X display, the window manager (openbox) and the program come from the environment:
DISPLAY (set by scripts/with-x-desktop.sh), POMUTARO_BINARY (the built program),
POMUTARO_SANITIZED (1 when it is built with AddressSanitizer) and POMUTARO_E2E_ARTIFACTS
(a folder for screenshots).
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

APP_NAME = "ぽむたろ"
SLOT_COUNT = 6

# Every wait polls for what it waits for; the deadline only bounds a hang, and is
# generous for a loaded machine and a slow build.
DEFAULT_TIMEOUT = 60.0


def binary():
    path = os.environ.get("POMUTARO_BINARY", "")
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"POMUTARO_BINARY is not an executable: {path!r}")
    return path


def artifacts_folder():
    folder = Path(os.environ.get("POMUTARO_E2E_ARTIFACTS") or tempfile.gettempdir())
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def poll(fetch, accept, what, timeout=DEFAULT_TIMEOUT, interval=0.02):
    """Calls fetch() until accept(value) holds; returns that value, or fails at the
    deadline with the last value seen."""
    deadline = time.monotonic() + timeout
    while True:
        value = fetch()
        if accept(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}; last seen: {value!r}")
        time.sleep(interval)


def run(*command, check=True, input=None, env=None):
    """Runs an X client (or another helper, in `env`) to completion and returns its
    standard output (bytes)."""
    done = subprocess.run(
        command,
        env=env,
        input=input,
        stdin=None if input is not None else subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=30,
    )
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done.stdout


def read_text(command, env=None):
    """What a clipboard reader prints, as UTF-8 text, or None when it fails (holds no text)."""
    done = subprocess.run(
        command,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        timeout=30,
    )
    return done.stdout.decode("utf-8") if done.returncode == 0 else None


def require_package(package, *paths):
    """Skips the test, saying why, when the Debian package is not installed; fails when
    it is installed but one of its files is missing."""
    status = subprocess.run(
        ["dpkg-query", "-W", "-f=${db:Status-Status}", package],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    )
    if status.stdout.decode() != "installed":
        reason = f"{package} is not installed (scripts/packages/desktop-sessions.txt lists it)"
        print(f"skipped: {reason}", flush=True)
        raise unittest.SkipTest(reason)
    for path in paths:
        if not (shutil.which(path) if "/" not in path else Path(path).exists()):
            raise AssertionError(f"{package} is installed but {path} is missing")


def stop(process, timeout=30):
    """Ends a helper process politely (SIGTERM lets it end what it started), or kills it
    when it does not end within the timeout."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def stop_group(process, timeout=30):
    """As stop, for a helper started in a session of its own (start_new_session): the whole
    process group is asked to end, so what the helper started ends too, even when it
    outlives the helper (dbus-run-session leaves the program it ran), and is killed when
    it has not ended within the timeout."""

    def signal_group(number):
        try:
            os.killpg(process.pid, number)
            return True
        except ProcessLookupError:  # nobody is left in the group
            return False

    if signal_group(signal.SIGTERM):
        try:
            process.wait(timeout=timeout)
            poll(lambda: signal_group(0), lambda alive: not alive, "the helper's process group to end", timeout)
        except (subprocess.TimeoutExpired, AssertionError):
            signal_group(signal.SIGKILL)
    process.wait()


def start_session_bus(test, environment):
    """A private D-Bus session bus, whose services get `environment`, stopped at the
    test's cleanup; its address."""
    daemon = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
        env=environment,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    )
    test.addCleanup(daemon.stdout.close)
    test.addCleanup(stop, daemon)
    address = daemon.stdout.readline().decode().strip()
    if not address:
        raise AssertionError("dbus-daemon gave no address")
    return address


def text(*command):
    return run(*command).decode()
