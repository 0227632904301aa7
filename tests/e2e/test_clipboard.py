"""Copying: each "←" button and each Ctrl+N puts exactly its slot's text on the clipboard,
as another process reads it; Tab walks the slots, then the buttons. The copied text stays
on the clipboard after the window closes, served by a small background process of the
program's own binary until another program copies; then that process ends."""

import ctypes
import os
import select
import signal
import subprocess
import unittest
from pathlib import Path

from desktop import Clipboard, Home, Pomutaro, SLOT_COUNT, binary, click, key, poll, run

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


class _Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class _Reply(ctypes.Structure):
    # The head shared by xcb's InternAtom and GetSelectionOwner replies, then the atom
    # or the owner.
    _fields_ = [
        ("response_type", ctypes.c_uint8),
        ("pad", ctypes.c_uint8),
        ("sequence", ctypes.c_uint16),
        ("length", ctypes.c_uint32),
        ("value", ctypes.c_uint32),
    ]


def selection_owner(selection):
    """The window that owns `selection` on the X display, 0 when none does (through libxcb,
    since no command-line client tells the owner)."""
    xcb = ctypes.CDLL("libxcb.so.1")
    libc = ctypes.CDLL(None)
    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
    xcb.xcb_intern_atom.restype = _Cookie
    xcb.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
    xcb.xcb_get_selection_owner.restype = _Cookie
    xcb.xcb_get_selection_owner.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    for reply in (xcb.xcb_intern_atom_reply, xcb.xcb_get_selection_owner_reply):
        reply.restype = ctypes.POINTER(_Reply)
        reply.argtypes = [ctypes.c_void_p, _Cookie, ctypes.c_void_p]
    libc.free.argtypes = [ctypes.c_void_p]

    def value(reply):
        if not reply:
            return 0
        found = reply.contents.value
        libc.free(ctypes.cast(reply, ctypes.c_void_p))
        return found

    connection = xcb.xcb_connect(None, None)
    try:
        name = selection.encode()
        atom = value(xcb.xcb_intern_atom_reply(connection, xcb.xcb_intern_atom(connection, 0, len(name), name), None))
        return value(
            xcb.xcb_get_selection_owner_reply(connection, xcb.xcb_get_selection_owner(connection, atom), None)
        )
    finally:
        xcb.xcb_disconnect(connection)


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
        for route_name, route in CLOSE_ROUTES.items():
            with self.subTest(close=route_name):
                app = self.start()
                self.assertEqual(self.clipboard.after(lambda: app.press_copy(1)), COPIED)
                offered = targets()
                self.close(app, route)
                # The window waits for the keeper to own the clipboard before it ends; a
                # keeper of an earlier close may still be on its way out.
                poll(lambda: keepers(self.home), lambda pids: len(pids) == 1, "one keeper serving the copy")
                self.assertEqual(targets(), offered)
                for target in text_targets(offered):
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


class KeeperModeTest(unittest.TestCase):
    """The keeper mode itself, started as the closing window starts it: it takes the
    clipboard only from the window named on its command line, never from a program that
    copied since."""

    def setUp(self):
        self.home = Home(self)
        self.clipboard = Clipboard(self)
        self.addCleanup(stop_keepers, self.home)

    def start_keeper(self, owner, text):
        keeper = subprocess.Popen(
            [binary(), "--keep-clipboard", str(owner)],
            env=self.home.environment(),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(keeper.wait)
        keeper.stdin.write(text.encode("utf-16-le"))
        keeper.stdin.close()
        said = keeper.stdout.readline()
        keeper.stdout.close()
        return keeper, said

    def test_the_keeper_takes_the_clipboard_only_from_the_named_window(self):
        self.clipboard.own("another program's text")
        xclip_window = selection_owner("CLIPBOARD")
        cases = {
            "another window is named": (xclip_window + 1, False),
            "the owner is named": (xclip_window, True),
        }
        for case, (owner, takes) in cases.items():
            with self.subTest(case=case):
                keeper, said = self.start_keeper(owner, COPIED)
                if takes:
                    self.assertEqual(said, b"keeping\n")
                    self.assertEqual(self.clipboard.read(), COPIED)
                    self.clipboard.own("a later copy")
                    self.assertEqual(keeper.wait(timeout=60), 0)
                else:
                    self.assertEqual(said, b"")
                    self.assertEqual(keeper.wait(timeout=60), 1)
                    self.assertEqual(self.clipboard.read(), "another program's text")


class ClipboardManagerTest(unittest.TestCase):
    """With a clipboard manager on the desktop (xfce4-clipman owns CLIPBOARD_MANAGER), the
    text goes to the manager as the program ends, and no keeper is started."""

    def setUp(self):
        self.home = Home(self)
        self.home.put_slot(1, COPIED)
        self.clipboard = Clipboard(self)
        self.addCleanup(stop_keepers, self.home)
        manager = subprocess.Popen(
            ["dbus-run-session", "--", "xfce4-clipman"],
            env=self.home.environment(),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )

        def stop_manager():
            os.killpg(manager.pid, signal.SIGTERM)
            manager.wait()

        self.addCleanup(stop_manager)
        poll(lambda: selection_owner("CLIPBOARD_MANAGER"), bool, "xfce4-clipman to own CLIPBOARD_MANAGER")

    def test_the_manager_keeps_the_text_after_the_close(self):
        app = Pomutaro(self, self.home).wait_ready()
        self.assertEqual(self.clipboard.after(lambda: app.press_copy(1)), COPIED)
        app.close_by_menu()
        self.assertEqual(app.wait_exit(timeout=60), 0, app.log())
        self.assertEqual(keepers(self.home), [])
        poll(self.clipboard.read, lambda seen: seen == COPIED, "the manager to serve the copied text")


if __name__ == "__main__":
    unittest.main()
