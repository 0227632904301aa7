"""A GTK entry for the paste tests: one Gtk.Entry in a window titled argv[2], which
writes its text to the file argv[1] (UTF-8) once shown and after every change. GTK 3,
or GTK 4 when argv[3] is "4"."""

import os
import sys

import gi

GTK_VERSION = "4.0" if sys.argv[3:] == ["4"] else "3.0"
gi.require_version("Gtk", GTK_VERSION)
from gi.repository import GLib, Gtk  # noqa: E402


def write_text(path, text):
    with open(path + ".new", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".new", path)


def main(path, title):
    entry = Gtk.Entry()
    entry.connect("changed", lambda field: write_text(path, field.get_text()))
    window = Gtk.Window(title=title)
    window.set_default_size(400, 60)
    if GTK_VERSION == "3.0":
        window.add(entry)
        window.connect("destroy", Gtk.main_quit)
        window.show_all()
    else:
        loop = GLib.MainLoop()
        window.set_child(entry)
        window.connect("close-request", lambda _: loop.quit() or False)
        window.present()
    entry.grab_focus()
    GLib.idle_add(lambda: write_text(path, "") and False)
    if GTK_VERSION == "3.0":
        Gtk.main()
    else:
        loop.run()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
