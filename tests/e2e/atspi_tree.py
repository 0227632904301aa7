"""What a screen reader finds in the program's accessibility tree (pyatspi, for Debian's
python3)."""

import os
import subprocess

import pyatspi

from harness import stop_group


def start_accessibility_bus():
    """Starts the AT-SPI bus on this D-Bus session; returns what stops it again. Start it
    once per process: pyatspi keeps the connection it first makes."""
    assert "DBUS_SESSION_BUS_ADDRESS" in os.environ, "run under dbus-run-session"
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                stdin=subprocess.DEVNULL, start_new_session=True)

    # Its accessibility bus runs in the same process group.
    return lambda: stop_group(launcher)


def find_text(node, name, depth=0):
    """The text element named `name` under `node`, or None."""
    if node is None or depth > 25:
        return None
    try:
        if node.name == name and node.getRole() == pyatspi.ROLE_TEXT:
            return node
        for child in node:
            found = find_text(child, name, depth + 1)
            if found is not None:
                return found
    except Exception:  # an element that went away while we walked the tree
        return None
    return None
