"""Slot files as the user meets them: first start, Save, CP932 files from the original
program, unreadable files, and the question on closing with unsaved edits."""

import os
import subprocess
import unittest

from clipboard import Clipboard
from harness import SLOT_COUNT, poll, run
from home import Home
from program import Pomutaro
from xinput import key


def cp932_by_iconv(text):
    """The CP932 bytes of a text as iconv makes them (not Python's codec, so that the
    fixtures come from an independent converter)."""
    return subprocess.run(
        ["iconv", "-f", "UTF-8", "-t", "CP932"], input=text.encode("utf-8"), stdout=subprocess.PIPE, check=True
    ).stdout


def type_into(app, n, text):
    """Replaces slot n's text by typing (ASCII only: xdotool types Japanese slowly)."""
    app.click_slot(n)
    key("ctrl+a", "BackSpace")
    if text:
        run("xdotool", "type", "--delay", "20", text)


def paste_into(app, clipboard, n, text):
    """Replaces slot n's text by pasting text that another program put on the clipboard."""
    clipboard.own(text)
    app.click_slot(n)
    key("ctrl+a", "ctrl+v")


class SaveTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)
        self.clipboard = Clipboard(self)

    def saved_files(self, app, save):
        """Saves, then waits until Save has rewritten all six slot files; returns what
        identifies each on disk (content, inode, modification time)."""
        before = self.home.slot_snapshot()
        save()
        return poll(
            lambda: self.home.slot_snapshot(),
            lambda now: all(now[n] is not None and now[n] != before[n] for n in now),
            "Save to write all six slot files",
        )

    def test_first_start_shows_six_empty_slots_and_save_creates_six_files(self):
        app = Pomutaro(self, self.home).wait_ready()
        for n in range(1, SLOT_COUNT + 1):
            with self.subTest(slot=n):
                self.assertEqual(self.clipboard.after(lambda: key(f"ctrl+{n}")), "")
        self.assertFalse(self.home.slot_folder.exists() and any(self.home.slot_folder.iterdir()))
        type_into(app, 1, "abc")
        paste_into(app, self.clipboard, 2, "日本語")
        files = self.saved_files(app, app.save)
        self.assertEqual(files[1][0], b"abc")
        self.assertEqual(files[2][0], "日本語".encode("cp932"))
        for n in range(3, SLOT_COUNT + 1):
            self.assertEqual(files[n][0], b"", f"slot {n}")
        self.assertEqual(sorted(p.name for p in self.home.slot_folder.iterdir()), [f"data{n}.dat" for n in range(1, 7)])
        self.assertTrue(app.running())

    def test_save_replaces_longer_files_whole_and_keeps_cleared_slots_as_empty_files(self):
        self.home.put_slot(1, "a much longer text that was here before")
        self.home.put_slot(2, "this slot will be cleared")
        self.home.put_slot(3, "untouched")
        app = Pomutaro(self, self.home).wait_ready()
        type_into(app, 1, "new")
        type_into(app, 2, "")
        files = self.saved_files(app, lambda: key("ctrl+s"))
        self.assertEqual(files[1][0], b"new")
        self.assertEqual(files[2][0], b"")
        self.assertEqual(files[3][0], b"untouched")
        # The texts stay in the window after Save.
        self.assertEqual(self.clipboard.after(lambda: key("ctrl+1")), "new")

    def test_cp932_and_utf8_files_load_copy_and_save_back_byte_for_byte(self):
        fixtures = {
            1: (cp932_by_iconv("①㈱～髙\r\n2行目"), "①㈱～髙\r\n2行目"),
            2: (cp932_by_iconv("ﾊﾝｶｸｶﾅ と 全角\u3000空白"), "ﾊﾝｶｸｶﾅ と 全角\u3000空白"),
            3: (b"\xef\xbb\xbf" + "UTF-8 with a mark 😀".encode("utf-8"), "UTF-8 with a mark 😀"),
            4: ("UTF-8 without a mark 😀".encode("utf-8"), "UTF-8 without a mark 😀"),
        }
        self.assertEqual(fixtures[1][0][:8], bytes.fromhex("8740878a8160fbfc"))
        for n, (data, _) in fixtures.items():
            self.home.put_slot(n, data)
        app = Pomutaro(self, self.home).wait_ready()
        for n, (_, expected) in fixtures.items():
            with self.subTest(slot=n):
                self.assertEqual(self.clipboard.after(lambda: key(f"ctrl+{n}")), expected)
        # Edit another slot so that Save really writes, then compare every fixture.
        type_into(app, 5, "edited")
        files = self.saved_files(app, app.save)
        for n, (data, _) in fixtures.items():
            with self.subTest(slot=n):
                self.assertEqual(files[n][0], data)
        self.assertEqual(files[5][0], b"edited")


