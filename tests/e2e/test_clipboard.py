"""Copying: each "←" button and each Ctrl+N puts exactly its slot's text on the clipboard,
as another process reads it; Tab walks the slots, then the buttons. The copied text stays
on the clipboard after the window closes, served by a small background process of the
program's own binary until another program copies; then that process ends."""

import contextlib
import ctypes
import os
import select
import signal
import struct
import subprocess
import unittest
from pathlib import Path

from clipboard import Clipboard
from harness import SLOT_COUNT, binary, poll, require_package, run, stop_group
from home import Home
from program import Pomutaro
from xinput import click, key
from xquery import Cookie, selection_owner

# One slot of each kind of text, loaded from slot files written in CP932 before the start.
SLOT_TEXTS = {
    1: "Hello, world",
    2: "ぽむたろ 髙橋①㈱～",
    3: "  both ends  ",
    4: "\u3000全角\u3000空白\u3000",
    5: "line one\r\nline two\nline three\rend",
    6: "",
}


class CopyTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)
        for n, content in SLOT_TEXTS.items():
            self.home.put_slot(n, content)
        self.clipboard = Clipboard(self)
        self.app = Pomutaro(self, self.home).wait_ready()

    def test_each_button_and_each_ctrl_digit_copy_exactly_their_slot(self):
        ways = {
            "button": lambda n: self.app.press_copy(n),
            "Ctrl+N": lambda n: key(f"ctrl+{n}"),
        }
        for way, press in ways.items():
            for n, expected in SLOT_TEXTS.items():
                with self.subTest(way=way, slot=n):
                    seen = self.clipboard.after(lambda: press(n))
                    self.assertEqual(seen, expected)
        self.assertTrue(self.app.running())
        # Copying writes nothing.
        for n, content in SLOT_TEXTS.items():
            self.assertEqual(self.home.slot_bytes(n), content.encode("cp932"))

    def test_tab_walks_the_slots_then_the_buttons(self):
        # Start in Text1, type a marker into each slot, moving on with Tab; six more Tabs
        # reach Command1..Command6, and Space on each copies its slot: the clipboard shows
        # which button had the focus, and its text which slot got which marker.
        self.app.click_slot(1)
        key("ctrl+a", "BackSpace")
        for n in range(1, SLOT_COUNT + 1):
            key("ctrl+a", "BackSpace", f"{n}", "Tab")
        for n in range(1, SLOT_COUNT + 1):
            with self.subTest(button=n):
                self.assertEqual(self.clipboard.after(lambda: key("space")), f"{n}")
            key("Tab")
        # After Command6 the focus comes back to Text1.
        key("End", "x")
        self.assertEqual(self.clipboard.after(lambda: key("ctrl+1")), "1x")



def keepers(home):
    """The background processes that serve the clipboard for runs in `home`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes().split(b"\0")
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if (
            command[0] == os.fsencode(binary())
            and b"--keep-clipboard" in command
            and b"HOME=" + os.fsencode(str(home.root)) in environment
        ):
            found.append(int(entry.name))
    return found


def stop_keepers(home):
    for pid in keepers(home):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class ServerGrab:
    """Holds the X server for this test alone, as a busy or stalled server does: every
    other client's requests wait until release() (or the end of the test)."""

    def __init__(self):
        self.xcb = ctypes.CDLL("libxcb.so.1")
        self.xcb.xcb_connect.restype = ctypes.c_void_p
        self.xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        self.xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
        self.xcb.xcb_grab_server.restype = Cookie
        self.xcb.xcb_grab_server.argtypes = [ctypes.c_void_p]
        self.xcb.xcb_get_input_focus.restype = Cookie
        self.xcb.xcb_get_input_focus.argtypes = [ctypes.c_void_p]
        self.xcb.xcb_get_input_focus_reply.restype = ctypes.c_void_p
        self.xcb.xcb_get_input_focus_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
        libc = ctypes.CDLL(None)
        libc.free.argtypes = [ctypes.c_void_p]
        self.connection = self.xcb.xcb_connect(None, None)
        self.xcb.xcb_grab_server(self.connection)
        # The grab holds once a later request has its reply.
        reply = self.xcb.xcb_get_input_focus_reply(
            self.connection, self.xcb.xcb_get_input_focus(self.connection), None
        )
        libc.free(reply)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.release()

    def release(self):
        if self.connection:
            self.xcb.xcb_disconnect(self.connection)  # which ends the grab
            self.connection = None


def text_targets(clipboard_owner_targets):
    return [t for t in clipboard_owner_targets if t in ("UTF8_STRING", "text/plain", "text/plain;charset=utf-8")]


def read_target(target):
    return run("xclip", "-o", "-selection", "clipboard", "-t", target, check=False)


def targets():
    return run("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS", check=False).decode().split()


CLOSE_ROUTES = {
    "close box": lambda app: click(*app.close_box_point()),
    "とじる": lambda app: app.close_by_menu(),
    "_NET_CLOSE_WINDOW": lambda app: run("wmctrl", "-i", "-c", hex(app.window)),
    "SIGTERM": lambda app: app.process.terminate(),
    "SIGINT": lambda app: app.process.send_signal(signal.SIGINT),
    "SIGHUP": lambda app: app.process.send_signal(signal.SIGHUP),
}

