"""Copies and `pomutaro --paste N` in Wayland sessions, on the compositors' own terms.

sway (wlroots) offers data control and a virtual keyboard to any program: a copy reaches
its clipboard and primary selection whether or not the window has the focus, the paste key
goes through the compositor into native GTK 3, GTK 4, Qt 6 and foot windows alike, and a
text copied from a native window stays after the window closes. weston offers neither: the
copy is made on the X display and the command says in one line that nothing could be typed.

The window runs on the test's X display (as through XWayland) with the compositor's
socket in WAYLAND_DISPLAY, or natively on sway; what it copies is read with wl-paste, as
any Wayland program reads it."""

import os
import shutil
import subprocess
import unittest
from pathlib import Path

from clipboard import Clipboard
from compositors import KWin, Sway, WestonHeadless
from harness import binary, poll, read_text, require_package, stop
from home import Home
from program import Pomutaro
from test_paste_command import NOT_PASTED, PASTED, SLOT_TEXTS, SYSTEM_PYTHON, TARGETS_FOLDER, TERMINAL_READER

# Evdev key numbers (linux/input-event-codes.h).
KEY_LEFTCTRL = 29
KEY_BACKSPACE = 14

# Each native Wayland target: its command (with its output file and window title) and
# what it needs in its environment to run natively.
TARGETS = {
    "GTK 3 entry": (lambda out, title: [SYSTEM_PYTHON, str(TARGETS_FOLDER / "gtk_entry.py"), out, title], {"GDK_BACKEND": "wayland"}),
    "GTK 4 entry": (lambda out, title: [SYSTEM_PYTHON, str(TARGETS_FOLDER / "gtk_entry.py"), out, title, "4"], {"GDK_BACKEND": "wayland"}),
    "Qt line edit": (lambda out, title: [os.environ.get("POMUTARO_LINEEDIT_PROBE", ""), out, title], {"QT_QPA_PLATFORM": "wayland"}),
    # foot pastes the primary selection on Shift+Insert.
    "foot": (lambda out, title: ["foot", "--title", title, "--app-id", title, "sh", "-c", TERMINAL_READER, "sh", out], {}),
}


def wayland_paste(compositor, primary=False):
    """The compositor's clipboard (or primary selection) as wl-paste reads it; None when empty."""
    return read_text(["wl-paste", "-n", *(["-p"] if primary else [])], compositor.client_environment())


def command(home, verb, slot, environment):
    """Runs `pomutaro --VERB SLOT` to its end: (status, error output)."""
    done = subprocess.run(
        [binary(), f"--{verb}", str(slot)],
        env={**home.environment(), **environment},
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=60,
    )
    return done.returncode, done.stderr.decode()


