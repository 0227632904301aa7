"""What a screen reader gets from the slots over AT-SPI: each slot is an editable text
under its accessible name whose value, line breaks included, and caret it can read, for
a big slot too, and which follows typing. Runs on a private D-Bus session
(dbus-run-session) with its own accessibility bus."""

import unittest

import pyatspi

from atspi_tree import find_text, start_accessibility_bus
from harness import poll, run
from home import Home
from program import Pomutaro
from xinput import key

SHORT = "あいう\nline two"
BIG = ("snippet 0123456789 " * 60000)[:1048576]


class AccessibleHome(Home):
    def environment(self):
        env = super().environment()
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        return env


class AccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.addClassCleanup(start_accessibility_bus())

    def setUp(self):
        self.home = AccessibleHome(self)
        self.home.put_slot(1, SHORT.encode("cp932"))
        self.home.put_slot(2, BIG.encode("cp932"))

    def slot(self, n):
        return poll(lambda: find_text(pyatspi.Registry.getDesktop(0), f"スロット{n}"),
                    lambda found: found is not None, f"slot {n} on the accessibility bus")

    def test_slots_read_as_editable_texts(self):
        Pomutaro(self, self.home).wait_ready()
        for n, expected in ((1, SHORT), (2, BIG)):
            with self.subTest(slot=n):
                text = self.slot(n).queryText()
                self.assertEqual(text.characterCount, len(expected))
                self.assertEqual(text.getText(0, -1), expected)
                self.assertEqual(text.caretOffset, 0)
                self.assertTrue(self.slot(n).getState().contains(pyatspi.STATE_EDITABLE))

    def test_typing_reaches_the_screen_reader(self):
        app = Pomutaro(self, self.home).wait_ready()
        app.click_slot(1)
        key("End")
        run("xdotool", "type", "--delay", "20", "xy")
        text = self.slot(1).queryText()
        poll(lambda: (text.getText(0, -1), text.caretOffset),
             lambda seen: seen == (SHORT + "xy", len(SHORT) + 2), "the typed text over AT-SPI")


if __name__ == "__main__":
    unittest.main()
