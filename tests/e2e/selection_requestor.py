"""A selection requestor of the tests' own, through libxcb: it asks for targets that no
command-line client asks for as a test needs them (TIMESTAMP, MULTIPLE with a list of
its own), reads the answer's property as it is, and can stop in the middle of a
transfer in pieces (INCR), as a reader that hangs or has gone does. It can also take a
selection and go at once, as a short-lived copying program does."""

import ctypes
import select
import time

from harness import DEFAULT_TIMEOUT
from xquery import Cookie

XCB_SELECTION_NOTIFY = 31
XCB_PROPERTY_NOTIFY = 28
XCB_WINDOW_CLASS_INPUT_ONLY = 2
XCB_CW_EVENT_MASK = 1 << 11
XCB_EVENT_MASK_PROPERTY_CHANGE = 1 << 22
XCB_PROP_MODE_REPLACE = 0
XCB_ATOM_NONE = 0
XCB_ATOM_ANY = 0
XCB_ATOM_ATOM = 4
XCB_CURRENT_TIME = 0


class AtomReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad", ctypes.c_uint8),
                ("sequence", ctypes.c_uint16), ("length", ctypes.c_uint32), ("atom", ctypes.c_uint32)]


class NameReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad", ctypes.c_uint8),
                ("sequence", ctypes.c_uint16), ("length", ctypes.c_uint32),
                ("name_len", ctypes.c_uint16)]


class PropertyReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("format", ctypes.c_uint8),
                ("sequence", ctypes.c_uint16), ("length", ctypes.c_uint32), ("type", ctypes.c_uint32),
                ("bytes_after", ctypes.c_uint32), ("value_len", ctypes.c_uint32)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad", ctypes.c_uint8),
                ("sequence", ctypes.c_uint16), ("time", ctypes.c_uint32), ("requestor", ctypes.c_uint32),
                ("selection", ctypes.c_uint32), ("target", ctypes.c_uint32), ("property", ctypes.c_uint32)]


class ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


