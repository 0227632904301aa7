"""Nothing typed is lost: end signals and a kill keep unsaved texts as drafts that the next
start brings back; changes other programs make to the slot files are taken or asked about,
never written over unseen."""

import os
import re
import signal
import subprocess
import unittest

from clipboard import Clipboard
from harness import APP_NAME, poll, run
from home import Home
from program import Pomutaro
from xinput import click, key
from xquery import active_window
from test_slots import type_into


def drafts_folder(home):
    return home.root / ".local" / "state" / APP_NAME


def draft_text(home, n):
    """The text of slot n's draft, after its header line; None when there is no draft."""
    path = drafts_folder(home) / f"draft{n}.txt"
    if not path.exists():
        return None
    data = path.read_bytes()
    if data.startswith(b"#pomutaro-draft "):
        data = data.split(b"\n", 1)[1]
    return data.decode("utf-8")


def replace_by_rename(home, n, data):
    """Replaces slot n's file as an editor or a sync tool does: a new file renamed over it.
    Returns the new file's inode."""
    fresh = home.slot_folder / f".outside-{n}"
    fresh.write_bytes(data)
    os.rename(fresh, home.slot_file(n))
    return home.slot_file(n).stat().st_ino


class EndingTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)
        for n in (1, 2, 3):
            self.home.put_slot(n, f"saved {n}")
        self.clipboard = Clipboard(self)

    def copied(self, n):
        return self.clipboard.after(lambda: key(f"ctrl+{n}"))

    def start_and_type(self):
        app = Pomutaro(self, self.home).wait_ready()
        type_into(app, 1, "typed one")
        type_into(app, 3, "")
        return app

    def test_every_end_keeps_the_edits_until_they_are_discarded(self):
        # SIGKILL cannot be answered: the drafts written a moment after typing stopped are
        # what comes back.
        def kill(app):
            poll(lambda: (draft_text(self.home, 1), draft_text(self.home, 3)), lambda d: d == ("typed one", ""),
                 "the drafts to be written after typing stopped")
            app.process.send_signal(signal.SIGKILL)
            self.assertEqual(app.wait_exit(), -signal.SIGKILL)

        def end_signal(number):
            def send(app):
                app.process.send_signal(number)
                self.assertEqual(app.wait_exit(), 0, app.log())
                self.assertTrue(self.home.settings.exists(), "the placement is stored")
            return send

        routes = {
            "SIGTERM": end_signal(signal.SIGTERM),
            "SIGINT": end_signal(signal.SIGINT),
            "SIGHUP": end_signal(signal.SIGHUP),
            "SIGKILL": kill,
        }
        for name, end in routes.items():
            with self.subTest(route=name):
                if self.home.settings.exists():
                    self.home.settings.unlink()
                before = self.home.slot_snapshot()
                end(self.start_and_type())
                self.assertEqual(self.home.slot_snapshot(), before, "only Save writes the slot files")

                # The next start shows the edits as unsaved (and says so once), so closing asks.
                app = Pomutaro(self, self.home).wait_shown()
                notice = app.wait_dialog()
                key("Return")
                app.wait_dialog_gone(notice)
                self.assertEqual(self.copied(1), "typed one")
                self.assertEqual(self.copied(2), "saved 2")
                self.assertEqual(self.copied(3), "")
                run("wmctrl", "-i", "-c", hex(app.window))
                app.wait_dialog()
                key("Tab", "space")  # from 保存, Tab reaches 破棄
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(self.home.slot_snapshot(), before)

                # Discarded: nothing comes back, and closing asks nothing.
                app = Pomutaro(self, self.home).wait_ready()
                self.assertEqual(self.copied(1), "saved 1")
                self.assertEqual(self.copied(3), "saved 3")
                run("wmctrl", "-i", "-c", hex(app.window))
                self.assertEqual(app.wait_exit(), 0)
                self.assertFalse(any(drafts_folder(self.home).glob("draft*.txt")))

    def test_drafts_are_private_to_the_user(self):
        app = self.start_and_type()
        poll(lambda: draft_text(self.home, 1), lambda d: d == "typed one", "the draft to be written")
        self.assertEqual(drafts_folder(self.home).stat().st_mode & 0o777, 0o700)
        for path in drafts_folder(self.home).iterdir():
            self.assertEqual(path.stat().st_mode & 0o777, 0o600, path.name)
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)


class DraftFailureTest(unittest.TestCase):
    def test_a_draft_that_cannot_be_written_is_told_and_the_end_says_so(self):
        home = Home(self)
        home.put_slot(1, "saved 1")
        # Something that is no file where slot 1's draft goes: no draft can be written
        # there, whoever runs the program.
        (drafts_folder(home) / "draft1.txt").mkdir(parents=True)
        app = Pomutaro(self, home).wait_ready()
        type_into(app, 1, "typed one")
        notice = app.wait_dialog()  # a second after typing stops, once
        key("Return")
        app.wait_dialog_gone(notice)
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 1, app.log())
        said = [line for line in app.log().splitlines() if str(drafts_folder(home)) in line]
        self.assertEqual(len(said), 1, app.log())