COPIED = "ぽむたろ 髙橋①㈱～\r\n二行目\rおわり\n"

# Qt's words when it has waited out a clipboard manager that never answered.
MANAGER_TIMEOUT = "Unable to receive an event from the clipboard manager"

# Clipboard managers of the desktops, each run in a D-Bus session of its own: the command
# and the selection it owns once it runs (None: it owns none, and runs once it has a window).
MANAGERS = {
    # Claims CLIPBOARD_MANAGER but never answers SAVE_TARGETS.
    "xfce4-clipman": (["xfce4-clipman"], "CLIPBOARD_MANAGER"),
    # Keeps a history of what is copied without claiming CLIPBOARD_MANAGER.
    "parcellite": (["parcellite", "--no-icon"], None),
}

# The rows of the close table: each close route on a desktop without a clipboard manager,
# then the managers with a close by the window and by a signal.
CLOSE_ROWS = [(None, route) for route in CLOSE_ROUTES] + [
    ("xfce4-clipman", "とじる"),
    ("xfce4-clipman", "SIGTERM"),
    ("parcellite", "とじる"),
    ("parcellite", "close box"),
]


@contextlib.contextmanager
def manager_running(home, name):
    """Runs the clipboard manager `name` in a D-Bus session of its own, once it runs."""
    command, selection = MANAGERS[name]
    require_package(name, command[0])
    manager = subprocess.Popen(
        ["dbus-run-session", "--", *command],
        env=home.environment(),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    try:
        if selection:
            poll(lambda: selection_owner(selection), bool, f"{name} to own {selection}")
        else:
            poll(lambda: session_windows(manager.pid), bool, f"{name} to open its display")
            assert selection_owner("CLIPBOARD_MANAGER") == 0, f"{name} owns CLIPBOARD_MANAGER"
        yield
    finally:
        stop_group(manager)


def session_windows(session):
    """The X windows of the processes in the session `session` (by their _NET_WM_PID)."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and (entry / "stat").read_text().rpartition(")")[2].split()[3] == str(session):
                found += run("xdotool", "search", "--pid", entry.name, check=False).split()
        except OSError:
            continue
    return found


class ClipboardAfterCloseTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)
        self.home.put_slot(1, COPIED)
        self.home.put_slot(2, "later ２番")
        self.clipboard = Clipboard(self)
        self.addCleanup(stop_keepers, self.home)

    def start(self):
        return Pomutaro(self, self.home).wait_ready()

    def close(self, app, route):
        route(app)
        self.assertEqual(app.wait_exit(), 0, app.log())

    def test_copied_text_outlives_each_close_until_another_program_copies(self):
        for manager, route_name in CLOSE_ROWS:
            with self.subTest(manager=manager, close=route_name), (
                manager_running(self.home, manager) if manager else contextlib.nullcontext()
            ):
                app = self.start()
                self.assertEqual(self.clipboard.after(lambda: app.press_copy(1)), COPIED)
                offered = targets()
                self.close(app, CLOSE_ROUTES[route_name])
                # Qt finds nothing of the window's left to offer a clipboard manager.
                self.assertNotIn(MANAGER_TIMEOUT, app.log())
                # The window waits for the keeper to own the clipboard before it ends; a
                # keeper of an earlier close may still be on its way out.
                poll(lambda: keepers(self.home), lambda pids: len(pids) == 1, "one keeper serving the copy")
                # Every target the window offered, but for STRING where the text does not
                # fit Latin-1, and SAVE_TARGETS, which only Qt's hand-over to a manager uses.
                kept = targets()
                for target in offered:
                    if target not in ("STRING", "SAVE_TARGETS"):
                        self.assertIn(target, kept)
                for target in text_targets(kept):
                    self.assertEqual(read_target(target), COPIED.encode("utf-8"), target)
                self.assertEqual(self.clipboard.read(), COPIED)
                self.clipboard.own(f"another program after {route_name}")
                poll(lambda: keepers(self.home), lambda pids: not pids, "the keeper to end")

    def test_the_output_of_the_window_ends_with_it_while_the_copy_lives_on(self):
        # A launcher or a script that reads what the program prints waits for the end of
        # that output: the keeper serving the copy must hold none of it.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        app = Pomutaro(self, self.home, output=write_end)
        os.close(write_end)
        app.wait_ready()
        self.assertEqual(self.clipboard.after(lambda: app.press_copy(1)), COPIED)
        self.close(app, CLOSE_ROUTES["とじる"])
        poll(lambda: keepers(self.home), lambda pids: len(pids) == 1, "one keeper serving the copy")

        def output_ended():
            while select.select([read_end], [], [], 0)[0]:
                if not os.read(read_end, 65536):
                    return True
            return False

        poll(output_ended, bool, "the end of the window's output")
        self.assertEqual(self.clipboard.read(), COPIED)

    def test_the_later_of_two_copies_outlives_the_window(self):
        app = self.start()
        self.clipboard.after(lambda: app.press_copy(1))
        self.assertEqual(self.clipboard.after(lambda: app.press_copy(2)), "later ２番")
        self.close(app, CLOSE_ROUTES["とじる"])
        self.assertEqual(self.clipboard.read(), "later ２番")

    def test_nothing_is_left_behind_when_the_clipboard_is_another_programs_at_close(self):
        cases = {
            "never copied": lambda app: None,
            "copied, then another program copied": lambda app: (
                self.clipboard.after(lambda: app.press_copy(1)),
                self.clipboard.own("another program's text"),
            ),
        }
        for case, before_close in cases.items():
            with self.subTest(case=case):
                self.clipboard.own("another program's text")
                app = self.start()
                before_close(app)
                self.close(app, CLOSE_ROUTES["とじる"])
                self.assertEqual(keepers(self.home), [])
                self.assertEqual(self.clipboard.read(), "another program's text")


class EndsDuringTheHandOverTest(unittest.TestCase):
    """A window that ends still hands its copy to a keeper, which waits for the X server,
    up to 15 s when the server is slow; SIGTERM or SIGINT then ends the program at once,
    and no keeper is left."""

    def setUp(self):
        self.home = Home(self)
        self.home.put_slot(1, COPIED)
        self.clipboard = Clipboard(self)
        self.addCleanup(stop_keepers, self.home)

    def test_an_end_signal_during_the_hand_over_ends_the_program(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                app = Pomutaro(self, self.home).wait_ready()
                self.assertEqual(self.clipboard.after(lambda: app.press_copy(1)), COPIED)
                with ServerGrab():
                    app.process.terminate()
                    # The window's event loop has ended and the hand-over has begun.
                    poll(lambda: keepers(self.home), bool, "the window to start a keeper")
                    app.process.send_signal(number)
                    self.assertEqual(app.wait_exit(), -number, app.log())
                poll(lambda: keepers(self.home), lambda pids: not pids, "the keeper to end with the window")


class TooLongToKeepTest(unittest.TestCase):
    """A copied text longer than a keeper takes (32 Mi UTF-16 code units) is not kept after
    the close, and the program says so once on its error output."""

    def test_the_close_says_once_that_the_text_is_not_kept(self):
        home = Home(self)
        self.addCleanup(stop_keepers, home)
        line = "0123456789" * 7 + "ABCDEFGH\r\n"  # 80 characters
        home.put_slot(1, line * ((32 << 20) // len(line) + 1))
        clipboard = Clipboard(self)
        clipboard.own("before the copy")
        before = selection_owner("CLIPBOARD")
        app = Pomutaro(self, home).wait_ready()
        app.press_copy(1)
        poll(
            lambda: selection_owner("CLIPBOARD"),
            lambda owner: owner not in (0, before),
            "the window to own the clipboard",
        )
        app.close_by_menu()
        self.assertEqual(app.wait_exit(), 0, app.log())
        self.assertEqual(app.log().count("The copied text is too long to stay on the clipboard"), 1, app.log())
        self.assertEqual(keepers(home), [])


class KeeperModeTest(unittest.TestCase):
    """The keeper mode itself, started as the closing window starts it: it takes the
    clipboard only from the window named on its command line, never from a program that
    copied since."""

    def setUp(self):
        self.home = Home(self)
        self.clipboard = Clipboard(self)
        self.addCleanup(stop_keepers, self.home)

    def start_keeper(self, owner, text, cut=0):
        """Starts a keeper as the window does, with the owner, the text's length in UTF-16
        code units and the text on its input; `cut` code units fewer of the text come."""
        keeper = subprocess.Popen(
            [binary(), "--keep-clipboard"],
            env=self.home.environment(),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(keeper.wait)
        units = text.encode("utf-16-le")
        keeper.stdin.write(struct.pack("=qq", owner, len(units) // 2) + units[: len(units) - 2 * cut])
        keeper.stdin.close()
        said = keeper.stdout.readline()
        keeper.stdout.close()
        return keeper, said

    def test_the_keeper_takes_the_clipboard_only_from_the_named_window(self):
        self.clipboard.own("another program's text")
        xclip_window = selection_owner("CLIPBOARD")
        cases = {
            "another window is named": (xclip_window + 1, 0, False),
            # The window ended while it sent the text: a part is never served.
            "the text is cut short": (xclip_window, 1, False),
            "the owner is named": (xclip_window, 0, True),
        }
        for case, (owner, cut, takes) in cases.items():
            with self.subTest(case=case):
                keeper, said = self.start_keeper(owner, COPIED, cut)
                if takes:
                    self.assertEqual(said, b"keeping\n")
                    self.assertEqual(self.clipboard.read(), COPIED)
                    self.clipboard.own("a later copy")
                    self.assertEqual(keeper.wait(timeout=60), 0)
                else:
                    self.assertEqual(said, b"")
                    self.assertEqual(keeper.wait(timeout=60), 1)
                    self.assertEqual(self.clipboard.read(), "another program's text")


if __name__ == "__main__":
    unittest.main()