class NativeTarget:
    """A native Wayland program to paste into, on the compositor; `text()` is what it
    holds, read from the file it writes."""

    def __init__(self, test, name, compositor, home):
        self.name = name
        self.title = f"paste-target-{name.replace(' ', '-')}"
        self.file = home.root / f"{self.title}.txt"
        make, environment = TARGETS[name]
        arguments = make(str(self.file), self.title)
        if not arguments[0] or not shutil.which(arguments[0]):
            raise AssertionError(f"{name}: {arguments[0]!r} is missing (scripts/packages/desktop-sessions.txt)")
        self.process = subprocess.Popen(
            arguments,
            env={**home.environment(), **compositor.environment(), **environment, "NO_AT_BRIDGE": "1"},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        test.addCleanup(stop, self.process)
        poll(self.file.exists, bool, f"the {name} to be ready for text")
        compositor.focus(self.title)

    def text(self):
        return self.file.read_bytes().decode("utf-8", errors="replace") if self.file.exists() else None


class SwayTest(unittest.TestCase):
    def setUp(self):
        require_package("wl-clipboard", "wl-paste")
        self.home = Home(self)
        for n, text in SLOT_TEXTS.items():
            self.home.put_slot(n, text)
        self.sway = Sway(self)
        self.sway.hold_keyboard(self)

    def start_window_on_x(self):
        """The window on the test's X display, as through XWayland."""
        return Pomutaro(self, self.home, self.sway.environment()).wait_ready()

    def test_each_slot_lands_exactly_in_each_native_program(self):
        self.start_window_on_x()
        for name in TARGETS:
            with self.subTest(name):
                target = NativeTarget(self, name, self.sway, self.home)
                expected = ""
                for slot, text in SLOT_TEXTS.items():
                    self.assertEqual(command(self.home, "paste", slot, self.sway.environment()), (PASTED, ""))
                    # Each paste adds exactly the slot's text where the cursor is.
                    expected += text
                    poll(target.text, lambda seen: seen == expected, f"{name} to hold slots up to {slot}")
                    self.assertEqual(wayland_paste(self.sway), text)
                    self.assertEqual(wayland_paste(self.sway, primary=True), text)
                    self.assertEqual(self.sway.focused_title(), target.title, "the focus stays where it was")
                stop(target.process)

    def test_a_modifier_held_on_another_keyboard_changes_nothing(self):
        # A shortcut's Ctrl is still down on the user's keyboard as the command runs: the
        # virtual keyboard's Shift+Insert carries its own modifiers, so the GTK entry gets
        # the paste, not Ctrl+Shift+Insert (which GTK takes for nothing). The other
        # keyboard's Backspace deletes a word in a Qt line edit first: its Ctrl is down.
        # (GTK ignores the keys of wtype's made-up keymap; Qt does not.)
        self.start_window_on_x()
        entry = NativeTarget(self, "GTK 3 entry", self.sway, self.home)
        line_edit = NativeTarget(self, "Qt line edit", self.sway, self.home)
        for target in (entry, line_edit):
            self.sway.focus(target.title)
            self.assertEqual(command(self.home, "paste", 4, self.sway.environment()), (PASTED, ""))
            poll(target.text, lambda seen: seen == SLOT_TEXTS[4], f"the {target.name} to hold slot 4")
        holding = subprocess.Popen(
            ["wtype", "-M", "ctrl", "-k", "BackSpace", "-s", "3600000"],
            env=self.sway.client_environment(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(stop, holding)
        without_word = SLOT_TEXTS[4][: SLOT_TEXTS[4].rindex(" ") + 1]
        poll(line_edit.text, lambda seen: seen == without_word, "Ctrl+Backspace on the other keyboard to delete a word")
        self.sway.focus(entry.title)
        self.assertEqual(command(self.home, "paste", 2, self.sway.environment()), (PASTED, ""))
        poll(entry.text, lambda seen: seen == SLOT_TEXTS[4] + SLOT_TEXTS[2], "the entry to hold slot 2 after slot 4")

    def test_a_native_window_copies_without_the_focus_and_the_text_outlives_it(self):
        app = Pomutaro(self, self.home, {**self.sway.environment(), "QT_QPA_PLATFORM": "wayland"})
        poll(lambda: "ぽむたろ" in self.sway.titles(), bool, "the window on sway")
        socket = Path(self.home.environment()["XDG_RUNTIME_DIR"]) / "pomutaro-copy.socket"
        poll(socket.exists, bool, "the window to serve --copy")
        target = NativeTarget(self, "GTK 3 entry", self.sway, self.home)
        self.assertEqual(command(self.home, "copy", 2, self.sway.environment()), (0, ""))
        self.assertEqual(wayland_paste(self.sway), SLOT_TEXTS[2])
        self.assertEqual(wayland_paste(self.sway, primary=True), SLOT_TEXTS[2])
        self.assertEqual(self.sway.focused_title(), target.title)
        # Closed as a user closes it; the text stays on the clipboard afterwards.
        self.sway.message('[title="^ぽむたろ$"]', "kill")
        app.wait_exit()
        self.assertEqual(wayland_paste(self.sway), SLOT_TEXTS[2])
        # Until another program copies: then the keeper ends.
        keeper = poll(lambda: keeper_processes(self.sway), bool, "the clipboard keeper to run")
        other = subprocess.Popen(
            ["wl-copy", "--foreground", "another program's text"],
            env=self.sway.client_environment(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(stop, other)
        poll(lambda: keeper_processes(self.sway), lambda now: not now, "the keeper to end once another program copied")
        self.assertEqual(wayland_paste(self.sway), "another program's text")


def keeper_processes(compositor):
    """The process ids of this program's clipboard keepers on `compositor`."""
    done = subprocess.run(["pgrep", "-f", "--", "--keep-compositor-clipboard"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    socket = f"WAYLAND_DISPLAY={compositor.socket}".encode()
    found = []
    for pid in map(int, done.stdout.split()):
        try:
            if socket in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
                found.append(pid)
        except OSError:
            pass  # ended meanwhile
    return found


class KWinTest(unittest.TestCase):
    """KWin types for the program that its installed .desktop file names and lets use
    fake input, and for no other. (foot crashes under KWin's virtual backend here, so the
    targets are GTK 3 and Qt.)"""

    def paste_into(self, kwin, name):
        home = Home(self)
        for n, text in SLOT_TEXTS.items():
            home.put_slot(n, text)
        Pomutaro(self, home, kwin.environment()).wait_ready()
        target = NativeTarget(self, name, kwin, home)
        result = command(home, "paste", 2, {**kwin.environment(), "DISPLAY": ""})
        self.assertEqual(wayland_paste(kwin), SLOT_TEXTS[2], "the copy is made either way")
        return result, target

    def test_with_the_desktop_entry_the_paste_lands(self):
        kwin = KWin(self, permitted=[binary()])
        for name in ("GTK 3 entry", "Qt line edit"):
            with self.subTest(name):
                (status, error), target = self.paste_into(kwin, name)
                self.assertEqual((status, error), (PASTED, ""))
                poll(target.text, lambda seen: seen == SLOT_TEXTS[2], f"the {name} to hold slot 2")

    def test_a_ctrl_held_on_another_keyboard_is_let_go_first(self):
        # A shortcut's Ctrl is still down on the user's keyboard as the command runs, and
        # KWin applies the modifiers held on any device to every key: a Backspace from
        # another device deletes a word. The command lets go of Ctrl before its
        # Shift+Insert, so the text is pasted rather than Ctrl+Shift+Insert sent.
        keys = os.environ.get("POMUTARO_FAKE_INPUT_KEYS", "")
        if not keys:
            raise AssertionError("POMUTARO_FAKE_INPUT_KEYS is not set (ctest sets it)")
        kwin = KWin(self, permitted=[binary(), keys])
        home = Home(self)
        home.put_slot(1, "ab cd")
        home.put_slot(2, "XY")
        Pomutaro(self, home, kwin.environment()).wait_ready()
        # GTK 3, since Qt takes Ctrl+Shift+Insert for a paste too.
        target = NativeTarget(self, "GTK 3 entry", kwin, home)
        session = {**kwin.environment(), "DISPLAY": ""}
        self.assertEqual(command(home, "paste", 1, session), (PASTED, ""))
        poll(target.text, lambda seen: seen == "ab cd", "the entry to hold slot 1")

        holding = subprocess.Popen([keys, "hold", str(KEY_LEFTCTRL)], env=kwin.client_environment(),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, holding)
        self.addCleanup(holding.stdout.close)
        self.addCleanup(holding.stdin.close)
        self.assertEqual(holding.stdout.readline(), b"held\n")
        subprocess.run([keys, "press", str(KEY_BACKSPACE)], env=kwin.client_environment(), check=True, timeout=30)
        poll(target.text, lambda seen: seen == "ab ", "Ctrl+Backspace to delete the last word")

        self.assertEqual(command(home, "paste", 2, session), (PASTED, ""))
        poll(target.text, lambda seen: seen == "ab XY", "the entry to hold slot 2 after the word")

    def test_without_it_nothing_is_typed_and_the_command_says_why(self):
        kwin = KWin(self)
        (status, error), target = self.paste_into(kwin, "Qt line edit")
        self.assertEqual(status, NOT_PASTED)
        self.assertEqual(len(error.splitlines()), 1, error)
        self.assertIn("KWin does not let this program type", error)
        self.assertEqual(target.text(), "")


class WestonTest(unittest.TestCase):
    """weston offers no way to type and no data control: the copy is made on the X display,
    and the command says why nothing was typed."""

    def test_nothing_can_be_typed_the_copy_is_made_and_the_command_says_why(self):
        home = Home(self)
        for n, text in SLOT_TEXTS.items():
            home.put_slot(n, text)
        weston = WestonHeadless(self)
        clipboard = Clipboard(self)
        Pomutaro(self, home, weston.environment()).wait_ready()
        clipboard.own("marker")
        status, error = command(home, "paste", 3, {**weston.environment(), "DISPLAY": ""})
        self.assertEqual(status, NOT_PASTED)
        self.assertEqual(len(error.splitlines()), 1, error)
        self.assertIn("this Wayland compositor offers no way to type", error)
        self.assertEqual(clipboard.read(), SLOT_TEXTS[3])


if __name__ == "__main__":
    unittest.main()
