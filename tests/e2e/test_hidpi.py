"""A HiDPI screen: the window at twice the scale, asked for in the two ways desktops ask,
QT_SCALE_FACTOR=2 and Xft.dpi 192 on the X display. Against the same window at the
normal scale, everything on the screen is twice as large: the controls, the texts in the
slots, on the buttons and in the menu bar, none of them cut off; the slots still draw
Japanese in a monospaced face; a stored placement brings the window back to the same
place and size; and the window icon handed to the window manager is drawn for the
scale, not a 32 x 32 picture blown up."""

import re
import unittest

from harness import artifacts_folder, poll, run
from home import Home
from pictures import Picture, black_boxes, save_screenshot
from program import Pomutaro
from xquery import Rect

SCALES = {
    "QT_SCALE_FACTOR=2": ({"QT_SCALE_FACTOR": "2"}, None),
    "Xft.dpi 192": ({}, 192),
}

# Full-width kanji against half-width letters, each row ending in the same bar: in a
# monospaced Japanese face the bars stand in one column.
SLOT_TEXTS = {1: "漢字|", 2: "abcd|", 3: "日本語", 4: "", 5: "", 6: ""}

# Differences of a pixel or two in a doubled length come from rounding and hinting.
SLACK = 3


def set_xft_dpi(dpi):
    """Sets Xft.dpi in the display's resources, as xrdb does, or removes them."""
    if dpi is None:
        run("xprop", "-root", "-remove", "RESOURCE_MANAGER")
    else:
        run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", f"Xft.dpi:\t{dpi}\n")


