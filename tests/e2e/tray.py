"""Panels that host tray icons, on a D-Bus session bus of their own, and what a panel sees
of ぽむたろ's icon: its StatusNotifierItem and dbusmenu over D-Bus (read with busctl), or
its XEmbed icon window in the panel's tray (read with xwininfo).

Each SessionBus is a private dbus-daemon whose activated services (xfconfd) get the
environment given here, so the panel reads the configuration the test wrote. Everything
is polled to a deadline.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import poll, run, start_session_bus, stop
from xquery import selection_owner

SYSTEM_TRAY_SELECTION = "_NET_SYSTEM_TRAY_S0"
WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher")
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

# One panel across the top of the screen holding only the system tray (which hosts
# StatusNotifierItems and XEmbed icons), instead of Debian's default two panels.
XFCE_PANEL_CONFIGURATION = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def require_programs(*programs):
    """Fails, naming the package list, when a panel or tool is missing."""
    missing = [program for program in programs if not shutil.which(program)]
    if missing:
        raise AssertionError(f"{', '.join(missing)} missing: run scripts/install-deps.sh tray")


class SessionBus:
    """A private D-Bus session bus for one test, with the panel's settings folder."""

    def __init__(self, test):
        self.root = Path(tempfile.mkdtemp(prefix="pomutaro-tray-"))
        test.addCleanup(shutil.rmtree, self.root, True)
        self.config = self.root / "config"
        settings = self.config / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        settings.mkdir(parents=True)
        (settings / "xfce4-panel.xml").write_text(XFCE_PANEL_CONFIGURATION, encoding="utf-8")
        self.address = start_session_bus(test, {**os.environ, **self._panel_environment()})

    def _panel_environment(self):
        return {"XDG_CONFIG_HOME": str(self.config), "NO_AT_BRIDGE": "1"}

    def environment(self):
        """What a program on this bus needs (on top of its own environment)."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": "1"}

    def panel_environment(self):
        return {**os.environ, **self._panel_environment(), **self.environment()}

    def busctl(self, *arguments, check=True):
        """busctl on this bus; its JSON answer, or None when the call failed and check
        is off."""
        done = subprocess.run(
            ["busctl", "--user", "--json=short", "--", *arguments],
            env={**os.environ, **self.environment()},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=30,
        )
        if done.returncode != 0:
            if check:
                raise AssertionError(f"busctl {' '.join(arguments)} failed: {done.stderr.decode(errors='replace')}")
            return None
        out = done.stdout.decode().strip()
        return json.loads(out) if out else {}

    def property(self, service, path, interface, name):
        """A property's value, or None when it cannot be read."""
        answer = self.busctl("get-property", service, path, interface, name, check=False)
        return None if answer is None else answer["data"]

    def process_of(self, name):
        answer = self.busctl(
            "call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", "s", name, check=False)
        return None if answer is None else answer["data"][0]

class Panel:
    """A panel process on the test's bus and display, ended by `quit` or at cleanup."""

    def __init__(self, test, bus, command):
        self.bus = bus
        self.log = tempfile.TemporaryFile()
        test.addCleanup(self.log.close)
        self.process = subprocess.Popen(
            command,
            env=bus.panel_environment(),
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=subprocess.STDOUT,
        )
        test.addCleanup(self.quit)

    def quit(self):
        """Ends the panel and waits until its tray has left the display."""
        if self.process.poll() is not None:
            return
        stop(self.process)
        poll(lambda: selection_owner(SYSTEM_TRAY_SELECTION), lambda owner: owner == 0, "the tray to be gone")

    def windows(self):
        """The windows that bear the panel's process id (its top-level windows)."""
        return windows_of(self.process.pid)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def wait_tray(self):
        poll(lambda: self._alive() and selection_owner(SYSTEM_TRAY_SELECTION), bool, "the panel's tray to take "
             + SYSTEM_TRAY_SELECTION)
        return self

    def _alive(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the panel ended with status {self.process.returncode}: {self.output()}")
        return True


class XfcePanel(Panel):
    """xfce4-panel with only its system tray: hosts StatusNotifierItems and XEmbed icons."""

    def __init__(self, test, bus):
        require_programs("xfce4-panel", "busctl")
        super().__init__(test, bus, ["xfce4-panel", "--disable-wm-check"])
        self.wait_tray()
        poll(lambda: self._alive() and bus.property(*WATCHER, "IsStatusNotifierHostRegistered"), bool,
             "the panel to host StatusNotifierItems")


class Trayer(Panel):
    """trayer: a panel that hosts XEmbed icons only."""

    def __init__(self, test, bus):
        require_programs("trayer")
        super().__init__(test, bus, ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "32", "--transparent", "false"])
        self.wait_tray()


