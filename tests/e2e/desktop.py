"""Drives the real ぽむたろ binary on a real X desktop, as a user and as other programs do.

Input goes only through the X server (xdotool: XTEST keys and pointer); results are read
only as another program reads them: the clipboard with xclip, window state with xprop,
geometry with xwininfo, pictures with ImageMagick's import, files on disk byte for byte.
Every wait is a poll with a deadline.

The X display, the window manager (openbox) and the program come from the environment:
DISPLAY (set by scripts/with-x-desktop.sh), POMUTARO_BINARY (the built program) and
POMUTARO_E2E_ARTIFACTS (a folder for screenshots).
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import uuid
from dataclasses import dataclass
from pathlib import Path

APP_NAME = "ぽむたろ"
SLOT_COUNT = 6
# The window's client area and controls are laid out in twips; Qt converts them at
# 96 logical DPI on X11 unless Xft.dpi says otherwise, so 15 twips make a pixel.
TWIPS_PER_PIXEL = 15
CLIENT_WIDTH_TWIPS = 2490
CLIENT_HEIGHT_TWIPS = 2850
ROW_PITCH_TWIPS = 480
BOX_LEFT_TWIPS, BOX_WIDTH_TWIPS = 120, 1695
BUTTON_LEFT_TWIPS, BUTTON_WIDTH_TWIPS = 1920, 495
ROW_HEIGHT_TWIPS = 400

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


def run(*command, check=True, input=None):
    """Runs an X client to completion and returns its standard output (bytes)."""
    done = subprocess.run(
        command,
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


def text(*command):
    return run(*command).decode()


# --- Window state as other X clients see it ---------------------------------------------------


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int

    def centre(self):
        return (self.x + self.width // 2, self.y + self.height // 2)


def client_rect(window):
    """The window's own (client) area in root coordinates, without the frame."""
    info = text("xwininfo", "-id", str(window))

    def field(name):
        return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))

    return Rect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def frame_extents(window):
    """(left, right, top, bottom) of the window manager's frame, or None before it framed."""
    out = run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False).decode()
    match = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return tuple(int(v) for v in match.groups()) if match else None


def frame_rect(window):
    """The outer rectangle of the window, frame included, in root coordinates."""
    left, right, top, bottom = frame_extents(window) or (0, 0, 0, 0)
    inner = client_rect(window)
    return Rect(inner.x - left, inner.y - top, inner.width + left + right, inner.height + top + bottom)


def atoms(window, prop):
    """The atom names of an ATOM-list property, empty when unset."""
    out = run("xprop", "-id", str(window), prop, check=False).decode()
    if "=" not in out:
        return []
    return [a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()]


def stacking_order():
    """Managed windows from bottom to top, as the window manager stacks them."""
    out = text("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out)]


def active_window():
    out = run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False).decode()
    match = re.search(r"0x[0-9a-fA-F]+", out)
    return int(match.group(0), 16) if match else 0


def visible_windows(pid):
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
    return [int(w) for w in out.split()]


def window_name(window):
    out = run("xprop", "-id", str(window), "_NET_WM_NAME", check=False).decode()
    match = re.search(r'=\s*"(.*)"', out)
    return match.group(1) if match else ""


def normal_hints(window):
    return text("xprop", "-id", str(window), "WM_NORMAL_HINTS")


# --- Input through the X server ---------------------------------------------------------------


def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)


def click(x, y, button=1):
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def drag(start, end, steps=8):
    """Presses the first button at start, moves to end in steps, releases."""
    command = ["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"]
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        command += ["mousemove", str(x), str(y)]
    command += ["mouseup", "1"]
    run(*command)


# --- The clipboard as another program sees it -------------------------------------------------


