"""The window as a screen reader sees it: its accessible tree read through AT-SPI with
pyatspi, on the test's own D-Bus session with the AT-SPI bus, and the window's buttons
and menu entries worked through the AT-SPI action interface, as a screen reader user
works them. Results are read as other programs read them: the clipboard with xclip and
the slot files on disk."""

import os
import shutil
import subprocess
import tempfile
import unittest

from clipboard import Clipboard
from harness import SLOT_COUNT, poll, require_package, stop
from home import Home
from program import Pomutaro
from xinput import key

SLOT_TEXTS = {
    1: "first",
    2: "ぽむたろ 髙橋①㈱～",
    3: "  slot three  ",
    4: "",
    5: "\u3000全角\u3000",
    6: "six",
}

MENUS = {"ふぁいる": ["せーぶ", "とじる"], "せってい": ["いちばん上", "しょーとかっと"]}
# Roles of what a screen reader user can reach, which must each carry a name.
NAMED_ROLES = {"text", "push button", "menu item", "check box", "combo box", "entry"}

A11Y_TIMEOUT = 30.0


def setUpModule():
    """Starts the AT-SPI bus once: pyatspi keeps the connection it first makes."""
    global pyatspi
    require_package("python3-pyatspi")
    require_package("at-spi2-core", "/usr/libexec/at-spi-bus-launcher")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise AssertionError("no D-Bus session bus: run under dbus-run-session, as ctest does")
    runtime = tempfile.mkdtemp(prefix="pomutaro-at-spi-")
    unittest.addModuleCleanup(shutil.rmtree, runtime, True)
    launcher = subprocess.Popen(
        ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
        env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    unittest.addModuleCleanup(stop, launcher)
    import pyatspi as module

    pyatspi = module


def children(node):
    return [child for child in node if child is not None]


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def describe(node):
    return f"{node.getRoleName()} {node.name!r}"


class ScreenReaderTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)
        for n, content in SLOT_TEXTS.items():
            self.home.put_slot(n, content)
        self.clipboard = Clipboard(self)
        self.app = Pomutaro(self, self.home, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}).wait_ready()
        self.frame = poll(self.find_frame, bool, "the window on the AT-SPI bus", A11Y_TIMEOUT)

    def find_frame(self):
        self.assertTrue(self.app.running(), self.app.log())
        for application in children(pyatspi.Registry.getDesktop(0)):
            if application.get_process_id() != self.app.process.pid:
                continue
            frames = [f for f in children(application) if f.getRoleName() == "frame" and f.name == "ぽむたろ"]
            if frames and len(self.named(frames[0], "push button")) == SLOT_COUNT:
                return frames[0]
        return None

    def named(self, root, role):
        """{name: node} of the nodes under root with the role."""
        return {node.name: node for node in walk(root) if node.getRoleName() == role}

    def slot(self, n):
        return self.named(self.frame, "text")[f"スロット{n}"]

    def button(self, n):
        return self.named(self.frame, "push button")[f"スロット{n}をコピー"]

    def press(self, node, action_name):
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn(action_name, names, describe(node))
        self.assertTrue(action.doAction(names.index(action_name)), f"{action_name} on {describe(node)}")

    def test_slots_buttons_and_menus_carry_names_and_roles(self):
        texts = self.named(self.frame, "text")
        buttons = self.named(self.frame, "push button")
        self.assertEqual(sorted(texts), [f"スロット{n}" for n in range(1, SLOT_COUNT + 1)])
        self.assertEqual(sorted(buttons), [f"スロット{n}をコピー" for n in range(1, SLOT_COUNT + 1)])
        for n in range(1, SLOT_COUNT + 1):
            with self.subTest(slot=n):
                self.assertTrue(self.slot(n).getState().contains(pyatspi.STATE_EDITABLE))
                self.assertTrue(self.slot(n).getState().contains(pyatspi.STATE_SHOWING))
                self.assertTrue(self.button(n).getState().contains(pyatspi.STATE_SHOWING))

        bars = [node for node in walk(self.frame) if node.getRoleName() == "menu bar"]
        self.assertEqual(len(bars), 1)
        titles = [child for child in children(bars[0])]
        self.assertEqual([t.name for t in titles], list(MENUS))
        for title in titles:
            with self.subTest(menu=title.name):
                entries = [node for node in walk(title) if node.getRoleName() == "menu item" and node != title]
                self.assertEqual([e.name for e in entries], MENUS[title.name])

        # Nothing a screen reader presents goes unnamed, and the hidden status field is
        # not presented at all.
        for node in walk(self.frame):
            if node.getRoleName() in NAMED_ROLES:
                self.assertTrue(node.name, f"an unnamed {node.getRoleName()} in the window")
        self.assertEqual(len(texts), SLOT_COUNT, "a text field besides the six slots")

    def test_a_slots_accessible_text_is_its_text_and_follows_typing(self):
        for n, expected in SLOT_TEXTS.items():
            with self.subTest(slot=n):
                text = self.slot(n).queryText()
                self.assertEqual(text.getText(0, -1), expected)
                self.assertEqual(text.characterCount, len(expected))
        self.app.click_slot(1)
        key("End", "x")
        poll(lambda: self.slot(1).queryText().getText(0, -1), lambda seen: seen == "firstx", "the typed letter in slot 1")

    def test_copy_buttons_and_save_work_through_their_actions(self):
        for n in (3, 2, 4):
            with self.subTest(button=n):
                seen = self.clipboard.after(lambda: self.press(self.button(n), "Press"))
                self.assertEqual(seen, SLOT_TEXTS[n])

        self.app.click_slot(6)
        key("ctrl+a", "BackSpace", "n", "e", "w")
        poll(lambda: self.slot(6).queryText().getText(0, -1), lambda seen: seen == "new", "slot 6 to hold the typed text")
        save = self.named(self.frame, "menu item")["せーぶ"]
        self.press(save, "Press")
        poll(lambda: self.home.slot_bytes(6), lambda data: data == b"new", "せーぶ to write slot 6")
        for n in range(1, SLOT_COUNT):
            self.assertEqual(self.home.slot_bytes(n), SLOT_TEXTS[n].encode("cp932"), f"slot {n} on disk")
        self.assertTrue(self.app.running(), self.app.log())


if __name__ == "__main__":
    unittest.main()
