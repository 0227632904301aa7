"""One user's temporary home: the XDG folders, the slot files and the settings file on disk,
and the environment a run of the program gets."""

import os
import shutil
import tempfile
from pathlib import Path

from harness import APP_NAME, SLOT_COUNT


class Home:
    """A temporary HOME with its own XDG folders; the program's data and settings live here."""

    def __init__(self, test):
        self.root = Path(tempfile.mkdtemp(prefix="pomutaro-e2e-"))
        test.addCleanup(shutil.rmtree, self.root, True)
        self.config = self.root / ".config"
        self.data = self.root / ".local" / "share"
        self.config.mkdir(parents=True)
        self.data.mkdir(parents=True)
        self.slot_folder = self.data / APP_NAME
        self.settings = self.config / f"{APP_NAME}.ini"

    def slot_file(self, n):
        return self.slot_folder / f"data{n}.dat"

    def put_slot(self, n, content):
        """Writes slot n's file before the program starts: bytes as given, a text as CP932."""
        self.slot_folder.mkdir(parents=True, exist_ok=True)
        data = content if isinstance(content, bytes) else content.encode("cp932")
        self.slot_file(n).write_bytes(data)

    def slot_bytes(self, n):
        """Slot n's file as it is now; None when there is none, also when a sync tool has
        just taken it away to put another in its place."""
        try:
            return self.slot_file(n).read_bytes()
        except FileNotFoundError:
            return None

    def slot_snapshot(self):
        """What identifies every slot file on disk: content, inode and modification time."""
        snapshot = {}
        for n in range(1, SLOT_COUNT + 1):
            path = self.slot_file(n)
            if path.exists():
                status = path.stat()
                snapshot[n] = (path.read_bytes(), status.st_ino, status.st_mtime_ns)
            else:
                snapshot[n] = None
        return snapshot

    def write_settings(self, values):
        lines = ["[WindowPos]"] + [f"{key}={value}" for key, value in values.items()]
        self.settings.write_text("\n".join(lines) + "\n", encoding="utf-8")

    def read_settings(self):
        """The WindowPos keys as texts, read from the INI file on disk."""
        values, section = {}, None
        for line in self.settings.read_text(encoding="utf-8").splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif "=" in line and section == "WindowPos":
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip()
        return values

    def environment(self):
        env = dict(os.environ)
        for name in (
            "QT_QPA_PLATFORM",
            "QT_QPA_PLATFORMTHEME",
            "QT_STYLE_OVERRIDE",
            "QT_SCALE_FACTOR",
            "QT_SCREEN_SCALE_FACTORS",
            "QT_FONT_DPI",
            "XDG_CURRENT_DESKTOP",
            "DESKTOP_SESSION",
            "WAYLAND_DISPLAY",
        ):
            env.pop(name, None)
        runtime = self.root / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env.update(
            HOME=str(self.root),
            XDG_CONFIG_HOME=str(self.config),
            XDG_DATA_HOME=str(self.data),
            XDG_CACHE_HOME=str(self.root / ".cache"),
            XDG_STATE_HOME=str(self.root / ".local" / "state"),
            XDG_RUNTIME_DIR=str(runtime),
            LC_ALL="C.UTF-8",
            LANG="C.UTF-8",
        )
        return env