class UnreadableSlotTest(unittest.TestCase):
    def test_unreadable_slot_files_are_told_at_start_and_left_alone_by_save(self):
        # Runs as root in CI, where permissions do not stop reading: a folder and a
        # dangling link stand where slot files should be.
        home = Home(self)
        home.put_slot(1, "readable")
        home.slot_file(3).mkdir()
        os.symlink(home.root / "nowhere", home.slot_file(4))
        clipboard = Clipboard(self)
        app = Pomutaro(self, home).wait_shown()
        notice = app.wait_dialog()
        key("Return")
        app.wait_dialog_gone(notice)
        self.assertEqual(clipboard.after(lambda: key("ctrl+1")), "readable")
        self.assertEqual(clipboard.after(lambda: key("ctrl+3")), "")
        self.assertEqual(clipboard.after(lambda: key("ctrl+4")), "")
        type_into(app, 1, "changed")
        key("ctrl+s")
        poll(lambda: home.slot_bytes(1), lambda b: b == b"changed", "Save to write slot 1")
        self.assertTrue(home.slot_file(3).is_dir())
        self.assertTrue(home.slot_file(4).is_symlink())
        self.assertEqual(os.readlink(home.slot_file(4)), str(home.root / "nowhere"))
        self.assertTrue(app.running())


class UnsavedEditsTest(unittest.TestCase):
    """Closing with an edited slot asks: Save, Discard or Cancel."""

    def start_edited(self):
        self.home = Home(self)
        for n in range(1, SLOT_COUNT + 1):
            self.home.put_slot(n, f"slot {n}")
        app = Pomutaro(self, self.home).wait_ready()
        type_into(app, 2, "edited")
        self.before = self.home.slot_snapshot()
        return app

    def ask_on_close(self, app):
        run("wmctrl", "-i", "-c", hex(app.window))
        return app.wait_dialog()

    def test_save_writes_the_slots_and_closes(self):
        app = self.start_edited()
        self.ask_on_close(app)
        key("Return")  # 保存 is the default button
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(self.home.slot_bytes(2), b"edited")
        self.assertEqual(self.home.slot_bytes(1), b"slot 1")
        self.assertTrue(self.home.settings.exists())

    def test_discard_closes_without_writing(self):
        app = self.start_edited()
        self.ask_on_close(app)
        key("Tab", "space")  # from 保存, Tab reaches 破棄
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(self.home.slot_snapshot(), self.before)
        self.assertTrue(self.home.settings.exists())

    def test_cancel_keeps_the_window_and_the_edit(self):
        app = self.start_edited()
        dialog = self.ask_on_close(app)
        key("Escape")
        app.wait_dialog_gone(dialog)
        self.assertTrue(app.running())
        self.assertEqual(self.home.slot_snapshot(), self.before)
        self.assertFalse(self.home.settings.exists())
        clipboard = Clipboard(self)
        self.assertEqual(clipboard.after(lambda: key("ctrl+2")), "edited")
        # Once saved, the window closes at once.
        key("ctrl+s")
        poll(lambda: self.home.slot_bytes(2), lambda b: b == b"edited", "Save to write slot 2")
        run("wmctrl", "-i", "-c", hex(app.window))
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
