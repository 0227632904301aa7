"""Copying: each "←" button and each Ctrl+N puts exactly its slot's text on the clipboard,
as another process reads it; Tab walks the slots, then the buttons."""

import unittest

from desktop import Clipboard, Home, Pomutaro, SLOT_COUNT, key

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


if __name__ == "__main__":
    unittest.main()
