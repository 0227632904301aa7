"""The window as the window manager and the screen see it: keep-above, fixed size with
only a close button, and slot boxes drawn white on black in a Japanese monospaced font."""

import re
import subprocess
import unittest

from harness import SLOT_COUNT, artifacts_folder, poll, run
from home import Home
from pictures import Picture, save_screenshot
from program import CLIENT_WIDTH_TWIPS, TWIPS_PER_PIXEL, Pomutaro
from xinput import drag
from xquery import Rect, atoms, frame_rect, normal_hints, stacking_order, visible_windows


class TopmostTest(unittest.TestCase):
    def setUp(self):
        self.app = Pomutaro(self, Home(self)).wait_ready()

    def start_cover(self):
        """An xclock placed right over the window and raised above it, as another
        program's window would be."""
        frame = self.app.frame()
        clock = subprocess.Popen(
            ["xclock", "-geometry", f"{frame.width}x{frame.height}+{frame.x}+{frame.y}"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(lambda: (clock.kill(), clock.wait()))
        window = poll(
            lambda: run("xdotool", "search", "--onlyvisible", "--class", "XClock", check=False).split(),
            bool,
            "xclock to be shown",
        )
        return int(window[0])

    def raise_over(self, cover):
        """Asks the window manager to activate and raise the cover, as a taskbar or a click
        would; then moves the cover by a pixel and waits for that move, which the window
        manager handles only after the raise."""
        frame = frame_rect(cover)
        run("xdotool", "windowactivate", str(cover))
        run("xdotool", "windowraise", str(cover))
        run("xdotool", "windowmove", str(cover), str(frame.x + 1), str(frame.y))
        poll(lambda: frame_rect(cover).x, lambda x: x == frame.x + 1, "the window manager to move xclock")

    def above(self, upper, lower):
        order = stacking_order()
        return order.index(upper) > order.index(lower)

    def test_keep_above_applies_to_the_same_window_and_outlasts_other_windows(self):
        window = self.app.window
        cover = self.start_cover()
        poll(lambda: self.above(cover, window), bool, "xclock to stack above the window before いちばん上")

        # Back to the window, as through a taskbar.
        run("xdotool", "windowactivate", str(window))
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                self.app.wait_focused()
                self.app.topmost()
                poll(
                    lambda: atoms(window, "_NET_WM_STATE"),
                    lambda state: "_NET_WM_STATE_ABOVE" in state,
                    "_NET_WM_STATE_ABOVE on the window",
                )
                self.assertEqual(visible_windows(self.app.process.pid), [window], "the window was re-created")
                poll(lambda: self.above(window, cover), bool, "the window to stack above xclock")

        frame = self.app.frame()
        self.raise_over(cover)
        self.assertTrue(self.above(window, cover), "xclock covers the window after いちばん上")
        # And on the screen: the slot boxes show, not the clock.
        picture = Picture.of_screen()
        box = self.app.slot_box(1)
        inner = Rect(box.x + 4, box.y + 4, 8, 8)
        self.assertEqual(set(picture.pixels(inner)), {(0, 0, 0)})
        self.assertEqual(self.app.frame(), frame, "いちばん上 moved or resized the window")
        self.assertTrue(self.app.running())


MWM_FUNC_ALL, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 0x1, 0x8, 0x10, 0x20
MWM_DECOR_ALL, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x1, 0x20, 0x40


def motif_hints(window):
    out = run("xprop", "-id", str(window), "_MOTIF_WM_HINTS").decode()
    return [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", out)]


class FixedSizeTest(unittest.TestCase):
    def test_the_window_cannot_be_resized_and_has_no_minimize_or_maximize(self):
        app = Pomutaro(self, Home(self)).wait_ready()
        client = app.client()
        with self.subTest("size hints: the minimum and maximum are the design size"):
            self.assertEqual(client.width, CLIENT_WIDTH_TWIPS // TWIPS_PER_PIXEL)
            hints = normal_hints(app.window)
            size = f"{client.width} by {client.height}"
            self.assertIn(f"program specified minimum size: {size}", hints)
            self.assertIn(f"program specified maximum size: {size}", hints)
        with self.subTest("the window asks for a close button and no minimize or maximize"):
            # _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
            flags, functions, decorations = motif_hints(app.window)[:3]
            self.assertEqual(flags & 3, 3, "functions and decorations are both given")
            self.assertEqual(functions & (MWM_FUNC_ALL | MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE), 0)
            self.assertTrue(functions & MWM_FUNC_CLOSE)
            self.assertEqual(decorations & (MWM_DECOR_ALL | MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE), 0)
        with self.subTest("the window manager offers no resize and no maximize"):
            # openbox keeps iconify on every normal window whatever the Motif hints say,
            # so minimize is checked above, in what the window asks for.
            actions = atoms(app.window, "_NET_WM_ALLOWED_ACTIONS")
            self.assertIn("_NET_WM_ACTION_CLOSE", actions)
            self.assertIn("_NET_WM_ACTION_MOVE", actions)
            for action in ("RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"):
                self.assertNotIn(f"_NET_WM_ACTION_{action}", actions)

        frame = app.frame()
        with self.subTest("a resize that another program asks of the window manager"):
            # The move asked after the resize shows that the window manager handled both.
            run("xdotool", "windowsize", str(app.window), "400", "500")
            run("xdotool", "windowmove", str(app.window), str(frame.x + 23), str(frame.y + 19))
            moved = poll(app.frame, lambda now: now.x == frame.x + 23, "the window to move")
            self.assertEqual((moved.width, moved.height), (frame.width, frame.height))
        with self.subTest("dragging the frame's bottom-right corner"):
            frame = app.frame()
            corner = (frame.x + frame.width - 2, frame.y + frame.height - 2)
            drag(corner, (corner[0] + 60, corner[1] + 50))
            app.move_by(-20, -10)
            self.assertEqual((app.frame().width, app.frame().height), (frame.width, frame.height))


# Japanese texts for the slots: distinct kanji and kana, and a row of full-width letters
# against a row of half-width ones, each row ending in the same bar.
SHOWN_TEXTS = {
    1: "漢漢漢|",
    2: "字字字|",
    3: "iiiiii|",
    4: "あいうえお",
    5: "①㈱～髙",
    6: "ＡＢＣabc",
}


def is_ink(pixel):
    return sum(pixel) > 3 * 128


class LooksTest(unittest.TestCase):
    def test_slot_boxes_are_white_on_black_in_a_japanese_monospaced_font(self):
        home = Home(self)
        for n, content in SHOWN_TEXTS.items():
            home.put_slot(n, content)
        app = Pomutaro(self, home).wait_ready()
        # Focus on a button, so that no slot shows a caret; the pointer out of the way.
        app.press_copy(6)
        run("xdotool", "mousemove", "0", "0")
        shot = artifacts_folder() / "pomutaro-japanese-slots.png"
        picture = poll(
            lambda: Picture.of_screen(),
            lambda p: all(any(is_ink(px) for px in p.pixels(self.text_area(app, n))) for n in SHOWN_TEXTS),
            "the six slot texts to be drawn",
        )
        save_screenshot(shot, app.frame())

        for n in range(1, SLOT_COUNT + 1):
            with self.subTest(slot=n):
                area = picture.pixels(self.text_area(app, n))
                background = max(set(area), key=area.count)
                self.assertEqual(background, (0, 0, 0), "background")
                brightest = max(area, key=sum)
                self.assertGreaterEqual(min(brightest), 0xF0, "text colour")
                # Grey-scale antialiasing only: white text, no coloured pixels.
                self.assertTrue(all(max(p) - min(p) <= 8 for p in area), "text is not white")

        # Japanese glyphs are drawn, not boxes for missing characters: two different kanji
        # give different pictures (every missing glyph is the same box).
        kanji, other = (self.ink(picture, app, n) for n in (1, 2))
        self.assertNotEqual(kanji, other, "漢 and 字 draw the same: no Japanese glyphs")
        # Monospaced Japanese: three full-width kanji are as wide as six half-width
        # letters, so the bars that end the two rows stand in the same column. In a
        # proportional font with a fallback for Japanese they are far apart.
        bars = [self.last_ink_column(picture, app, n) for n in (1, 2, 3)]
        self.assertLessEqual(max(bars) - min(bars), 1, f"bars end at columns {bars}")
        print(f"screenshot: {shot}")

    def text_area(self, app, n):
        box = app.slot_box(n)
        return Rect(box.x + 3, box.y + 3, box.width - 6, box.height - 6)

    def last_ink_column(self, picture, app, n):
        columns = picture.ink_columns(self.text_area(app, n), is_ink)
        return columns[-1] if columns else None

    def ink(self, picture, app, n):
        area = self.text_area(app, n)
        return tuple(is_ink(p) for p in picture.pixels(area))


if __name__ == "__main__":
    unittest.main()