def ink_box(picture, area, is_ink):
    """The bounding box (relative to area) of the ink pixels inside area, or None."""
    xs, ys = [], []
    for dy in range(area.height):
        for dx in range(area.width):
            if is_ink(picture.pixel(area.x + dx, area.y + dy)):
                xs.append(dx)
                ys.append(dy)
    return Rect(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if xs else None


def bright(pixel):
    return sum(pixel) > 3 * 128


def dark(pixel):
    return sum(pixel) < 3 * 100


def window_icons(window):
    """The pictures of _NET_WM_ICON: a list of (width, height, ARGB values)."""
    out = run("xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON").decode()
    values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
    icons = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons.append((width, height, values[2 : 2 + width * height]))
        values = values[2 + width * height :]
    return icons


def blown_up(width, pixels, factor):
    """True when every factor x factor block of the picture is one colour."""
    height = len(pixels) // width
    return all(
        pixels[y * width + x] == pixels[(y - y % factor) * width + (x - x % factor)]
        for y in range(height)
        for x in range(width)
    )


class Look:
    """What the window shows, measured on the screen relative to its client area."""

    def __init__(self, app):
        client = app.client()
        picture = Picture.of_screen()
        self.client = (client.width, client.height)
        self.boxes = [(left - client.x, top - client.y, bottom - top) for left, top, bottom in black_boxes(picture, client, int(40 * client.width / 166))]
        scale = client.width / 166
        menu_height = self.boxes[0][1] - 2 * scale if self.boxes else 0
        self.menu_text = ink_box(picture, Rect(client.x, client.y, client.width, int(menu_height)), dark)
        self.slot_texts = {}
        for n, (left, top, height) in enumerate(self.boxes, start=1):
            inside = Rect(client.x + left + 1, client.y + top + 1, int(100 * scale), height - 2)
            self.slot_texts[n] = ink_box(picture, inside, bright)
        button = Rect(client.x + int(131 * scale), client.y + self.boxes[0][1], int(29 * scale), self.boxes[0][2]) if self.boxes else None
        self.arrow = ink_box(picture, button, dark) if button else None

    def __repr__(self):
        return f"client {self.client}, boxes {self.boxes}, slot texts {self.slot_texts}, menu {self.menu_text}, arrow {self.arrow}"


class HiDpiTest(unittest.TestCase):
    def setUp(self):
        self.addCleanup(set_xft_dpi, None)

    def start(self, home, environment):
        app = Pomutaro(self, home, environment).wait_ready()
        # The focus back from slot 1 to the last button, so that no slot shows a caret;
        # the pointer out of the way.
        run("xdotool", "key", "shift+Tab")
        run("xdotool", "mousemove", "0", "0")
        return app

    def look(self, app):
        return poll(lambda: Look(app), lambda look: len(look.boxes) == 6 and look.slot_texts[3], "the six slot boxes and their texts")

    def assertDoubled(self, normal, large, what):
        self.assertLessEqual(abs(large - 2 * normal), SLACK, f"{what}: {large} at 2x against {normal} at 1x")

    def test_twice_the_scale_doubles_everything_and_keeps_placement_and_a_sharp_icon(self):
        home = Home(self)
        for n, content in SLOT_TEXTS.items():
            home.put_slot(n, content)
        normal_app = self.start(home, {})
        normal = self.look(normal_app)
        normal_app.process.kill()

        for name, (environment, dpi) in SCALES.items():
            with self.subTest(name):
                set_xft_dpi(dpi)
                home = Home(self)
                for n, content in SLOT_TEXTS.items():
                    home.put_slot(n, content)
                app = self.start(home, environment)
                large = self.look(app)
                self.assertEqual(large.client[0], 2 * normal.client[0], "client width")
                self.assertDoubled(normal.client[1], large.client[1], "client height")
                for n, (box, big) in enumerate(zip(normal.boxes, large.boxes), start=1):
                    for what, a, b in zip(("left", "top", "height"), box, big):
                        self.assertDoubled(a, b, f"slot box {n} {what}")
                for n in (1, 2, 3):
                    for what in ("width", "height"):
                        self.assertDoubled(getattr(normal.slot_texts[n], what), getattr(large.slot_texts[n], what), f"text of slot {n}, {what}")
                for what in ("width", "height"):
                    self.assertDoubled(getattr(normal.menu_text, what), getattr(large.menu_text, what), f"menu bar texts, {what}")
                    self.assertDoubled(getattr(normal.arrow, what), getattr(large.arrow, what), f"button arrow, {what}")
                # Japanese in a monospaced face: two kanji as wide as four letters.
                bars = [large.slot_texts[n].x + large.slot_texts[n].width for n in (1, 2)]
                self.assertLessEqual(abs(bars[0] - bars[1]), 2, f"bars end at {bars}")

                shot = artifacts_folder() / f"pomutaro-hidpi-{'scale' if environment else 'xft-dpi'}.png"
                save_screenshot(shot, app.frame())
                print(f"screenshot: {shot}", flush=True)

                icons = window_icons(app.window)
                width, height, pixels = max(icons, key=lambda icon: icon[0])
                self.assertGreaterEqual(width, 64, f"icon sizes {[icon[:2] for icon in icons]}")
                self.assertFalse(blown_up(width, pixels, width // 32), f"the {width}x{height} icon is the 32x32 one scaled up")

                self.assertRestoresPlacement(home, app, environment)

    def assertRestoresPlacement(self, home, app, environment):
        # Moved by whole pixels of the scaled screen (two of the display's each).
        frame = app.move_by(24, 16)
        client = app.client()
        run("wmctrl", "-i", "-c", str(app.window))
        self.assertEqual(app.wait_exit(), 0, app.log())
        stored = home.read_settings()
        # The position in twips at 96 logical DPI, 15 to a pixel of the scaled screen.
        # (The size stored is the outer size in the scaled screen's whole pixels, where
        # Qt rounds the frame's odd edges.)
        self.assertEqual((float(stored["Left"]), float(stored["Top"])), (frame.x / 2 * 15, frame.y / 2 * 15))
        again = Pomutaro(self, home, environment).wait_ready()
        poll(again.frame, lambda now: now == frame, "the window to come back where it was")
        self.assertEqual(again.client(), client)


if __name__ == "__main__":
    unittest.main()