class BigFileTest(unittest.TestCase):
    """A slot file far beyond any text neither stops the start nor costs an edit, with the
    program's address space limited to less than the file (ulimit -v)."""

    HUGE = 3 << 30
    LIMIT = 2 << 30

    def make_huge(self, path):
        with open(path, "wb") as file:
            file.truncate(self.HUGE)  # sparse: costs no disk

    def test_a_huge_slot_file_is_shown_empty_and_never_written_over(self):
        home = Home(self)
        home.put_slot(2, "saved 2")
        self.make_huge(home.slot_file(1))
        app = Pomutaro(self, home, memory_limit=self.LIMIT).wait_shown()
        notice = app.wait_dialog()
        key("Return")
        app.wait_dialog_gone(notice)
        type_into(app, 2, "typed 2")
        # The typed keys must reach the slot before the next notice blocks the window,
        # which drops the key events still queued for it: the draft shows they have.
        poll(lambda: draft_text(home, 2), lambda text: text == "typed 2", "the draft of the typed text")
        # Another program puts a huge file in place of slot 3's while the window runs.
        fresh = home.slot_folder / ".outside-3"
        self.make_huge(fresh)
        os.rename(fresh, home.slot_file(3))
        notice = app.wait_dialog()
        key("Return")
        app.wait_dialog_gone(notice)
        key("ctrl+s")
        poll(lambda: home.slot_bytes(2), lambda b: b == b"typed 2", "slot 2 to be saved")
        self.assertTrue(app.running(), app.log())
        for n in (1, 3):
            self.assertEqual(home.slot_file(n).stat().st_size, self.HUGE, f"slot {n}'s file")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0, app.log())


class OutsideChangeTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)
        for n in range(1, 4):
            self.home.put_slot(n, f"loaded {n}")
        self.clipboard = Clipboard(self)
        self.app = Pomutaro(self, self.home).wait_ready()

    def copied(self, n):
        return self.clipboard.after(lambda: key(f"ctrl+{n}"))

    def test_an_unedited_slot_shows_the_new_file_and_save_leaves_it_as_written(self):
        outside = "外から".encode("cp932") + b" by another program"
        inode = replace_by_rename(self.home, 3, outside)
        poll(lambda: self.copied(3), lambda seen: seen == "外から by another program", "slot 3 to show the new file")
        type_into(self.app, 1, "edited one")
        key("ctrl+s")
        poll(lambda: self.home.slot_bytes(1), lambda b: b == b"edited one", "Save to write slot 1")
        self.assertEqual(self.home.slot_bytes(3), outside)
        self.assertEqual(self.home.slot_file(3).stat().st_ino, inode, "Save did not write slot 3's file")
        self.assertEqual(self.copied(3), "外から by another program")

    def test_an_edited_slot_whose_file_changed_asks_at_save(self):
        answers = {
            # the keys that answer, the file's bytes and the slot's text afterwards
            "window's text": ("alt+w", b"typed two", "typed two"),
            "file's text": ("alt+f", b"from outside", "from outside"),
            "cancel": ("Escape", b"from outside", "typed two"),
        }
        for name, (keys, on_disk, shown) in answers.items():
            with self.subTest(answer=name):
                self.home.put_slot(2, "loaded 2")  # the unedited slot takes it
                poll(lambda: self.copied(2), lambda seen: seen == "loaded 2", "slot 2 to show its file")
                type_into(self.app, 2, "typed two")
                replace_by_rename(self.home, 2, b"from outside")
                key("ctrl+s")
                dialog = self.app.wait_dialog()
                self.assertEqual(self.home.slot_bytes(2), b"from outside", "nothing written before the answer")
                key(keys)
                self.app.wait_dialog_gone(dialog)
                poll(lambda: self.home.slot_bytes(2), lambda b: b == on_disk, f"slot 2's file to hold {on_disk!r}")
                self.assertEqual(self.copied(2), shown)
                self.assertEqual(self.home.slot_bytes(1), b"loaded 1", "the other slots are left as they were")
                if name == "cancel":
                    # Keeping both leaves an unsaved edit, so the window asks before closing.
                    run("wmctrl", "-i", "-c", hex(self.app.window))
                    question = self.app.wait_dialog()
                    key("Escape")
                    self.app.wait_dialog_gone(question)


