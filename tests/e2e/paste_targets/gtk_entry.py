"""A GTK 3 entry for the paste tests: one Gtk.Entry in a window titled argv[2], which
writes its text to the file argv[1] (UTF-8) once shown and after every change."""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def write_text(path, text):
    with open(path + ".new", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".new", path)


def main(path, title):
    window = Gtk.Window(title=title)
    window.set_default_size(400, 60)
    entry = Gtk.Entry()
    entry.connect("changed", lambda field: write_text(path, field.get_text()))
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()
    GLib.idle_add(lambda: write_text(path, "") and False)
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
