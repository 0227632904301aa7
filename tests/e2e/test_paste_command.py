"""`pomutaro --paste N`: a desktop shortcut (Ctrl+Alt held as it starts the command) makes
the running window copy slot N, and the command types the paste key into the window that
has the focus once the shortcut's keys are let go. Checked in the programs people paste
into: xterm, a GTK 3 entry, a Qt line edit and a VTE terminal, each of which shows what it
got in a file; and the command's honest statuses where it cannot paste."""

import os
import shutil
import subprocess
import time
import unittest
from pathlib import Path

from clipboard import Clipboard
from harness import binary, poll, read_text, run, stop
from home import Home
from program import Pomutaro
from xquery import active_window

PASTED, NO_WINDOW, BAD_USAGE, NOT_PASTED = 0, 1, 2, 3

SLOT_TEXTS = {
    1: "  spaces at both ends  ",
    2: "ぽむたろ 髙橋①㈱～",
    3: "&<>'\"",
    4: "".join(f"{n:03d}pomutaro " for n in range(20))[:200],
}
assert len(SLOT_TEXTS[4]) == 200

TARGETS_FOLDER = Path(__file__).parent / "paste_targets"
# The programs that paste use Debian's python3-gi, for the system's python3.
SYSTEM_PYTHON = "/usr/bin/python3"
# A terminal's shell reads without line editing (the text comes without a line end) and
# writes each byte to the file as it arrives.
TERMINAL_READER = 'stty -icanon -echo && exec cat > "$1"'

# Each target: how to start it with its output file and window title.
TARGETS = {
    "xterm": lambda out, title: ["xterm", "-u8", "-T", title, "-e", "sh", "-c", TERMINAL_READER, "sh", out],
    "GTK 3 entry": lambda out, title: [SYSTEM_PYTHON, str(TARGETS_FOLDER / "gtk_entry.py"), out, title],
    "Qt line edit": lambda out, title: [os.environ.get("POMUTARO_LINEEDIT_PROBE", ""), out, title],
    "VTE terminal": lambda out, title: [SYSTEM_PYTHON, str(TARGETS_FOLDER / "vte_terminal.py"), out, title],
}


def paste_command(home, *arguments, environment=None):
    """Starts `pomutaro --paste ARGUMENTS...`; returns the running process."""
    return subprocess.Popen(
        [binary(), "--paste", *arguments],
        env={**home.environment(), **(environment or {})},
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )


def finished(command):
    """The command's exit status and error output (text), once it has ended."""
    _, error = command.communicate(timeout=60)
    return command.returncode, error.decode()


def paste_from_shortcut(home, slot):
    """As a desktop shortcut runs the command: Ctrl+Alt are down as it starts, and the user
    lets go of them 300 ms later. The command's status and error output."""
    run("xdotool", "keydown", "ctrl+alt")
    try:
        command = paste_command(home, str(slot))
        time.sleep(0.3)  # the user's hand, not a wait for a result
    finally:
        run("xdotool", "keyup", "ctrl+alt")
    return finished(command)


def primary_selection():
    return read_text(["xclip", "-o", "-selection", "primary", "-t", "UTF8_STRING"])


class Target:
    """One program to paste into, started with a window of its own; `text()` is what it
    holds, read from the file it writes."""

    def __init__(self, test, name, folder):
        self.name = name
        self.title = f"paste-target-{name.replace(' ', '-')}"
        self.file = folder / f"{self.title}.txt"
        command = TARGETS[name](str(self.file), self.title)
        if not command[0] or not shutil.which(command[0]):
            raise AssertionError(f"{name}: {command[0]!r} is missing (scripts/packages/e2e.txt)")
        environment = {**os.environ, "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1"}
        self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(stop, self.process)
        self.window = poll(self.find_window, bool, f"the {name} window")
        poll(self.file.exists, bool, f"the {name} to be ready for text")

    def find_window(self):
        if self.process.poll() is not None:
            raise AssertionError(f"{self.name} ended with status {self.process.returncode}")
        found = run("xdotool", "search", "--onlyvisible", "--name", f"^{self.title}$", check=False).split()
        return int(found[0]) if found else 0

    def focus(self):
        run("xdotool", "windowactivate", "--sync", str(self.window), check=False)
        poll(active_window, lambda w: w == self.window, f"the {self.name} to have the focus")

    def text(self):
        return self.file.read_bytes().decode("utf-8", errors="replace") if self.file.exists() else None


def start_window(test):
    test.home = Home(test)
    for n, text in SLOT_TEXTS.items():
        test.home.put_slot(n, text)
    test.clipboard = Clipboard(test)
    test.app = Pomutaro(test, test.home).wait_ready()


