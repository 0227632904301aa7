"""A Wayland session: weston with XWayland, nested in the test's X display through weston's
x11 backend (its headless backend crashes when an X client sets the clipboard).

The program starts with WAYLAND_DISPLAY and DISPLAY both set, as GNOME and KDE Wayland
sessions set them, and so runs through XWayland; what it copies is read by wl-paste, a
native Wayland client. With QT_QPA_PLATFORM=wayland it runs as a native Wayland client,
and a copy made while it has the focus reaches wl-paste too."""

import os
import re
import subprocess
import unittest
import uuid

from harness import SLOT_COUNT, artifacts_folder, binary, poll, read_text, require_package, run, stop
from home import Home
from pictures import Picture, black_boxes
from program import Pomutaro
from test_paste_command import Target
from xinput import key
from xquery import Rect, active_window

# Japanese, line breaks of every kind, spaces at both ends, and an empty slot.
SLOT_TEXTS = {
    1: "ぽむたろ 髙橋①㈱～",
    2: "line one\r\nline two\nline three\rend",
    3: "  both ends  ",
    4: "",
    5: "\u3000全角\u3000空白\u3000",
    6: "six",
}

SESSION_TIMEOUT = 60.0


def wl_paste(home):
    """The Wayland clipboard's text as wl-paste reads it, or None when it holds none."""
    return read_text(["wl-paste", "-n"], home.environment() | {"WAYLAND_DISPLAY": Weston.SOCKET})


def wl_copy(home, value):
    """Puts value on the Wayland clipboard from a native client (wl-copy serves it)."""
    server = subprocess.Popen(
        ["wl-copy", "--foreground", value],
        env=home.environment() | {"WAYLAND_DISPLAY": Weston.SOCKET},
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    return server


class Weston:
    """weston with XWayland in a window on the test's X display; its socket lies in the
    home's runtime folder, as a session's does."""

    SOCKET = "wayland-pomutaro"

    def __init__(self, test, home):
        require_package("weston", "weston")
        require_package("xwayland", "Xwayland")
        require_package("wl-clipboard", "wl-paste", "wl-copy")
        self.outer_display = os.environ["DISPLAY"]
        self.log_path = home.root / "weston.log"
        environment = home.environment()
        self.runtime = environment["XDG_RUNTIME_DIR"]
        self.process = subprocess.Popen(
            [
                "weston",
                "--backend=x11-backend.so",
                "--xwayland",
                f"--socket={self.SOCKET}",
                "--width=800",
                "--height=600",
                "--idle-time=0",
                f"--log={self.log_path}",
            ],
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        test.addCleanup(stop, self.process)
        self.xwayland_display = poll(
            lambda: self._announced(r"xserver listening on display (:\d+)"), bool, "weston to start XWayland", SESSION_TIMEOUT
        )
        self.window = int(self._announced(r"x11 output \d+x\d+, window id (\d+)"))
        # weston starts XWayland when the first X client connects: let that be this one.
        poll(self._xwayland_answers, bool, f"XWayland on {self.xwayland_display} to answer", SESSION_TIMEOUT)

    def _xwayland_answers(self):
        done = subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
            env=dict(os.environ, DISPLAY=self.xwayland_display),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=SESSION_TIMEOUT,
        )
        return done.returncode == 0

    def _announced(self, pattern):
        """What weston's log says once it serves its socket, or None before."""
        if self.process.poll() is not None:
            raise AssertionError(f"weston ended with status {self.process.returncode}: {self.log()}")
        if not os.path.exists(os.path.join(self.runtime, self.SOCKET)):
            return None
        match = re.search(pattern, self.log())
        return match.group(1) if match else None

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def on_outer_display(self, *command):
        """Runs an X client on the test's X display, where weston's window is."""
        return run(*command, env=dict(os.environ, DISPLAY=self.outer_display))

    def click(self, x, y):
        """Clicks at (x, y) of the test's X display, inside weston's output. weston's x11
        backend moves its own pointer by the X pointer's relative motion, and takes the
        X pointer's place only when it enters the window: a window framed and moved under
        a resting pointer leaves the two apart. So the pointer leaves the window first and
        enters it again at the spot; the motion there also makes weston pick the surface
        under it again (one that came and went under a resting pointer leaves no focus)."""
        output = self.output()
        outside = (0, 0) if output.x > 0 or output.y > 0 else (output.x + output.width + 1, output.y + output.height + 1)
        self.on_outer_display("xdotool", "mousemove", *map(str, outside), "mousemove", str(x), str(y), "click", "1")

    def output(self):
        """weston's output window on the test's X display, in root coordinates."""
        info = self.on_outer_display("xwininfo", "-id", str(self.window)).decode()

        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))

        return Rect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def picture(self):
        """The whole test display, weston's window on it."""
        return Picture(self.on_outer_display("import", "-window", "root", "-depth", "8", "ppm:-"))

    def screenshot(self, name):
        path = artifacts_folder() / name
        output = self.output()
        self.on_outer_display(
            "import",
            "-window",
            "root",
            "-crop",
            f"{output.width}x{output.height}+{output.x}+{output.y}",
            "+repage",
            str(path),
        )
        print(f"screenshot: {path}", flush=True)
        return path