class Clipboard:
    """Owns or reads the CLIPBOARD selection from separate xclip processes."""

    def __init__(self, test):
        self._owners = []
        test.addCleanup(self._stop_owners)

    def read(self):
        """The clipboard's text as UTF-8 text, or None when no one offers text."""
        return read_text(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"])

    def own(self, value):
        """Puts value on the clipboard from an xclip process, and waits until it is there."""
        owner = subprocess.Popen(
            ["xclip", "-quiet", "-i", "-selection", "clipboard"],
            stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        owner.stdin.write(value.encode("utf-8"))
        owner.stdin.close()
        self._owners.append(owner)
        poll(self.read, lambda seen: seen == value, f"xclip to own the clipboard with {value!r}")

    def after(self, action):
        """Puts a fresh marker on the clipboard, runs action, and returns the clipboard's text
        once it has changed from the marker (None when the new owner offers no text)."""
        marker = f"marker-{uuid.uuid4().hex}"
        self.own(marker)
        action()
        return poll(self.read, lambda seen: seen != marker, "the clipboard to change")

    def _stop_owners(self):
        for owner in self._owners:
            if owner.poll() is None:
                owner.kill()
            owner.wait()


# --- Pictures ---------------------------------------------------------------------------------


class Picture:
    """A screenshot as RGB pixels (from ImageMagick's import, read as a binary PPM)."""

    def __init__(self, ppm):
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        if not match or match.group(3) != b"255":
            raise AssertionError("import did not give an 8-bit PPM")
        self.width, self.height = int(match.group(1)), int(match.group(2))
        self._pixels = ppm[match.end():]

    @classmethod
    def of_screen(cls):
        return cls(run("import", "-window", "root", "-depth", "8", "ppm:-"))

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return struct.unpack_from("BBB", self._pixels, at)

    def pixels(self, rect):
        return [self.pixel(x, y) for y in range(rect.y, rect.y + rect.height) for x in range(rect.x, rect.x + rect.width)]

    def ink_columns(self, rect, is_ink):
        """The x coordinates (relative to rect) of columns that hold any ink pixel."""
        return [
            dx
            for dx in range(rect.width)
            if any(is_ink(self.pixel(rect.x + dx, rect.y + dy)) for dy in range(rect.height))
        ]


def black_boxes(picture, area, minimum_width):
    """Black boxes (the slots) on the screen inside area, as (left, top, bottom) of each
    run of screen rows that hold a black run at least minimum_width wide (the part of a
    box right of its text); left is where the black starts on the run's first row."""
    boxes = []
    for y in range(area.y, area.y + area.height):
        length = 0
        for x in range(area.x, area.x + area.width):
            length = length + 1 if picture.pixel(x, y) == (0, 0, 0) else 0
            if length >= minimum_width:
                break
        if length < minimum_width:
            continue
        if boxes and boxes[-1][2] == y - 1:
            boxes[-1] = (boxes[-1][0], boxes[-1][1], y)
        else:
            boxes.append((x - length + 1, y, y))
    return boxes


def save_screenshot(path, rect):
    """Saves the part of the screen in rect (a window with its frame) as a picture file."""
    run("import", "-window", "root", "-crop", f"{rect.width}x{rect.height}+{rect.x}+{rect.y}", "+repage", str(path))


# --- One user's home and one run of the program -----------------------------------------------


class Home:
    """A temporary HOME with its own XDG folders; the program's data and settings live here."""

    def __init__(self, test):
        self.root = Path(tempfile.mkdtemp(prefix="pomutaro-e2e-"))
        test.addCleanup(shutil.rmtree, self.root, True)
        self.config = self.root / ".config"
        self.data = self.root / ".local" / "share"
        self.config.mkdir(parents=True)
        self.data.mkdir(parents=True)
        self.slot_folder = self.data / APP_NAME
        self.settings = self.config / f"{APP_NAME}.ini"

    def slot_file(self, n):
        return self.slot_folder / f"data{n}.dat"

    def put_slot(self, n, content):
        """Writes slot n's file before the program starts: bytes as given, a text as CP932."""
        self.slot_folder.mkdir(parents=True, exist_ok=True)
        data = content if isinstance(content, bytes) else content.encode("cp932")
        self.slot_file(n).write_bytes(data)

    def slot_bytes(self, n):
        path = self.slot_file(n)
        return path.read_bytes() if path.exists() else None

    def slot_snapshot(self):
        """What identifies every slot file on disk: content, inode and modification time."""
        snapshot = {}
        for n in range(1, SLOT_COUNT + 1):
            path = self.slot_file(n)
            if path.exists():
                status = path.stat()
                snapshot[n] = (path.read_bytes(), status.st_ino, status.st_mtime_ns)
            else:
                snapshot[n] = None
        return snapshot

    def write_settings(self, values):
        lines = ["[WindowPos]"] + [f"{key}={value}" for key, value in values.items()]
        self.settings.write_text("\n".join(lines) + "\n", encoding="utf-8")

    def read_settings(self):
        """The WindowPos keys as texts, read from the INI file on disk."""
        values, section = {}, None
        for line in self.settings.read_text(encoding="utf-8").splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif "=" in line and section == "WindowPos":
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip()
        return values

    def environment(self):
        env = dict(os.environ)
        for name in (
            "QT_QPA_PLATFORM",
            "QT_QPA_PLATFORMTHEME",
            "QT_STYLE_OVERRIDE",
            "QT_SCALE_FACTOR",
            "QT_SCREEN_SCALE_FACTORS",
            "QT_FONT_DPI",
            "XDG_CURRENT_DESKTOP",
            "DESKTOP_SESSION",
            "WAYLAND_DISPLAY",
        ):
            env.pop(name, None)
        runtime = self.root / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env.update(
            HOME=str(self.root),
            XDG_CONFIG_HOME=str(self.config),
            XDG_DATA_HOME=str(self.data),
            XDG_CACHE_HOME=str(self.root / ".cache"),
            XDG_STATE_HOME=str(self.root / ".local" / "state"),
            XDG_RUNTIME_DIR=str(runtime),
            LC_ALL="C.UTF-8",
            LANG="C.UTF-8",
        )
        return env


def limit_memory(size):
    """In a child before exec: its address space is at most `size` bytes."""
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (size, size))


class Pomutaro:
    """One run of the program in a Home; finds its window as other X clients do."""

    def __init__(self, test, home, environment=None, output=None, memory_limit=None):
        """environment: variables to set on top of the home's (a session's own); output:
        where the program's standard and error output go (by default a log file);
        memory_limit: the most address space the program may have, in bytes (ulimit -v)."""
        self.test = test
        self.home = home
        self.log_path = home.root / f"run-{uuid.uuid4().hex[:8]}.log"
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [binary()],
            env={**home.environment(), **(environment or {})},
            stdin=subprocess.DEVNULL,
            stdout=self._log if output is None else output,
            stderr=subprocess.STDOUT,
            cwd=home.root,
            preexec_fn=None if memory_limit is None else lambda: limit_memory(memory_limit),
        )
        test.addCleanup(self._stop)
        self.window = None

    # Starting and stopping.

    def wait_shown(self, framed=True):
        """Waits until the main window (a normal window, not a dialog) is shown and framed
        by the window manager (framed=False: a window manager that announces no frame
        extents, such as weston's for XWayland)."""

        # A message box bears the program's name too, and Qt lists NORMAL after DIALOG in
        # its window types (for window managers that know no dialogs); one shown at start
        # can be framed before the main window is.
        def main_window():
            self._check_alive()
            for window in visible_windows(self.process.pid):
                types = atoms(window, "_NET_WM_WINDOW_TYPE")
                if (
                    window_name(window) == APP_NAME
                    and "_NET_WM_WINDOW_TYPE_NORMAL" in types
                    and "_NET_WM_WINDOW_TYPE_DIALOG" not in types
                    and (frame_extents(window) or not framed)
                ):
                    return window
            return None

        self.window = poll(main_window, bool, "the main window to be shown and framed")
        return self

    def wait_focused(self):
        poll(active_window, lambda w: w == self.window, "the main window to have the focus")
        return self

    def wait_ready(self):
        """Waits until the main window is shown, framed and has the keyboard focus."""
        return self.wait_shown().wait_focused()

    def other_windows(self):
        """Visible windows of the program other than the main window (dialogs, menus)."""
        return [w for w in visible_windows(self.process.pid) if w != self.window]

    def wait_dialog(self):
        """Waits for a dialog of the program to be shown and focused; returns its id."""

        def dialog():
            self._check_alive()
            for window in self.other_windows():
                if frame_extents(window) and active_window() == window:
                    return window
            return None

        try:
            return poll(dialog, bool, "a dialog to be shown and focused")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; {self.describe_windows()}") from None

    def describe_windows(self):
        """What the screen shows of the program, for a failure's message; the whole screen
        goes to the artifacts folder."""
        shown = [
            f"{hex(w)} {window_name(w)!r} framed={bool(frame_extents(w))}" for w in visible_windows(self.process.pid)
        ]
        path = artifacts_folder() / f"failure-{self.process.pid}.png"
        run("import", "-window", "root", str(path), check=False)
        return f"windows shown: {shown}; active: {hex(active_window())}; screen: {path}; {self.log()}"

    def wait_dialog_gone(self, dialog):
        """Waits until the dialog has gone and the main window has the focus again."""
        poll(lambda: dialog in self.other_windows(), lambda shown: not shown, "the dialog to go away")
        return self.wait_focused()

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout:g} s; {self.log()}")

    def running(self):
        return self.process.poll() is None

    def log(self):
        self._log.flush()
        return "program output: " + self.log_path.read_text(errors="replace")

    def _check_alive(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the program ended with status {self.process.returncode}; {self.log()}")

    def _stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self._log.close()

    # Geometry of the controls, from the layout in twips.

    def client(self):
        return client_rect(self.window)

    def frame(self):
        return frame_rect(self.window)

    def menu_bar_height(self):
        return self.client().height - CLIENT_HEIGHT_TWIPS // TWIPS_PER_PIXEL

    def _control(self, left, width, row):
        client = self.client()
        top = self.menu_bar_height() + row * ROW_PITCH_TWIPS // TWIPS_PER_PIXEL
        return Rect(
            client.x + left // TWIPS_PER_PIXEL,
            client.y + top,
            width // TWIPS_PER_PIXEL,
            ROW_HEIGHT_TWIPS // TWIPS_PER_PIXEL,
        )

    def slot_box(self, n):
        """Text1..Text6 in root coordinates."""
        return self._control(BOX_LEFT_TWIPS, BOX_WIDTH_TWIPS, n - 1)

    def copy_button(self, n):
        """Command1..Command6 in root coordinates."""
        return self._control(BUTTON_LEFT_TWIPS, BUTTON_WIDTH_TWIPS, n - 1)

    def title_bar_point(self):
        frame, extents = self.frame(), frame_extents(self.window)
        return (frame.x + frame.width // 3, frame.y + extents[2] // 2)

    def close_box_point(self):
        """The close button at the right end of openbox's title bar."""
        frame, extents = self.frame(), frame_extents(self.window)
        return (frame.x + frame.width - extents[2] // 2, frame.y + extents[2] // 2)

    # User actions.

    def click_slot(self, n):
        click(*self.slot_box(n).centre())

    def press_copy(self, n):
        click(*self.copy_button(n).centre())

    def open_menu(self, index):
        """Opens the menu bar's menu `index` (0 ふぁいる, 1 せってい) with the mouse:
        ふぁいる by clicking its title at the bar's left end, せってい by moving right
        from it with the arrow key. Returns the popup's window id."""
        client = self.client()
        before = set(self.other_windows())
        click(client.x + 8, client.y + self.menu_bar_height() // 2)
        popup = poll(lambda: set(self.other_windows()) - before, bool, "the ふぁいる menu to open")
        if index == 0:
            return popup.pop()
        key("Right")
        return poll(lambda: set(self.other_windows()) - before - popup, bool, "the せってい menu to open").pop()

    def choose(self, menu, entry):
        """Chooses a menu entry with the keyboard: `entry` steps down from the top."""
        self.open_menu(menu)
        key(*(["Down"] * (entry + 1)), "Return")

    def save(self):
        self.choose(0, 0)  # ふぁいる → せーぶ

    def close_by_menu(self):
        self.choose(0, 1)  # ふぁいる → とじる (the separator is skipped)

    def topmost(self):
        self.choose(1, 0)  # せってい → いちばん上

    def move_by(self, dx, dy):
        """Drags the window by its title bar, as a user moves it. openbox starts a move
        once the pointer has gone past its drag threshold and moves the window on the
        motions after that, so the pointer keeps wiggling onto the target point until the
        window has followed; then the button is released."""
        before = self.frame()
        x, y = self.title_bar_point()
        target = (x + dx, y + dy)
        run("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
        try:
            run("xdotool", "mousemove", str(x + 12), str(y))

            def follow():
                run("xdotool", "mousemove", str(target[0] + 1), str(target[1]), "mousemove", *map(str, target))
                return self.frame()

            poll(
                follow,
                lambda now: (now.x, now.y) == (before.x + dx, before.y + dy),
                f"the window to follow the pointer by {dx}, {dy} from {before}",
            )
        finally:
            run("xdotool", "mouseup", "1")
        return poll(
            self.frame,
            lambda now: (now.x, now.y) == (before.x + dx, before.y + dy),
            f"the window to stay where it was dropped, {dx}, {dy} from {before}",
        )
