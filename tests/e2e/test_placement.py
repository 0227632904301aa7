"""Window placement: moved through the window manager, closed each way a user closes it,
started again: same frame position and outer size. Stored values in twips."""

import unittest

from harness import SLOT_COUNT, poll, run
from home import Home
from program import TWIPS_PER_PIXEL, Pomutaro
from xinput import click, key
from xquery import normal_hints


def close_box(app):
    click(*app.close_box_point())


def top_level_windows():
    return set(run("xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", "", check=False).split())


def window_menu_close(app):
    # openbox's window menu (Alt+Space); its last entry is Close.
    before = top_level_windows()
    key("alt+space")
    poll(lambda: top_level_windows() - before, bool, "openbox's window menu to open")
    key("Up", "Return")


CLOSE_WAYS = {
    "close box": close_box,
    "window menu": window_menu_close,
    "Alt+F4": lambda app: key("alt+F4"),
    "_NET_CLOSE_WINDOW": lambda app: run("wmctrl", "-i", "-c", hex(app.window)),
    "とじる": lambda app: app.close_by_menu(),
}


def in_twips(pixels):
    return str(pixels * TWIPS_PER_PIXEL)


class PlacementTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)

    def first_frame(self):
        """Where the window stands, and how large it is, on a start with nothing stored."""
        other = Home(self)
        app = Pomutaro(self, other).wait_ready()
        frame = app.frame()
        app.close_by_menu()
        app.wait_exit()
        return frame

    def test_each_close_stores_the_placement_and_the_next_start_restores_it(self):
        for n in range(1, SLOT_COUNT + 1):
            self.home.put_slot(n, f"スロット {n}")
        for i, (way, close) in enumerate(CLOSE_WAYS.items()):
            with self.subTest(close=way):
                files = self.home.slot_snapshot()
                app = Pomutaro(self, self.home).wait_ready()
                moved = app.move_by(40 + 17 * i, 30 + 11 * i)
                close(app)
                self.assertEqual(app.wait_exit(), 0, app.log())
                stored = self.home.read_settings()
                expected = {
                    "Top": in_twips(moved.y),
                    "Left": in_twips(moved.x),
                    "Width": in_twips(moved.width),
                    "Height": in_twips(moved.height),
                }
                self.assertEqual({k: stored.get(k) for k in expected}, expected)
                again = Pomutaro(self, self.home).wait_ready()
                self.assertEqual(again.frame(), moved)
                again.close_by_menu()
                self.assertEqual(again.wait_exit(), 0, again.log())
                self.assertEqual(self.home.slot_snapshot(), files, "a close wrote slot files")

    def test_a_stored_left_alone_moves_the_window_horizontally(self):
        first = self.first_frame()
        self.home.write_settings({"Left": "3000"})
        app = Pomutaro(self, self.home).wait_ready()
        frame = app.frame()
        self.assertEqual(frame.x, 3000 // TWIPS_PER_PIXEL)
        self.assertEqual((frame.y, frame.width, frame.height), (first.y, first.width, first.height))

    def test_garbage_values_are_ignored(self):
        first = self.first_frame()
        self.home.write_settings({"Top": "nan", "Left": "abc", "Width": "1e99", "Height": "inf"})
        app = Pomutaro(self, self.home).wait_ready()
        self.assertEqual(app.frame(), first)
        app.close_by_menu()
        self.assertEqual(app.wait_exit(), 0, app.log())
        stored = self.home.read_settings()
        self.assertEqual(stored["Left"], in_twips(first.x))
        self.assertEqual(stored["Width"], in_twips(first.width))

    def test_a_position_off_the_screen_is_applied_as_stored(self):
        # openbox pulls a window that lies wholly off the screen back to its edge, so use a
        # position only partly off the screen: the program itself does not clamp.
        first = self.first_frame()
        self.home.write_settings({"Left": in_twips(-40), "Top": in_twips(-10)})
        app = Pomutaro(self, self.home).wait_ready()
        # The window manager may still be applying the stored position when the window
        # first has the focus on a loaded machine: wait for where it settles.
        try:
            frame = poll(app.frame, lambda f: (f.x, f.y) == (-40, -10), "the stored position")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; {normal_hints(app.window)}") from None
        self.assertEqual((frame.width, frame.height), (first.width, first.height))


if __name__ == "__main__":
    unittest.main()
