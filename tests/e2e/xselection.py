"""Who owns an X selection, through libxcb (no command-line client tells the owner).
Shared by the end-to-end tests and the benchmark; Python's standard library only."""

import ctypes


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