def windows_below(window, root_children=False):
    """The windows below `window` (or on the root window) as (id, width, height, x, y)."""
    command = ["xwininfo", "-root", "-children"] if root_children else ["xwininfo", "-id", str(window), "-tree"]
    found = []
    for line in run(*command).decode().splitlines():
        match = re.match(r"\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
        if match:
            found.append((int(match.group(1), 16), *map(int, match.groups()[1:])))
    return found


def centre(widget):
    _, width, height, x, y = widget
    return (x + width // 2, y + height // 2)


def shown_window(name):
    found = poll(lambda: run("xdotool", "search", "--onlyvisible", "--name", name, check=False).split(), bool,
                 f"a window named {name}")
    return int(found[0])


class SessionManager:
    """xsm, a real X session manager, for a Home: the program joins its session through
    SESSION_MANAGER, and the test logs out with xsm's own Shutdown menu."""

    def __init__(self, test, home):
        address_file = home.root / "session-manager"
        note = home.root / "note-session-manager"
        note.write_text(f'#!/bin/sh\necho "$SESSION_MANAGER" > "{address_file}"\n')
        note.chmod(0o755)
        (home.root / ".xsmstartup").write_text(f"{note}\n")  # xsm's only client at start
        self.process = subprocess.Popen(
            ["xsm"], env=home.environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=home.root)
        test.addCleanup(self.stop)
        self.address = poll(lambda: address_file.read_text().strip() if address_file.exists() else "", bool,
                            "xsm to start its session")
        self.window = shown_window("^xsm: ")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def shut_down(self, interact):
        """Shutdown → With Checkpoint; a session name, Interact Style `interact` ("None" or
        "Any"), then the dialog's Shutdown button."""
        buttons = sorted((w for w in windows_below(self.window) if w[1] < 150), key=lambda w: (w[4], w[3]))
        x, y = centre(buttons[-1])  # bottom right: the Shutdown menu
        before = {w[0] for w in windows_below(None, root_children=True)}
        run("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
        try:
            menu = poll(lambda: [w for w in windows_below(None, root_children=True) if w[0] not in before and w[1] > 1],
                        bool, "xsm's Shutdown menu")[0]
            first = (menu[3] + menu[1] // 2, menu[4] + 8)  # With Checkpoint
            run("xdotool", "mousemove", str(first[0]), str(first[1] + 1), "mousemove", *map(str, first))
        finally:
            run("xdotool", "mouseup", "1")
        popup = shown_window("^Shutdown$")
        poll(active_window, lambda w: w == popup, "xsm's Shutdown dialog to have the focus")
        run("xdotool", "type", "e2e")  # xsm saves a checkpoint only under a session name
        widgets = [w for w in windows_below(popup) if w[1] < 150]
        rows = sorted({w[4] for w in widgets})
        if interact == "None":  # the row: its label, None, Errors, Any (chosen at first)
            click(*centre(sorted((w for w in widgets if w[4] == rows[-2]), key=lambda w: w[3])[1]))
        click(*centre(min((w for w in widgets if w[4] == rows[-1]), key=lambda w: w[3])))


class SessionHome(Home):
    session_manager = None

    def environment(self):
        env = super().environment()
        if self.session_manager:
            env["SESSION_MANAGER"] = self.session_manager
        return env


class LogoutTest(unittest.TestCase):
    """A real XSMP session manager (xsm) ends the session while a slot is edited."""

    def test_logout_keeps_drafts_asks_when_it_may_and_stores_the_placement_as_it_ends(self):
        cases = {
            # interact style, the keys that answer the question (None: nothing is asked),
            # whether the logout goes on, slot 1's file and draft afterwards
            "no interaction": ("None", None, True, b"saved 1", "typed one"),
            "保存": ("Any", ["Return"], True, b"typed one", None),
            "破棄": ("Any", ["Tab", "space"], True, b"saved 1", None),
            "キャンセル": ("Any", ["Escape"], False, b"saved 1", "typed one"),
        }
        for name, (interact, answer, ends, on_disk, draft) in cases.items():
            with self.subTest(name):
                home = SessionHome(self)
                home.put_slot(1, "saved 1")
                xsm = SessionManager(self, home)
                try:
                    home.session_manager = xsm.address
                    app = Pomutaro(self, home).wait_ready()
                    type_into(app, 1, "typed one")
                    xsm.shut_down(interact)
                    if answer:
                        dialog = app.wait_dialog()
                        key(*answer)
                        if not ends:  # the focus may go to xsm: wait only for the dialog to go
                            poll(lambda: dialog in app.other_windows(), lambda shown: not shown,
                                 "the question to go away")
                    if ends:
                        self.assertEqual(app.wait_exit(timeout=60), 0, app.log())
                        self.assertTrue(home.settings.exists(), "the placement is stored")
                    else:
                        self.assertTrue(app.running(), "キャンセル keeps the session and the window")
                        self.assertFalse(home.settings.exists(),
                                         "no placement is stored while the window stays")
                    self.assertEqual(home.slot_bytes(1), on_disk)
                    self.assertEqual(draft_text(home, 1), draft)
                finally:
                    xsm.stop()  # the next case looks for its own xsm's window


if __name__ == "__main__":
    unittest.main()