# --- The program's StatusNotifierItem and its menu ----------------------------------------------


class StatusNotifierItem:
    """The item a process registered with the panel, and its dbusmenu."""

    def __init__(self, bus, service, path):
        self.bus = bus
        self.service = service
        self.path = path
        self.menu_path = bus.property(service, path, ITEM_INTERFACE, "Menu")

    @classmethod
    def of_process(cls, bus, pid):
        """The item that process `pid` registered, or None."""
        for entry in bus.property(*WATCHER, "RegisteredStatusNotifierItems") or []:
            service, _, path = entry.partition("/")
            if bus.process_of(service) == pid:
                return cls(bus, service, "/" + path)
        return None

    @classmethod
    def wait(cls, bus, pid):
        return poll(lambda: cls.of_process(bus, pid), bool, "the program's StatusNotifierItem at the panel")

    def property(self, name):
        return self.bus.property(self.service, self.path, ITEM_INTERFACE, name)

    def activate(self):
        """What a panel does on a left click."""
        self.bus.busctl("call", self.service, self.path, ITEM_INTERFACE, "Activate", "ii", "0", "0")

    def entries(self):
        """The menu's entries as the panel reads them: (id, label, enabled) each, in menu
        order, separators left out. A panel says AboutToShow first."""
        self.bus.busctl("call", self.service, self.menu_path, MENU_INTERFACE, "AboutToShow", "i", "0")
        answer = self.bus.busctl("call", self.service, self.menu_path, MENU_INTERFACE, "GetLayout", "iias", "0",
                                 "-1", "0")
        _revision, (_root, _properties, children) = answer["data"]
        entries = []
        for child in children:
            entry_id, properties, _ = child["data"]
            if properties.get("type", {}).get("data") == "separator":
                continue
            label = properties.get("label", {}).get("data", "")
            enabled = properties.get("enabled", {}).get("data", True)
            entries.append((entry_id, label, enabled))
        return entries

    def shown_labels(self):
        """What the panel shows of each entry: dbusmenu's mnemonic markers taken out."""
        return [(shown_dbusmenu_label(label), enabled) for _, label, enabled in self.entries()]

    def choose(self, shown):
        """Clicks the entry that shows `shown`, as the panel does (AboutToShow, then the
        click event); ids are not positions, so the entry is found by its label."""
        for entry_id, label, _ in self.entries():
            if shown_dbusmenu_label(label) == shown:
                self.bus.busctl("call", self.service, self.menu_path, MENU_INTERFACE, "Event", "isvu",
                                str(entry_id), "clicked", "i", "0", "0")
                return
        raise AssertionError(f"no menu entry shows {shown!r}: {self.entries()}")


class NotifyCalls:
    """The desktop notifications that programs send on the bus (org.freedesktop.
    Notifications.Notify), as dbus-monitor prints them; no notification server is needed
    for the calls to be seen."""

    def __init__(self, test, bus):
        require_programs("dbus-monitor")
        self.log_path = bus.root / "notify.log"
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["dbus-monitor", "--address", bus.address,
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        test.addCleanup(stop, self.process)
        # Monitoring has begun once the bus has told the monitor that it lost its name.
        poll(self.text, lambda text: "NameLost" in text, "dbus-monitor to watch the bus")

    def text(self):
        if self.process.poll() is not None:
            raise AssertionError(f"dbus-monitor ended: {self.log_path.read_text(errors='replace')}")
        return self.log_path.read_text(encoding="utf-8", errors="replace")


def shown_dbusmenu_label(label):
    """A dbusmenu label as a panel shows it: "__" shows "_", "_" before another
    character marks that one as the mnemonic and is not shown."""
    return re.sub(r"_(.)", r"\1", label, flags=re.S)


# --- The program's XEmbed icon ------------------------------------------------------------------


def parent_window(window):
    out = run("xwininfo", "-children", "-id", str(window), check=False).decode()
    match = re.search(r"Parent window id:\s+(0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else 0


def embedded_icon(pid, panel):
    """The program's icon window when it is shown inside the panel, else None: an XEmbed
    tray reparents the icon into a socket window of its own."""
    panel_windows = panel.windows()
    for window in windows_of(pid):
        ancestor, depth = parent_window(window), 0
        while ancestor and depth < 8:
            if ancestor in panel_windows:
                return window if "IsViewable" in run("xwininfo", "-id", str(window)).decode() else None
            ancestor, depth = parent_window(ancestor), depth + 1
    return None


def windows_of(pid):
    """The windows anywhere on the display that bear process `pid`'s id (_NET_WM_PID)."""
    out = run("xdotool", "search", "--pid", str(pid), check=False)
    return {int(w) for w in out.split()}
