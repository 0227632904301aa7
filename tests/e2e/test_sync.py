"""Two computers sharing the slot folder through Syncthing: two windows, each with a home
of its own, and two real Syncthing instances that share the two slot folders with each
other on loopback. The windows are read over AT-SPI (a private D-Bus session with its own
accessibility bus) and typed into through the X server."""

import re
import unittest
from pathlib import Path

import pyatspi

import syncpeers
from atspi_tree import find_text, start_accessibility_bus
from harness import poll, run
from home import Home
from program import Pomutaro
from xinput import key
from xquery import active_window, frame_extents

# The .stignore lines of the README's set-up: the temporary files of a save cut short
# never travel.
STIGNORE = ["// ぽむたろ: the temporary file of a save cut short", "data[1-6].dat.??????"]
README = Path(__file__).resolve().parents[2] / "README.md"
CONFLICT = re.compile(r"^data(\d)\.sync-conflict-\d{8}-\d{6}-[A-Z2-7]{7}\.dat$")


class SharingHome(Home):
    """A home whose window is readable over AT-SPI and stands at `left` (twips)."""

    def __init__(self, test, left):
        super().__init__(test)
        self.slot_folder.mkdir(parents=True)
        self.write_settings({"Left": str(left), "Top": "600"})

    def environment(self):
        env = super().environment()
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        return env

    def conflict_copies(self):
        return sorted(p.name for p in self.slot_folder.iterdir() if CONFLICT.match(p.name))

    def trashed(self, name):
        return (self.data / "Trash" / "files" / name).exists()


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def read_text(element):
    return element.queryText().getText(0, -1)