def copy_command(home, slot, environment):
    return subprocess.run(
        [binary(), "--copy", str(slot)],
        env=home.environment() | environment,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=30,
    )


class XWaylandTest(unittest.TestCase):
    """The default start in a Wayland session: through XWayland. The test's X clients
    (xdotool, xprop) talk to XWayland, as X programs in that session do."""

    def setUp(self):
        self.home = Home(self)
        for n, content in SLOT_TEXTS.items():
            self.home.put_slot(n, content)
        self.weston = Weston(self, self.home)
        self.addCleanup(os.environ.__setitem__, "DISPLAY", os.environ["DISPLAY"])
        os.environ["DISPLAY"] = self.weston.xwayland_display
        self.session = {"WAYLAND_DISPLAY": Weston.SOCKET}

    def start(self):
        app = Pomutaro(self, self.home, self.session)
        app.wait_shown(framed=False)
        return app

    def assertPastes(self, expected, action, what):
        """Runs action after a native client has taken the clipboard; wl-paste then reads
        exactly `expected`."""
        marker = f"marker-{uuid.uuid4().hex}"
        owner = wl_copy(self.home, marker)
        self.addCleanup(lambda: (owner.kill(), owner.wait()))
        poll(lambda: wl_paste(self.home), lambda seen: seen == marker, "wl-copy to own the clipboard")
        action()
        seen = poll(lambda: wl_paste(self.home), lambda seen: seen != marker, f"{what} to reach wl-paste")
        self.assertEqual(seen, expected, what)

    def test_buttons_and_copy_command_reach_wayland_clients_exactly(self):
        app = self.start()
        self.assertEqual(app.client().width, 166, "the window keeps its size under XWayland")
        self.weston.screenshot("pomutaro-wayland-xwayland.png")
        for n, expected in SLOT_TEXTS.items():
            with self.subTest("button", slot=n):
                self.assertPastes(expected, lambda: app.press_copy(n), f"the button of slot {n}")
            with self.subTest("--copy", slot=n):

                def command():
                    done = copy_command(self.home, n, self.session)
                    self.assertEqual(done.returncode, 0, done.stderr.decode())

                self.assertPastes(expected, command, f"--copy {n}")
        self.assertTrue(app.running(), app.log())

    def test_paste_into_an_xwayland_window_with_the_wayland_platform_chosen(self):
        # QT_QPA_PLATFORM=wayland, as many set it for the whole session: the command reads
        # what the display servers offer, and weston offers no way to type but its XWayland
        # takes XTest keys for the focused X11 window.
        self.start()
        folder = self.home.root / "targets"
        folder.mkdir()
        target = Target(self, "xterm", folder)
        poll(active_window, lambda w: w == target.window, "the xterm to have the focus in XWayland", SESSION_TIMEOUT)
        done = subprocess.run(
            [binary(), "--paste", "3"],
            env=self.home.environment() | self.session | {"QT_QPA_PLATFORM": "wayland"},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=30,
        )
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
        poll(target.text, lambda seen: seen == SLOT_TEXTS[3], "the xterm to hold slot 3")

    def test_paste_while_a_wayland_window_has_the_focus_copies_and_types_nothing(self):
        app = self.start()
        poll(active_window, lambda w: w == app.window, "the window to be active in XWayland")
        # A native Wayland window takes the focus: X sees no window focused.
        terminal = subprocess.Popen(
            ["weston-terminal"],
            env=self.home.environment() | self.session,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(stop, terminal)
        poll(active_window, lambda w: w == 0, "the Wayland terminal to take the focus", SESSION_TIMEOUT)
        done = subprocess.run(
            [binary(), "--paste", "1"],
            env=self.home.environment() | self.session,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=30,
        )
        self.assertEqual(done.returncode, 3, done.stderr.decode())
        # weston offers no way to type into a native window: the command names that.
        self.assertIn("this Wayland compositor offers no way to type", done.stderr.decode())
        self.assertEqual(len(done.stderr.decode().splitlines()), 1)
        # The copy is made all the same, and reaches Wayland clients.
        self.assertEqual(poll(lambda: wl_paste(self.home), lambda seen: seen is not None, "wl-paste"), SLOT_TEXTS[1])

    def test_save_then_restart_brings_the_slots_back(self):
        app = self.start()
        app.click_slot(6)
        key("ctrl+a", "BackSpace", "t", "y", "p", "e", "d")
        expected = {**SLOT_TEXTS, 6: "typed"}
        key("ctrl+s")
        poll(lambda: self.home.slot_bytes(6), lambda data: data == b"typed", "Ctrl+S to write slot 6")
        for n, content in SLOT_TEXTS.items():
            self.assertEqual(self.home.slot_bytes(n), expected[n].encode("cp932"), f"slot {n} on disk")
        app.close_by_menu()
        self.assertEqual(app.wait_exit(), 0, app.log())

        again = self.start()
        for n in range(1, SLOT_COUNT + 1):
            with self.subTest(slot=n):
                self.assertPastes(expected[n], lambda: again.press_copy(n), f"slot {n} after the restart")


class NativeWaylandTest(unittest.TestCase):
    """QT_QPA_PLATFORM=wayland: the window is a native Wayland client. Pointer and keys go
    to weston's window on the test's X display, and weston passes them on to its clients.
    wl-paste takes the keyboard for a moment to read the clipboard (weston offers no other
    way), so each action starts with a click into slot 1, which gives the focus back: the
    action goes once the window shows that it has the focus, and its result is then
    waited for."""

    def test_window_copies_while_focused_and_saves(self):
        require_package("qt6-wayland", "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so")
        home = Home(self)
        # A short text, so that each box shows black beside it.
        home.put_slot(1, "ぽむたろ")
        placement = {"Top": "1500", "Left": "900", "Width": "2520", "Height": "3285"}
        home.write_settings(placement)
        weston = Weston(self, home)
        native = {"WAYLAND_DISPLAY": Weston.SOCKET, "DISPLAY": weston.xwayland_display, "QT_QPA_PLATFORM": "wayland"}
        app = Pomutaro(self, home, native)

        # The six black slot boxes show up inside weston's output, a row pitch apart.
        def boxes():
            self.assertTrue(app.running(), app.log())
            return black_boxes(weston.picture(), weston.output(), 24)

        rows = poll(boxes, lambda rows: len(rows) == SLOT_COUNT, "six slot boxes on weston's output", SESSION_TIMEOUT)
        # All six whole, a row pitch apart: a size stored under an X window manager's
        # frame does not cut the last one off under weston's. (Box 1 has the focus,
        # whose frame takes a row of its black.)
        self.assertEqual({b[1] - a[1] for a, b in zip(rows[1:], rows[2:])}, {32}, f"slot boxes at {rows}")
        self.assertEqual(len({bottom - top for _, top, bottom in rows[1:]}), 1, f"slot boxes at {rows}")
        weston.screenshot("pomutaro-wayland-native.png")
        left, top, bottom = rows[0]

        def explained(*args, **kwargs):
            """poll, whose failure says what weston and the program said and shows the screen."""
            try:
                return poll(*args, **kwargs)
            except AssertionError as failure:
                weston.screenshot("pomutaro-wayland-native-failure.png")
                raise AssertionError(f"{failure}; slot boxes at {rows}; weston's log: {weston.log()[-3000:]}; {app.log()}")

        # The window draws the focus frame of the focused slot box only while it has the
        # keyboard focus; the frame takes the outer row of the box's black. (The pointer,
        # which rests inside slot 1 after a click, stays clear of that row.)
        frame_spot = (rows[1][0] + 5, rows[1][1] - 32)

        def slot_1_shows_focus():
            self.assertTrue(app.running(), app.log())
            return weston.picture().pixel(*frame_spot) != (0, 0, 0)

        def focus_slot_1():
            """Clicks into slot 1 until the window has the keyboard focus. A click may miss
            while weston's pointer drifts from the X pointer, so it is clicked again until
            the focus shows; nothing is typed meanwhile."""

            def clicked():
                weston.click(left + 90, (top + bottom) // 2)
                try:
                    poll(slot_1_shows_focus, bool, "the focus frame", timeout=5.0, interval=0.2)
                    return True
                except AssertionError:
                    return False

            explained(clicked, bool, "the window to have the keyboard focus", SESSION_TIMEOUT, interval=0)

        def in_slot_1(*keys):
            """Gives slot 1 the focus, then presses the keys once."""
            focus_slot_1()
            weston.on_outer_display("xdotool", "key", "--clearmodifiers", *keys)

        # The compositor lets a window copy only while it has the keyboard focus: each
        # copy is pressed once the window has it, and wl-paste then reads the result.
        in_slot_1("ctrl+1")
        explained(lambda: wl_paste(home), lambda seen: seen == "ぽむたろ", "Ctrl+1 to copy slot 1", SESSION_TIMEOUT, interval=0.5)
        edited = "xyz"
        in_slot_1("ctrl+a", "x", "y", "z", "ctrl+1")
        explained(lambda: wl_paste(home), lambda seen: seen == edited, "Ctrl+1 to copy the typed text", SESSION_TIMEOUT, interval=0.5)

        # --copy while another native window has the keyboard focus (weston offers no data
        # control): the compositor refuses the copy, and the command says so rather than
        # succeed. A terminal that stays takes the focus; a wl-paste that has ended would
        # hand it back to the window while the command runs.
        terminal = subprocess.Popen(
            ["weston-terminal"],
            env=home.environment() | {"WAYLAND_DISPLAY": Weston.SOCKET},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(stop, terminal)
        explained(slot_1_shows_focus, lambda focused: not focused, "the window to lose the focus to a terminal", SESSION_TIMEOUT)
        done = copy_command(home, 1, native)
        self.assertEqual(done.returncode, 3, done.stderr.decode())
        message = done.stderr.decode().splitlines()
        self.assertEqual(len(message), 1, message)
        self.assertIn("XWayland", message[0])
        self.assertEqual(wl_paste(home), edited, "the clipboard kept what it held")
        stop(terminal)

        in_slot_1("ctrl+s")
        explained(lambda: home.slot_bytes(1), lambda data: data == edited.encode("cp932"), "Ctrl+S to write slot 1", SESSION_TIMEOUT, interval=0.5)

        # A second start on the same Wayland display asks this window to come forward
        # and ends, opening no second window.
        second = subprocess.run(
            [binary()],
            env=home.environment() | native,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=SESSION_TIMEOUT,
        )
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertEqual(len(boxes()), SLOT_COUNT, "six slot boxes, of one window")
        self.assertTrue(app.running(), app.log())
        # The compositor placed the window; the stored placement stays as it was for
        # the next start through XWayland or X11.
        # ふぁいる → とじる: the menu title stands above slot 1's left end. Its menu covers
        # slot 1's box once it is shown and holds the keyboard.
        weston.click(left + 10, top - 12)
        explained(lambda: len(boxes()), lambda count: count < SLOT_COUNT, "the ふぁいる menu to open", SESSION_TIMEOUT)
        weston.on_outer_display("xdotool", "key", "Down", "Down", "Return")
        self.assertEqual(app.wait_exit(), 0, app.log())
        self.assertEqual(home.read_settings(), placement)


if __name__ == "__main__":
    unittest.main()
