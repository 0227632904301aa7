"""One run of the program: starts and stops it, finds its window as other X clients do,
knows where its controls are and acts on them as a user does."""

import os
import subprocess
import uuid

from harness import APP_NAME, DEFAULT_TIMEOUT, artifacts_folder, binary, poll, run
from xinput import click, key
from xquery import Rect, active_window, atoms, client_rect, frame_extents, frame_rect, visible_windows, window_name

# The window's client area and controls are laid out in twips; Qt converts them at
# 96 logical DPI on X11 unless Xft.dpi says otherwise, so 15 twips make a pixel.
TWIPS_PER_PIXEL = 15
CLIENT_WIDTH_TWIPS = 2490
CLIENT_HEIGHT_TWIPS = 2850
ROW_PITCH_TWIPS = 480
BOX_LEFT_TWIPS, BOX_WIDTH_TWIPS = 120, 1695
BUTTON_LEFT_TWIPS, BUTTON_WIDTH_TWIPS = 1920, 495
ROW_HEIGHT_TWIPS = 400


def limit_memory(size):
    """In a child before exec: its address space is at most `size` bytes."""
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (size, size))


def memory_limit_options(size, environment):
    """How to keep the program's memory under `size` bytes: (the function to call in the
    child before exec, the environment). A program built with AddressSanitizer reserves
    terabytes of address space for its shadow memory and cannot start under an address
    space limit, so there the sanitizer's own limits stand in for it: no single allocation
    and no resident size beyond `size`, or the program ends."""
    if os.environ.get("POMUTARO_SANITIZED") != "1":
        return (lambda: limit_memory(size)), environment
    megabytes = size >> 20
    limits = f"max_allocation_size_mb={megabytes}:hard_rss_limit_mb={megabytes}"
    options = environment.get("ASAN_OPTIONS")
    return None, {**environment, "ASAN_OPTIONS": f"{options}:{limits}" if options else limits}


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
        env = {**home.environment(), **(environment or {})}
        before_exec = None
        if memory_limit is not None:
            before_exec, env = memory_limit_options(memory_limit, env)
        self.process = subprocess.Popen(
            [binary()],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=self._log if output is None else output,
            stderr=subprocess.STDOUT,
            cwd=home.root,
            preexec_fn=before_exec,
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
        """Chooses a menu entry with the keyboard: `entry` steps down from the top. A menu
        opened with the mouse has no entry active yet; one reached with the arrow key from
        its neighbour has its first entry active already."""
        self.open_menu(menu)
        steps = entry + 1 if menu == 0 else entry
        key(*(["Down"] * steps), "Return")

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