class PasteCommandTest(unittest.TestCase):
    def setUp(self):
        start_window(self)
        self.folder = self.home.root / "targets"
        self.folder.mkdir()

    def test_each_slot_lands_exactly_in_each_kind_of_program(self):
        for name in TARGETS:
            with self.subTest(name):
                target = Target(self, name, self.folder)
                target.focus()
                expected = ""
                for slot, text in SLOT_TEXTS.items():
                    self.clipboard.own(f"marker before --paste {slot}")
                    status, error = paste_from_shortcut(self.home, slot)
                    self.assertEqual((status, error), (PASTED, ""))
                    # Each paste adds exactly the slot's text where the cursor is: no line
                    # end, nothing of the shortcut's keys.
                    expected += text
                    poll(target.text, lambda seen: seen == expected, f"{name} to hold slots up to {slot}")
                    self.assertEqual(self.clipboard.read(), text)
                    self.assertEqual(primary_selection(), text)
                    self.assertEqual(active_window(), target.window, "the focus stays where it was")
                stop(target.process)

    def test_without_a_focused_window_the_copy_is_made_and_no_key_is_sent(self):
        target = Target(self, "xterm", self.folder)
        # Nothing left to focus: openbox then focuses a window of its own.
        for window in (target.window, self.app.window):
            run("xdotool", "windowminimize", "--sync", str(window))
        poll(active_window, lambda w: w == 0, "no window to be active")
        status, error = paste_from_shortcut(self.home, 2)
        self.assertEqual(status, NOT_PASTED)
        self.assertEqual(len(error.splitlines()), 1, error)
        self.assertIn("no X11 window has the keyboard focus", error)
        self.assertEqual(self.clipboard.read(), SLOT_TEXTS[2])
        # The terminal took nothing: once focused, one paste gives it the text once.
        target.focus()
        self.assertEqual(paste_from_shortcut(self.home, 3), (PASTED, ""))
        poll(target.text, lambda seen: seen == SLOT_TEXTS[3], "the terminal to hold slot 3 once")

    def test_keys_held_too_long_send_nothing(self):
        target = Target(self, "xterm", self.folder)
        target.focus()
        run("xdotool", "keydown", "ctrl")
        try:
            status, error = finished(paste_command(self.home, "1"))
        finally:
            run("xdotool", "keyup", "ctrl")
        self.assertEqual(status, NOT_PASTED)
        self.assertIn("still held", error)
        self.assertEqual(len(error.splitlines()), 1, error)
        self.assertEqual(self.clipboard.read(), SLOT_TEXTS[1])
        self.assertEqual(paste_from_shortcut(self.home, 3), (PASTED, ""))
        poll(target.text, lambda seen: seen == SLOT_TEXTS[3], "the terminal to hold slot 3 alone")

    def test_where_no_key_can_be_typed_the_copy_is_made_and_the_command_says_why(self):
        self.clipboard.own("marker")
        status, error = finished(paste_command(self.home, "3", environment={"DISPLAY": ""}))
        self.assertEqual(status, NOT_PASTED)
        self.assertEqual(len(error.splitlines()), 1, error)
        self.assertIn("neither an X11 display nor a Wayland compositor", error)
        self.assertEqual(self.clipboard.read(), SLOT_TEXTS[3])

    def test_the_route_follows_the_display_servers_not_the_platform_variable(self):
        # Many set QT_QPA_PLATFORM=wayland for the whole session: the command still
        # types into the focused X11 window, which the X server offers to do.
        target = Target(self, "xterm", self.folder)
        target.focus()
        self.clipboard.own("marker")
        status, error = finished(paste_command(self.home, "3", environment={"QT_QPA_PLATFORM": "wayland"}))
        self.assertEqual((status, error), (PASTED, ""))
        poll(target.text, lambda seen: seen == SLOT_TEXTS[3], "the terminal to hold slot 3")

    def test_a_bad_slot_number_gives_usage(self):
        for arguments in (["0"], ["7"], [], ["1", "2"]):
            with self.subTest(arguments=arguments):
                self.clipboard.own("marker")
                status, error = finished(paste_command(self.home, *arguments))
                self.assertEqual(status, BAD_USAGE)
                self.assertIn("Usage: pomutaro --copy N or pomutaro --paste N", error)
                self.assertEqual(self.clipboard.read(), "marker")


def start_xvfb(test, *options):
    """Another virtual X display, with `options`; its name (":N")."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", *options],
        pass_fds=(write_end,),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    test.addCleanup(stop, server)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        raise AssertionError(f"Xvfb {' '.join(options)} did not start")
    display = f":{number}"
    # Xvfb names its display a moment before it takes clients.
    poll(lambda: subprocess.run(["xprop", "-display", display, "-root", "_NET_NONE"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0,
         bool, f"Xvfb on {display} to take clients")
    return display


class WithoutXTestTest(unittest.TestCase):
    """An X server without the XTEST extension cannot be typed into: the copy is made and
    the command says so at once, not as keys held."""

    def test_the_copy_is_made_and_the_command_says_it_cannot_type(self):
        display = start_xvfb(self, "-extension", "XTEST")
        self.addCleanup(os.environ.__setitem__, "DISPLAY", os.environ["DISPLAY"])
        os.environ["DISPLAY"] = display
        home = Home(self)
        home.put_slot(1, SLOT_TEXTS[1])
        clipboard = Clipboard(self)
        Pomutaro(self, home).wait_shown(framed=False)
        clipboard.own("marker")
        status, error = finished(paste_command(home, "1"))
        self.assertEqual(status, NOT_PASTED)
        self.assertEqual(len(error.splitlines()), 1, error)
        self.assertIn("no XTEST extension", error)
        self.assertNotIn("still held", error)
        self.assertEqual(clipboard.read(), SLOT_TEXTS[1])


class NoWindowTest(unittest.TestCase):
    def test_without_a_window_the_command_says_so(self):
        home = Home(self)
        clipboard = Clipboard(self)
        clipboard.own("marker")
        status, error = finished(paste_command(home, "1"))
        self.assertEqual(status, NO_WINDOW)
        self.assertIn("No ぽむたろ window is running", error)
        self.assertEqual(clipboard.read(), "marker")


if __name__ == "__main__":
    unittest.main()
