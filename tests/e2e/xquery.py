"""Window state and selection owners as other X clients see them: xprop, xwininfo and
xdotool's window search, and libxcb for who owns a selection (no command-line client
tells the owner). Shared by the end-to-end tests and the benchmark."""

import ctypes
import re
from dataclasses import dataclass

from harness import run, text


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int

    def centre(self):
        return (self.x + self.width // 2, self.y + self.height // 2)


def client_rect(window):
    """The window's own (client) area in root coordinates, without the frame."""
    info = text("xwininfo", "-id", str(window))

    def field(name):
        return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))

    return Rect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def frame_extents(window):
    """(left, right, top, bottom) of the window manager's frame, or None before it framed."""
    out = run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False).decode()
    match = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return tuple(int(v) for v in match.groups()) if match else None


def frame_rect(window):
    """The outer rectangle of the window, frame included, in root coordinates."""
    left, right, top, bottom = frame_extents(window) or (0, 0, 0, 0)
    inner = client_rect(window)
    return Rect(inner.x - left, inner.y - top, inner.width + left + right, inner.height + top + bottom)


def atoms(window, prop):
    """The atom names of an ATOM-list property, empty when unset."""
    out = run("xprop", "-id", str(window), prop, check=False).decode()
    if "=" not in out:
        return []
    return [a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()]


def stacking_order():
    """Managed windows from bottom to top, as the window manager stacks them."""
    out = text("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out)]


def active_window():
    out = run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False).decode()
    match = re.search(r"0x[0-9a-fA-F]+", out)
    return int(match.group(0), 16) if match else 0


def visible_windows(pid):
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
    return [int(w) for w in out.split()]


def window_name(window):
    out = run("xprop", "-id", str(window), "_NET_WM_NAME", check=False).decode()
    match = re.search(r'=\s*"(.*)"', out)
    return match.group(1) if match else ""


def normal_hints(window):
    return text("xprop", "-id", str(window), "WM_NORMAL_HINTS")


# --- Selection owners, through libxcb --------------------------------------------------------


class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class Reply(ctypes.Structure):
    # The head shared by xcb's InternAtom and GetSelectionOwner replies, then the atom
    # or the owner.
    _fields_ = [
        ("response_type", ctypes.c_uint8),
        ("pad", ctypes.c_uint8),
        ("sequence", ctypes.c_uint16),
        ("length", ctypes.c_uint32),
        ("value", ctypes.c_uint32),
    ]


def selection_owner(selection):
    """The window that owns `selection` on the X display, 0 when none does (through libxcb,
    since no command-line client tells the owner)."""
    xcb = ctypes.CDLL("libxcb.so.1")
    libc = ctypes.CDLL(None)
    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
    xcb.xcb_intern_atom.restype = Cookie
    xcb.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
    xcb.xcb_get_selection_owner.restype = Cookie
    xcb.xcb_get_selection_owner.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    for reply in (xcb.xcb_intern_atom_reply, xcb.xcb_get_selection_owner_reply):
        reply.restype = ctypes.POINTER(Reply)
        reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
    libc.free.argtypes = [ctypes.c_void_p]

    def value(reply):
        if not reply:
            return 0
        found = reply.contents.value
        libc.free(ctypes.cast(reply, ctypes.c_void_p))
        return found

    connection = xcb.xcb_connect(None, None)
    try:
        name = selection.encode()
        atom = value(xcb.xcb_intern_atom_reply(connection, xcb.xcb_intern_atom(connection, 0, len(name), name), None))
        return value(
            xcb.xcb_get_selection_owner_reply(connection, xcb.xcb_get_selection_owner(connection, atom), None)
        )
    finally:
        xcb.xcb_disconnect(connection)
