"""Wayland compositors for the end-to-end tests, each headless and on a socket of its own:
sway (wlroots), which offers data control and a virtual keyboard to any client; KWin, which
offers data control, and its fake input only to a program whose installed .desktop file
asks for it; weston, which offers neither.

Programs reach a compositor through `environment()`: WAYLAND_DISPLAY as the socket's full
path, so that they keep the XDG_RUNTIME_DIR of their own home."""

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import poll, require_package, run, stop, stop_group

STARTUP_TIMEOUT = 60.0
UNPRIVILEGED = ("nobody", "nogroup")


def as_unprivileged_user(command):
    """sway refuses to run as root, which CI is: run it as nobody there."""
    if os.geteuid() != 0:
        return command
    user, group = UNPRIVILEGED
    return ["setpriv", f"--reuid={user}", f"--regid={group}", "--clear-groups", *command]


class Compositor:
    """A compositor started in a private folder, with its log there."""

    def __init__(self, test, name, command, environment, owner=None):
        self.folder = Path(tempfile.mkdtemp(prefix=f"pomutaro-{name}-"))
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.runtime = self.folder / "runtime"
        self.runtime.mkdir(mode=0o700)
        if owner:
            for path in (self.folder, self.runtime):
                shutil.chown(path, *owner)
        self.name = name
        self.log_path = self.folder / "log"
        self.setup(test)
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                command(self),
                env={**environment, "XDG_RUNTIME_DIR": str(self.runtime), "HOME": str(self.folder)},
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                cwd=self.folder,
                start_new_session=True,
            )
        # The group: KWin runs under dbus-run-session, which would leave it running.
        test.addCleanup(stop_group, self.process)
        self.socket = poll(self._socket, bool, f"{name} to serve its Wayland socket", STARTUP_TIMEOUT)

    def setup(self, test):
        """Writes what the compositor reads at start (its configuration)."""

    def _socket(self):
        if self.process.poll() is not None:
            raise AssertionError(f"{self.name} ended with status {self.process.returncode}: {self.log()}")
        sockets = [p for p in self.runtime.glob("wayland-*") if p.is_socket()]
        return sockets[0] if sockets else None

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def environment(self):
        return {"WAYLAND_DISPLAY": str(self.socket)}

    def focus(self, title):
        """Gives the window titled `title` the keyboard focus, once it is shown. KWin and
        weston focus a new window themselves."""

    def client_environment(self):
        """The whole environment of a helper client (wl-paste, wtype), which needs a
        runtime folder of some kind besides the socket."""
        return {**os.environ, "XDG_RUNTIME_DIR": str(self.folder), **self.environment()}


class Sway(Compositor):
    """sway 1.7 on its headless backend with the pixman renderer and no input devices, its
    XWayland off. With no keyboard device the seat has no keyboard until a virtual one
    comes, and the first keys of a new virtual keyboard are then lost: `hold_keyboard`
    keeps an idle one open, as a real session has a keyboard."""

    def __init__(self, test):
        require_package("sway", "sway", "swaymsg")
        environment = {
            "PATH": os.environ["PATH"],
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        }
        owner = UNPRIVILEGED if os.geteuid() == 0 else None
        super().__init__(test, "sway", lambda s: as_unprivileged_user(["sway", "-c", str(s.config)]), environment, owner)
        self.ipc = poll(lambda: next(self.runtime.glob("sway-ipc.*.sock"), None), bool, "sway's IPC socket", STARTUP_TIMEOUT)

    def setup(self, test):
        self.config = self.folder / "config"
        self.config.write_text("xwayland disable\n", encoding="utf-8")
        if os.geteuid() == 0:
            shutil.chown(self.config, *UNPRIVILEGED)

    def hold_keyboard(self, test):
        """An idle virtual keyboard (wtype sleeping), open until the test ends."""
        require_package("wtype", "wtype")
        keyboard = subprocess.Popen(
            ["wtype", "-s", "3600000"],
            env=self.client_environment(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        test.addCleanup(stop, keyboard)

    def message(self, *arguments):
        """swaymsg's answer, as JSON."""
        return json.loads(run("swaymsg", "-s", str(self.ipc), "-r", *arguments) or b"null")

    def focused_title(self):
        """The title of the window that has the keyboard focus; None when none has."""

        def walk(node):
            if node.get("focused") and node.get("type") in ("con", "floating_con"):
                return node.get("name")
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found is not None:
                    return found
            return None

        return walk(self.message("-t", "get_tree"))

    def focus(self, title):
        poll(lambda: title in self.titles(), bool, f"the window {title} on sway")
        self.message(f'[title="^{title}$"]', "focus")
        poll(self.focused_title, lambda seen: seen == title, f"{title} to have the focus on sway")

    def titles(self):
        titles = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("name"):
                titles.append(node["name"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.message("-t", "get_tree"))
        return titles


class WestonHeadless(Compositor):
    """weston 10 on its headless backend: no data control, no virtual keyboard, and no
    seat at all, as GNOME's mutter offers a program neither protocol."""

    def __init__(self, test):
        require_package("weston", "weston")
        super().__init__(
            test,
            "weston",
            lambda s: ["weston", "--backend=headless-backend.so", "--socket=wayland-weston", "--idle-time=0"],
            {"PATH": os.environ["PATH"]},
        )


class KWin(Compositor):
    """KWin 5.27 (KDE Plasma's compositor) with its virtual backend, on a D-Bus session of
    its own. It offers data control to any program, and its fake input only to a program
    whose installed .desktop file asks for it and names it by its full path: `permitted`
    are such programs, whose entries go into a data folder of KWin's own. The installed
    binary carries a file capability that a container cannot grant, so a copy without it,
    still named kwin_wayland, runs."""

    def __init__(self, test, permitted=()):
        require_package("kwin-wayland", "kwin_wayland")
        self.permitted = permitted
        super().__init__(
            test,
            "kwin",
            lambda k: [
                "dbus-run-session",
                "--",
                str(k.binary),
                "--virtual",
                "--socket=wayland-kwin",
                "--no-lockscreen",
                "--no-global-shortcuts",
                "--no-kactivities",
            ],
            {"PATH": os.environ["PATH"]},
        )

    def setup(self, test):
        self.binary = self.folder / "bin" / "kwin_wayland"
        self.binary.parent.mkdir()
        shutil.copyfile(shutil.which("kwin_wayland"), self.binary)  # no extended attributes
        self.binary.chmod(0o755)
        entries = self.folder / ".local" / "share" / "applications"
        for number, program in enumerate(self.permitted):
            entries.mkdir(parents=True, exist_ok=True)
            (entries / f"pomutaro-under-test-{number}.desktop").write_text(
                f"[Desktop Entry]\nType=Application\nName={Path(program).name}\n"
                f"Exec={Path(program).resolve()}\n"
                "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n",
                encoding="utf-8",
            )