class Window:
    """One window of the program, as its user sees it."""

    def __init__(self, test, home):
        self.home = home
        self.app = Pomutaro(test, home).wait_shown()
        self.accessible = poll(lambda: application(self.app.process.pid), bool, "the window on the AT-SPI bus")
        self._slots = {}

    def slot(self, n):
        if n not in self._slots:
            self._slots[n] = poll(lambda: find_text(self.accessible, f"スロット{n}"), bool, f"スロット{n} over AT-SPI")
        return read_text(self._slots[n])

    def focus(self):
        run("xdotool", "windowactivate", "--sync", str(self.app.window), check=False)
        poll(active_window, lambda w: w == self.app.window, "the window to have the focus")

    def type_into(self, n, text):
        self.focus()
        self.app.click_slot(n)
        key("ctrl+a", "BackSpace")
        run("xdotool", "type", "--delay", "20", text)
        poll(lambda: self.slot(n), lambda seen: seen == text, f"the typed text in slot {n}")

    def save(self):
        self.focus()
        key("ctrl+s")

    def dialog(self):
        """The program's dialog once it is shown and framed."""

        def shown():
            for window in self.app.other_windows():
                if frame_extents(window):
                    return window
            return None

        return poll(shown, bool, "a dialog of the window")

    def answer(self, dialog, keys):
        run("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        poll(active_window, lambda w: w == dialog, "the dialog to have the focus")
        key(keys)
        poll(lambda: dialog in self.app.other_windows(), lambda shown: not shown, "the dialog to close")

    def conflict_texts(self, accept):
        """What the conflict question shows once `accept` takes it: the slot's text and the
        other one."""

        def shown():
            slot = find_text(self.accessible, "いまのテキスト")
            other = find_text(self.accessible, "もうひとつのテキスト")
            try:
                return (read_text(slot), read_text(other)) if slot and other else None
            except Exception:  # a question that closed while it was read
                return None

        return poll(shown, lambda seen: seen is not None and accept(seen), "the texts of the conflict question")


class SyncTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.addClassCleanup(start_accessibility_bus())

    def setUp(self):
        self.assertIn("\n".join(f"    {line}" for line in STIGNORE), README.read_text(encoding="utf-8"),
                      "the README's .stignore lines")
        self.home_a = SharingHome(self, 300)
        self.home_b = SharingHome(self, 9000)
        self.sync_a, self.sync_b = syncpeers.start_pair(self, self.home_a.slot_folder, self.home_b.slot_folder,
                                                        STIGNORE)
        self.a = Window(self, self.home_a)
        self.b = Window(self, self.home_b)

    def wait_file(self, home, n, content):
        return poll(lambda: home.slot_bytes(n), lambda seen: seen == content, f"slot {n}'s file to hold {content!r}",
                    timeout=120)

    def test_a_save_reaches_the_other_window_and_an_edit_there_survives(self):
        self.a.type_into(1, "from a")
        self.a.save()
        self.wait_file(self.home_b, 1, b"from a")
        poll(lambda: self.b.slot(1), lambda seen: seen == "from a", "B's slot 1 to show A's save")

        # B edits slot 3 without saving; A saves slot 3.
        self.b.type_into(3, "edited on b")
        self.a.type_into(3, "saved on a")
        self.a.save()
        self.wait_file(self.home_b, 3, b"saved on a")
        # B's window has seen the file (its unedited slot 1 follows each save) and keeps the edit.
        self.a.type_into(1, "again from a")
        self.a.save()
        poll(lambda: self.b.slot(1), lambda seen: seen == "again from a", "B's slot 1 to follow")
        self.assertEqual(self.b.slot(3), "edited on b")
        # B's Save asks which to keep; キャンセル (Escape) leaves A's text in the file.
        self.b.save()
        self.b.answer(self.b.dialog(), "Escape")
        self.assertEqual(self.home_b.slot_bytes(3), b"saved on a")
        self.assertEqual(self.b.slot(3), "edited on b")

    def test_a_conflict_is_shown_on_both_sides_and_each_answer_does_what_it_says(self):
        # The six files exist on both sides first: only slots 2 and 3 are saved on both.
        self.a.save()
        for n in range(1, 7):
            self.wait_file(self.home_b, n, b"")
        for side, peer in ((self.sync_a, self.sync_b), (self.sync_b, self.sync_a)):
            side.set_paused(peer, True)
        poll(lambda: self.sync_a.connected_to(self.sync_b), lambda up: not up, "the peers to pause")
        for n in (2, 3):
            self.a.type_into(n, f"slot {n} saved on a")
            self.b.type_into(n, f"slot {n} saved on b")
        self.a.save()
        self.wait_file(self.home_a, 3, b"slot 3 saved on a")
        self.b.save()
        self.wait_file(self.home_b, 3, b"slot 3 saved on b")
        self.sync_a.scan()
        self.sync_b.scan()
        for side, peer in ((self.sync_a, self.sync_b), (self.sync_b, self.sync_a)):
            side.set_paused(peer, False)
        syncpeers.wait_connected(self.sync_a, self.sync_b)

        def sides():
            return [(home.conflict_copies(), home.slot_bytes(2), home.slot_bytes(3))
                    for home in (self.home_a, self.home_b)]

        def settled(seen):
            return seen[0] == seen[1] and [CONFLICT.match(name)[1] for name in seen[0][0]] == ["2", "3"]

        copy2, copy3 = poll(sides, settled, "a conflict copy of slots 2 and 3 on both sides", timeout=120)[0][0]
        texts = {}
        for name, n in ((copy2, 2), (copy3, 3)):
            texts[n] = (self.home_a.slot_bytes(n).decode(), (self.home_a.slot_folder / name).read_bytes().decode())
            self.assertEqual(set(texts[n]), {f"slot {n} saved on a", f"slot {n} saved on b"})

        # Each window asks about each copy as it arrives, showing both texts; あとできめる
        # keeps both files.
        for window, home in ((self.a, self.home_a), (self.b, self.home_b)):
            asked = []
            for _ in range(2):
                dialog = window.dialog()
                shown = window.conflict_texts(lambda seen: seen in (texts[2], texts[3]) and seen not in asked)
                asked.append(shown)
                window.answer(dialog, "alt+l")
            self.assertCountEqual(asked, [texts[2], texts[3]])
        for home in (self.home_a, self.home_b):
            self.assertEqual(home.conflict_copies(), [copy2, copy3])
            self.assertEqual(home.slot_bytes(2).decode(), texts[2][0])

        # At the next start A asks again, slot by slot: もうひとつのテキストにする puts the
        # other text into slot 2 unsaved, いまのテキストをのこす keeps slot 3's; each copy
        # goes to A's trash.
        self.a.focus()
        self.a.app.close_by_menu()
        self.assertEqual(self.a.app.wait_exit(), 0)
        self.a = Window(self, self.home_a)
        dialog = self.a.dialog()
        self.assertEqual(self.a.conflict_texts(lambda seen: seen == texts[2]), texts[2])
        self.a.answer(dialog, "alt+t")
        self.assertEqual(self.a.slot(2), texts[2][1])
        self.assertTrue(self.home_a.trashed(copy2))
        dialog = self.a.dialog()
        self.assertEqual(self.a.conflict_texts(lambda seen: seen == texts[3]), texts[3])
        self.a.answer(dialog, "alt+k")
        self.assertEqual(self.a.slot(3), texts[3][0])
        self.assertTrue(self.home_a.trashed(copy3))
        self.assertEqual(self.home_a.conflict_copies(), [])
        self.assertEqual(self.home_a.slot_bytes(2).decode(), texts[2][0], "the taken text is not saved yet")

        # A's Save writes the text it took; it reaches B's unedited slot 2, and the copies'
        # removal reaches B's folder.
        self.a.save()
        self.wait_file(self.home_a, 2, texts[2][1].encode())
        self.wait_file(self.home_b, 2, texts[2][1].encode())
        poll(lambda: self.b.slot(2), lambda seen: seen == texts[2][1], "B's slot 2 to show A's choice")
        poll(self.home_b.conflict_copies, lambda seen: seen == [], "the copies to go from B's folder too")
        self.assertEqual(self.home_b.slot_bytes(3).decode(), texts[3][0])

    def test_pulls_never_show_the_slot_empty_nor_a_notice(self):
        self.a.type_into(5, "first")
        self.a.save()
        poll(lambda: self.b.slot(5), lambda seen: seen == "first", "the first text on B")
        seen = []
        for round in range(10):
            text = f"pull {round}"
            self.a.type_into(5, text)
            self.a.save()

            def arrived():
                now = self.b.slot(5)
                seen.append(now)
                self.assertEqual(self.b.app.other_windows(), [], "a window of B appeared")
                return now

            poll(arrived, lambda now: now == text, f"B's slot 5 to show {text!r}", timeout=120, interval=0.002)
        self.assertNotIn("", seen)
        self.assertEqual(self.b.app.other_windows(), [])

    def test_a_leftover_temporary_file_never_travels(self):
        leftover = self.home_a.slot_folder / "data1.dat.Ab12Cd"
        leftover.write_bytes(b"half a save")
        self.sync_a.scan()
        self.home_a.slot_file(6).write_bytes(b"marker")
        self.sync_a.scan()
        self.wait_file(self.home_b, 6, b"marker")
        self.assertIsNone(self.sync_a.file_info(leftover.name), "A offers the leftover")
        self.assertIsNone(self.sync_b.file_info(leftover.name), "B knows of the leftover")
        self.assertFalse((self.home_b.slot_folder / leftover.name).exists())


if __name__ == "__main__":
    unittest.main()