def _library():
    xcb = ctypes.CDLL("libxcb.so.1")
    signatures = {
        "xcb_connect": (ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_void_p]),
        "xcb_disconnect": (None, [ctypes.c_void_p]),
        "xcb_connection_has_error": (ctypes.c_int, [ctypes.c_void_p]),
        "xcb_flush": (ctypes.c_int, [ctypes.c_void_p]),
        "xcb_generate_id": (ctypes.c_uint32, [ctypes.c_void_p]),
        "xcb_get_file_descriptor": (ctypes.c_int, [ctypes.c_void_p]),
        "xcb_get_setup": (ctypes.c_void_p, [ctypes.c_void_p]),
        "xcb_setup_roots_iterator": (ScreenIterator, [ctypes.c_void_p]),
        "xcb_poll_for_event": (ctypes.c_void_p, [ctypes.c_void_p]),
        "xcb_create_window": (Cookie, [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                       ctypes.c_int16, ctypes.c_int16, ctypes.c_uint16, ctypes.c_uint16,
                                       ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint32,
                                       ctypes.c_void_p]),
        "xcb_intern_atom": (Cookie, [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]),
        "xcb_intern_atom_reply": (ctypes.POINTER(AtomReply), [ctypes.c_void_p, Cookie, ctypes.c_void_p]),
        "xcb_get_atom_name": (Cookie, [ctypes.c_void_p, ctypes.c_uint32]),
        "xcb_get_atom_name_reply": (ctypes.POINTER(NameReply), [ctypes.c_void_p, Cookie, ctypes.c_void_p]),
        "xcb_get_atom_name_name": (ctypes.c_void_p, [ctypes.c_void_p]),
        "xcb_convert_selection": (Cookie, [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                           ctypes.c_uint32, ctypes.c_uint32]),
        "xcb_set_selection_owner": (Cookie, [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]),
        "xcb_change_property": (Cookie, [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                         ctypes.c_uint32, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_void_p]),
        "xcb_get_property": (Cookie, [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]),
        "xcb_get_property_reply": (ctypes.POINTER(PropertyReply), [ctypes.c_void_p, Cookie, ctypes.c_void_p]),
        "xcb_get_property_value": (ctypes.c_void_p, [ctypes.c_void_p]),
        "xcb_get_property_value_length": (ctypes.c_int, [ctypes.c_void_p]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(xcb, name)
        function.restype = result
        function.argtypes = arguments
    return xcb


class Requestor:
    """One connection to the X display with a window of its own, whose properties take
    the selection owner's answers."""

    def __init__(self, test):
        self.xcb = _library()
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        self.connection = self.xcb.xcb_connect(None, None)
        if self.xcb.xcb_connection_has_error(self.connection):
            raise AssertionError("cannot reach the X display")
        test.addCleanup(self.close)
        root = ctypes.c_uint32.from_address(self.xcb.xcb_setup_roots_iterator(
            self.xcb.xcb_get_setup(self.connection)).data).value
        self.window = self.xcb.xcb_generate_id(self.connection)
        mask = (ctypes.c_uint32 * 1)(XCB_EVENT_MASK_PROPERTY_CHANGE)
        self.xcb.xcb_create_window(self.connection, 0, self.window, root, 0, 0, 1, 1, 0,
                                   XCB_WINDOW_CLASS_INPUT_ONLY, 0, XCB_CW_EVENT_MASK, mask)
        self.xcb.xcb_flush(self.connection)

    def close(self):
        if self.connection:
            self.xcb.xcb_disconnect(self.connection)
            self.connection = None

    def atom(self, name):
        encoded = name.encode()
        reply = self.xcb.xcb_intern_atom_reply(
            self.connection, self.xcb.xcb_intern_atom(self.connection, 0, len(encoded), encoded), None)
        atom = reply.contents.atom
        self.libc.free(ctypes.cast(reply, ctypes.c_void_p))
        return atom

    def atom_name(self, atom):
        reply = self.xcb.xcb_get_atom_name_reply(
            self.connection, self.xcb.xcb_get_atom_name(self.connection, atom), None)
        name = ctypes.string_at(self.xcb.xcb_get_atom_name_name(reply), reply.contents.name_len).decode()
        self.libc.free(ctypes.cast(reply, ctypes.c_void_p))
        return name

    def convert(self, target, property_name, selection="CLIPBOARD"):
        """Asks the owner of `selection` for `target` into the property `property_name`;
        the property it names in its answer, None when it refused."""
        self.xcb.xcb_convert_selection(self.connection, self.window, self.atom(selection),
                                       self.atom(target), self.atom(property_name), XCB_CURRENT_TIME)
        self.xcb.xcb_flush(self.connection)
        notify = self.wait_for(XCB_SELECTION_NOTIFY, SelectionNotify, f"the answer for {target}")
        return None if notify.property == XCB_ATOM_NONE else self.atom_name(notify.property)

    def put_atoms(self, property_name, type_name, names):
        """Sets a property of the window to a list of atoms."""
        values = (ctypes.c_uint32 * len(names))(*(self.atom(name) for name in names))
        self.xcb.xcb_change_property(self.connection, XCB_PROP_MODE_REPLACE, self.window,
                                     self.atom(property_name), self.atom(type_name), 32, len(names), values)
        self.xcb.xcb_flush(self.connection)

    def read(self, property_name):
        """The property as (type name, format, bytes), left in place; None when unset."""
        reply = self.xcb.xcb_get_property_reply(
            self.connection,
            self.xcb.xcb_get_property(self.connection, 0, self.window, self.atom(property_name),
                                      XCB_ATOM_ANY, 0, 1 << 28),
            None)
        try:
            if not reply or reply.contents.type == XCB_ATOM_NONE:
                return None
            value = ctypes.string_at(self.xcb.xcb_get_property_value(reply),
                                     self.xcb.xcb_get_property_value_length(reply))
            return self.atom_name(reply.contents.type), reply.contents.format, value
        finally:
            self.libc.free(ctypes.cast(reply, ctypes.c_void_p))

    def read_atoms(self, property_name):
        """The names of the atoms in an ATOM or ATOM_PAIR property, in order."""
        _, _, value = self.read(property_name)
        atoms = (ctypes.c_uint32 * (len(value) // 4)).from_buffer_copy(value)
        return [self.atom_name(atom) if atom else None for atom in atoms]

    def take_and_go(self, selection="CLIPBOARD"):
        """Takes `selection` and closes the connection at once, as a program that copies
        and ends does; its window goes with it."""
        self.xcb.xcb_set_selection_owner(self.connection, self.window, self.atom(selection),
                                         XCB_CURRENT_TIME)
        self.atom(selection)  # a round trip: the request has reached the server
        self.close()

    def wait_for(self, kind, structure, what, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        descriptor = self.xcb.xcb_get_file_descriptor(self.connection)
        while True:
            while event := self.xcb.xcb_poll_for_event(self.connection):
                found = structure.from_buffer_copy(ctypes.string_at(event, ctypes.sizeof(structure)))
                response_type = ctypes.c_uint8.from_address(event).value & 0x7F
                self.libc.free(event)
                if response_type == kind:
                    return found
            if self.xcb.xcb_connection_has_error(self.connection):
                raise AssertionError(f"the X connection broke while waiting for {what}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
            select.select([descriptor], [], [], left)
