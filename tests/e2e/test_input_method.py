"""Typing Japanese through a real input method, as every Japanese user types into a slot:
fcitx5 with the Anthy engine on the test's X display and D-Bus session, reached through
Qt's fcitx module (QT_IM_MODULE=fcitx). Romaji typed with xdotool show as a preedit in
the slot while composing; Space converts, Return commits. The committed characters are
then read as other programs read them: the clipboard with xclip, the slot file on disk.

Only what the slot shows and holds is checked, whatever editor the slot uses."""

import os
import re
import subprocess
import unittest

from clipboard import Clipboard
from harness import artifacts_folder, poll, require_package, run, stop
from home import Home
from pictures import Picture, save_screenshot
from program import Pomutaro
from xinput import key
from xquery import Rect

IM_TIMEOUT = 60.0

# One input method group: the US keyboard, and Anthy, which Ctrl+Space switches to.
PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=anthy

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=anthy
Layout=

[GroupOrder]
0=Default
"""


class Fcitx:
    """fcitx5 on the test's display and D-Bus session, with its configuration in the home."""

    def __init__(self, test, home):
        require_package("fcitx5", "fcitx5", "fcitx5-remote")
        require_package("fcitx5-anthy", "/usr/share/fcitx5/addon/anthy.conf")
        require_package("fcitx5-frontend-qt6", "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforminputcontexts/libfcitx5platforminputcontextplugin.so")
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise AssertionError("no D-Bus session bus: run under dbus-run-session, as ctest does")
        config = home.config / "fcitx5"
        config.mkdir(parents=True)
        (config / "profile").write_text(PROFILE, encoding="utf-8")
        self.environment = home.environment()
        self.log_path = home.root / "fcitx5.log"
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            # Only what a Qt program on X11 needs: no Wayland, no tray, no clipboard manager.
            ["fcitx5", "--disable=wayland,waylandim,kimpanel,notificationitem,clipboard,ibusfrontend"],
            env=self.environment,
            stdin=subprocess.DEVNULL,
            stdout=self._log,
            stderr=subprocess.STDOUT,
        )
        test.addCleanup(self._stop)
        # Asked without starting a service: the bus would start another fcitx5 for a
        # call to a name that no one holds yet.
        poll(self.bus_owner, lambda pid: pid == self.process.pid, "this fcitx5 to hold its name on the D-Bus session", IM_TIMEOUT)

    def bus_owner(self):
        """The process id that holds fcitx5's name on the session bus, or None."""
        if self.process.poll() is not None:
            raise AssertionError(f"fcitx5 ended with status {self.process.returncode}: {self.log()}")
        done = subprocess.run(
            [
                "dbus-send",
                "--session",
                "--print-reply",
                "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus.GetConnectionUnixProcessID",
                "string:org.fcitx.Fcitx5",
            ],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            timeout=30,
        )
        match = re.search(rb"uint32 (\d+)", done.stdout)
        return int(match.group(1)) if done.returncode == 0 and match else None

    def current(self):
        """The input method of the focused field as fcitx5-remote tells it ("" with no
        focused field), or None when fcitx5 cannot be reached."""
        return self.remote("-n")

    def remote(self, *arguments):
        if self.process.poll() is not None:
            raise AssertionError(f"fcitx5 ended with status {self.process.returncode}: {self.log()}")
        done = subprocess.run(
            ["fcitx5-remote", *arguments],
            env=self.environment,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            timeout=30,
        )
        return done.stdout.decode().strip() if done.returncode == 0 else None

    def log(self):
        self._log.flush()
        return self.log_path.read_text(errors="replace")

    def _stop(self):
        stop(self.process)
        self._log.close()


def ink_width(picture, area):
    """How many columns of area hold bright (text) pixels."""
    return len(picture.ink_columns(area, lambda pixel: sum(pixel) > 3 * 128))


class InputMethodTest(unittest.TestCase):
    def test_romaji_compose_convert_and_commit_to_japanese_in_a_slot(self):
        home = Home(self)
        fcitx = Fcitx(self, home)
        clipboard = Clipboard(self)
        app = Pomutaro(self, home, {"QT_IM_MODULE": "fcitx", "XMODIFIERS": "@im=fcitx"}).wait_ready()
        app.click_slot(1)
        box = app.slot_box(1)
        inside = Rect(box.x + 3, box.y + 3, box.width - 6, box.height - 6)

        # Ctrl+Space turns Anthy on for the focused slot.
        poll(fcitx.current, lambda name: name == "keyboard-us", "the slot's input context in fcitx5", IM_TIMEOUT)
        key("ctrl+space")
        poll(fcitx.current, lambda name: name == "anthy", "Ctrl+Space to switch to Anthy")

        run("xdotool", "type", "--delay", "50", "nihongo")
        # The preedit (にほんご) shows in the slot while nothing is committed yet.
        poll(
            lambda: ink_width(Picture.of_screen(), inside),
            lambda width: width >= 40,
            "the preedit to show in slot 1",
        )
        shot = artifacts_folder() / "pomutaro-input-method-composing.png"
        save_screenshot(shot, app.frame())
        print(f"screenshot: {shot}", flush=True)

        key("space")
        key("Return")
        seen = poll(
            lambda: clipboard.after(lambda: key("ctrl+1")),
            lambda text: text == "日本語",
            "slot 1 to hold the committed 日本語",
        )
        self.assertEqual(seen, "日本語")
        key("ctrl+s")
        poll(lambda: home.slot_bytes(1), lambda data: data is not None, "Ctrl+S to write slot 1")
        self.assertEqual(home.slot_bytes(1), "日本語".encode("cp932"))
        self.assertEqual(home.slot_bytes(1), b"\x93\xfa\x96\x7b\x8c\xea")
        self.assertTrue(app.running(), app.log())


if __name__ == "__main__":
    unittest.main()
