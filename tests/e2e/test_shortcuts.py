"""`pomutaro --shortcuts paste|copy|remove` against the desktops' real settings daemons,
each on a private D-Bus session bus whose services keep their settings in the test's
home: GNOME's GSettings through dconf's service (read back with gsettings), Xfce's
xfconfd with xfsettingsd grabbing the keys, and KDE's kglobalaccel. The user's own
shortcuts are there first and must come out as they went in; on Xfce and KDE a real
Ctrl+Alt+2 pressed through XTest pastes slot 2 into a focused xterm, the whole way from
the key to the text."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from clipboard import Clipboard
from harness import binary, poll, run, start_session_bus, stop
from home import Home
from program import Pomutaro
from test_paste_command import Target

ALL_OURS, NOT_WRITTEN, BAD_USAGE, UNKNOWN_DESKTOP, LEFT_ALONE = 0, 1, 2, 3, 4
SLOT_TEXTS = {1: "first", 2: "ぽむたろ 髙橋①㈱～", 3: "third"}

GNOME_LIST = ("org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings")
GNOME_BINDING = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding"
GNOME_BASE = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings"
# The user's own: one on Ctrl+Alt+3, which ours must leave alone, and one elsewhere.
GNOME_THEIRS = {
    f"{GNOME_BASE}/custom0/": {"name": "'端末'", "command": "'gnome-terminal'", "binding": "'<Control><Alt>3'"},
    f"{GNOME_BASE}/custom1/": {"name": "'date'", "command": "'date'", "binding": "'<Super>d'"},
}


def require_programs(*programs):
    for program in programs:
        if not (Path(program).exists() if "/" in program else shutil.which(program)):
            raise AssertionError(f"{program} is missing (scripts/packages/shortcuts.txt)")


class DesktopBus:
    """A private D-Bus session bus; the services it starts (dconf, xfconfd) get the
    home's environment, so their settings live in the home."""

    def __init__(self, test, home, desktop):
        self.home = home
        self.desktop = desktop
        self.address = start_session_bus(test, self.environment(with_bus=False))

    def environment(self, with_bus=True):
        """A session of the desktop: the home, the bus, the desktop's name."""
        env = {
            **self.home.environment(),
            "XDG_CURRENT_DESKTOP": self.desktop,
            "GSETTINGS_BACKEND": "dconf",
            "NO_AT_BRIDGE": "1",
        }
        if with_bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return env

    def has_owner(self, name):
        answer = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
            env=self.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, timeout=30)
        return answer.stdout.decode().strip() == "(true,)"

    def shortcuts(self, verb):
        """Runs `pomutaro --shortcuts VERB`: its status and its lines, one per key."""
        done = subprocess.run(
            [binary(), "--shortcuts", verb],
            env=self.environment(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=120,
        )
        return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()

    def read(self, *command):
        return subprocess.run(
            command, env=self.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=30, check=True).stdout.decode().strip()

def our_command(verb, slot):
    return f"{binary()} --{verb} {slot}"


def says(lines, slot, what):
    """True when the line of key Ctrl+Alt+SLOT (or of the slot, when removing one that
    was never there) says `what`."""
    line = lines[slot - 1] if len(lines) >= slot else ""
    return line.startswith((f"Ctrl+Alt+{slot}: ", f"スロット{slot}: ")) and what in line


class GnomeTest(unittest.TestCase):
    def setUp(self):
        require_programs("gsettings", "/usr/libexec/dconf-service",
                         "/usr/share/glib-2.0/schemas/org.gnome.settings-daemon.plugins.media-keys.gschema.xml")
        self.home = Home(self)
        self.bus = DesktopBus(self, self.home, "GNOME")
        for path, values in GNOME_THEIRS.items():
            for key, value in values.items():
                self.bus.read("gsettings", "set", f"{GNOME_BINDING}:{path}", key, value[1:-1])
        self.gsettings_set(*GNOME_LIST, str(list(GNOME_THEIRS)))

    def gsettings_set(self, schema, key, value):
        self.bus.read("gsettings", "set", schema, key, value)

    def custom_list(self):
        return self.bus.read("gsettings", "get", *GNOME_LIST)

    def binding(self, path):
        return {key: self.bus.read("gsettings", "get", f"{GNOME_BINDING}:{path}", key)
                for key in ("name", "command", "binding")}

    def assert_theirs_unchanged(self):
        for path, values in GNOME_THEIRS.items():
            self.assertEqual(self.binding(path), values, path)

    def test_register_again_switch_and_remove_keep_the_users_shortcuts(self):
        ours = [f"{GNOME_BASE}/pomutaro{slot}/" for slot in (1, 2, 4, 5, 6)]
        steps = [
            # verb, status, what each key's line says, the list after
            ("paste", LEFT_ALONE, "registered", list(GNOME_THEIRS) + ours),
            ("paste", LEFT_ALONE, "already ours", list(GNOME_THEIRS) + ours),
            ("copy", LEFT_ALONE, "registered", list(GNOME_THEIRS) + ours),
            ("remove", ALL_OURS, "removed", list(GNOME_THEIRS)),
            ("remove", ALL_OURS, "not registered", list(GNOME_THEIRS)),
        ]
        for verb, status, said, listed in steps:
            with self.subTest(verb=verb, said=said):
                code, lines, error = self.bus.shortcuts(verb)
                self.assertEqual(code, status, (lines, error))
                self.assertEqual(len(lines), 6, lines)
                for slot in (1, 2, 4, 5, 6):
                    self.assertTrue(says(lines, slot, said), lines)
                if verb != "remove":
                    self.assertTrue(says(lines, 3, "left alone, held by: gnome-terminal"), lines)
                    for slot in (1, 2, 4, 5, 6):
                        self.assertEqual(self.binding(f"{GNOME_BASE}/pomutaro{slot}/"), {
                            "name": f"'ぽむたろ {slot}'",
                            "command": f"'{our_command(verb, slot)}'",
                            "binding": f"'<Control><Alt>{slot}'",
                        })
                self.assertEqual(self.custom_list(), str(listed))
                self.assert_theirs_unchanged()
        self.assertEqual(self.binding(f"{GNOME_BASE}/pomutaro3/")["command"], "''",
                         "the key held by the user's shortcut got nothing of ours")


def focused_xterm(test, home):
    """An xterm to paste into, with the keyboard focus."""
    folder = home.root / "targets"
    folder.mkdir(exist_ok=True)
    target = Target(test, "xterm", folder)
    target.focus()
    return target


def shortcut_pastes_slot_2(test, home, app):
    """Presses the real Ctrl+Alt+2, let go at once, with an xterm focused: the desktop's
    daemon runs our command, whose paste lands in the xterm; the window stays."""
    target = focused_xterm(test, home)
    run("xdotool", "key", "ctrl+alt+2")
    poll(target.text, lambda seen: seen == SLOT_TEXTS[2], "the xterm to hold slot 2")
    test.assertTrue(app.running())


def key_log_says(log, line):
    return log.exists() and line in log.read_text(errors="replace")


class XfceTest(unittest.TestCase):
    """xfconfd keeps the shortcuts and xfsettingsd grabs their keys on the X display and
    runs their commands, as in an Xfce session."""

    def setUp(self):
        require_programs("xfsettingsd", "xfconf-query", "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd", "xterm")
        self.home = Home(self)
        for slot, text in SLOT_TEXTS.items():
            self.home.put_slot(slot, text)
        self.bus = DesktopBus(self, self.home, "XFCE")
        self.log = self.home.root / "xfsettingsd.log"
        with open(self.log, "wb") as log:
            self.daemon = subprocess.Popen(
                ["xfsettingsd", "--no-daemon", "--sm-client-disable"],
                env={**self.bus.environment(), "XFSETTINGSD_DEBUG": "keyboard-shortcuts"},
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(stop, self.daemon)
        poll(lambda: key_log_says(self.log, "shortcuts loaded"), bool, "xfsettingsd to load its shortcuts")
        # The user's own command on Ctrl+Alt+3, as Xfce's settings dialog writes it.
        self.xfconf("-p", "/commands/custom/<Primary><Alt>3", "-n", "-t", "string", "-s", "xfce4-terminal")
        self.theirs = self.custom_shortcuts()

    def xfconf(self, *arguments):
        return self.bus.read("xfconf-query", "-c", "xfce4-keyboard-shortcuts", *arguments)

    def custom_shortcuts(self):
        """Every /commands/custom property with its value, as xfconf-query lists them."""
        listed = {}
        for line in self.xfconf("-p", "/commands/custom", "-l", "-v").splitlines():
            name, _, value = line.partition(" ")
            listed[name] = value.strip()
        return listed

    def test_ctrl_alt_2_pastes_slot_2_and_remove_leaves_the_users_shortcuts(self):
        app = Pomutaro(self, self.home, environment=self.bus.environment()).wait_ready()
        code, lines, error = self.bus.shortcuts("paste")
        self.assertEqual(code, LEFT_ALONE, (lines, error))
        self.assertTrue(says(lines, 3, "left alone, held by: xfce4-terminal"), lines)
        ours = {f"/commands/custom/<Primary><Alt>{slot}": our_command("paste", slot) for slot in (1, 2, 4, 5, 6)}
        self.assertEqual(self.custom_shortcuts(), {**self.theirs, **ours})
        # xfsettingsd says it added a key once the X server has its grab.
        poll(lambda: key_log_says(self.log, 'add "<Primary><Alt>2"'), bool, "xfsettingsd to grab Ctrl+Alt+2")

        # While its key is down the daemon holds the keyboard, and the paste key goes
        # only when Ctrl and Alt are up.
        shortcut_pastes_slot_2(self, self.home, app)

        code, lines, error = self.bus.shortcuts("remove")
        self.assertEqual(code, ALL_OURS, (lines, error))
        self.assertEqual(self.custom_shortcuts(), self.theirs)

    def test_the_paste_lands_whichever_key_the_user_lets_go_first(self):
        # While the shortcut's 2 is down, xfsettingsd holds the whole keyboard: a paste key
        # sent once Ctrl and Alt are up but before the 2 is would go to the daemon.
        Pomutaro(self, self.home, environment=self.bus.environment()).wait_ready()
        self.assertEqual(self.bus.shortcuts("paste")[0], LEFT_ALONE)
        poll(lambda: key_log_says(self.log, 'add "<Primary><Alt>2"'), bool, "xfsettingsd to grab Ctrl+Alt+2")
        target = focused_xterm(self, self.home)
        clipboard = Clipboard(self)
        orders = {"Ctrl and Alt, then 2": ("ctrl", "alt", "2"), "2, then Ctrl and Alt": ("2", "ctrl", "alt")}
        expected = ""
        for name, release in orders.items():
            with self.subTest(name):
                clipboard.own(f"marker before {name}")
                run("xdotool", "keydown", "ctrl+alt+2")
                try:
                    # The command has copied and now waits for the keys.
                    poll(clipboard.read, lambda seen: seen == SLOT_TEXTS[2], "the shortcut's copy")
                finally:
                    for key in release:
                        run("xdotool", "keyup", key)
                expected += SLOT_TEXTS[2]
                poll(target.text, lambda seen: seen == expected, "the xterm to hold slot 2 once more")


KGLOBALACCEL = "/usr/bin/kglobalaccel5"
# The user's own global shortcut on Ctrl+Alt+3, as kglobalaccel keeps it.
KDE_THEIRS = "[mytool]\n_k_friendly_name=My Tool\nlaunch=Ctrl+Alt+3,none,Launch My Tool\n"


class KdeTest(unittest.TestCase):
    """kglobalaccel keeps the shortcuts in kglobalshortcutsrc, grabs their keys on the X
    display and runs the commands of their hidden desktop entries."""

    def setUp(self):
        require_programs(KGLOBALACCEL, "xterm")
        self.home = Home(self)
        for slot, text in SLOT_TEXTS.items():
            self.home.put_slot(slot, text)
        self.settings = self.home.config / "kglobalshortcutsrc"
        self.settings.write_text(KDE_THEIRS, encoding="utf-8")
        self.bus = DesktopBus(self, self.home, "KDE")
        self.daemon = subprocess.Popen(
            [KGLOBALACCEL], env={**self.bus.environment(), "QT_QPA_PLATFORM": "xcb"},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, self.daemon)
        poll(lambda: self.daemon.poll() is None and self.bus.has_owner("org.kde.kglobalaccel"), bool,
             "kglobalaccel on the bus")

    def entry(self, slot):
        return self.home.data / "applications" / f"pomutaro-shortcut-{slot}.desktop"

    def stored(self):
        return self.settings.read_text(encoding="utf-8") if self.settings.exists() else ""

    def test_registered_keys_are_stored_run_their_command_and_go_with_remove(self):
        app = Pomutaro(self, self.home, environment=self.bus.environment()).wait_ready()
        code, lines, error = self.bus.shortcuts("paste")
        self.assertEqual(code, LEFT_ALONE, (lines, error))
        self.assertTrue(says(lines, 3, "left alone, held by: My Tool (Launch My Tool)"), lines)
        for slot in (1, 2, 4, 5, 6):
            command = our_command("paste", slot)
            self.assertIn(f"Exec={command}\n", self.entry(slot).read_text(encoding="utf-8"))
            self.assertIn("X-KDE-GlobalAccel-CommandShortcut=true\n", self.entry(slot).read_text(encoding="utf-8"))
            poll(self.stored, lambda text, slot=slot, command=command:
                 f"[pomutaro-shortcut-{slot}.desktop]\n_k_friendly_name={command}\n"
                 f"_launch=Ctrl+Alt+{slot},none,{command}\n" in text,
                 f"kglobalaccel to store Ctrl+Alt+{slot}")
        self.assertFalse(self.entry(3).exists())
        self.assertEqual(self.bus.shortcuts("paste")[:2],
                         (LEFT_ALONE, [line.replace("registered", "already ours").replace("登録しました", "登録済みです")
                                       for line in lines]))

        shortcut_pastes_slot_2(self, self.home, app)

        code, lines, error = self.bus.shortcuts("remove")
        self.assertEqual(code, ALL_OURS, (lines, error))
        self.assertFalse(any(self.entry(slot).exists() for slot in range(1, 7)))
        poll(self.stored, lambda text: "pomutaro" not in text, "kglobalaccel to forget ours")
        self.assertIn(KDE_THEIRS, self.stored())


if __name__ == "__main__":
    unittest.main()


class StoreModuleTest(unittest.TestCase):
    """The desktops' stores come from a module beside the binary: without it, the command
    reaches no settings, says why, and writes nothing (a copy of the binary alone)."""

    def test_without_the_module_the_command_says_why_and_writes_nothing(self):
        folder = Path(tempfile.mkdtemp(prefix="pomutaro-no-module-"))
        self.addCleanup(shutil.rmtree, folder, True)
        alone = folder / "pomutaro"
        shutil.copy2(binary(), alone)
        # Settings in memory alone: nothing could be kept even if the store were there.
        environment = {**Home(self).environment(), "XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "memory"}
        for program, loaded in ((alone, False), (Path(binary()), True)):
            with self.subTest(loaded=loaded):
                done = subprocess.run([str(program), "--shortcuts", "paste"], env=environment,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                error = done.stderr.decode()
                self.assertEqual(done.returncode, NOT_WRITTEN, error)
                self.assertIn("Could not reach the shortcut settings of GNOME", error)
                self.assertEqual("Cannot load pomutaro-shortcut-stores.so" in error, not loaded, error)
                self.assertEqual(done.stdout, b"")
