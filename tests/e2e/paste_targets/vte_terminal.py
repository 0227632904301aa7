"""A VTE terminal (the widget of xfce4-terminal and GNOME's terminals) for the paste
tests, in a window titled argv[2]: its shell reads what is typed or pasted without line
editing and writes it to the file argv[1] as it comes."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402

# The same reader as the xterm's: no line editing (the text comes without a line end), no
# echo, every byte into the file as it arrives.
READER = 'stty -icanon -echo && exec cat > "$1"'


def main(path, title):
    window = Gtk.Window(title=title)
    terminal = Vte.Terminal()
    terminal.spawn_async(
        Vte.PtyFlags.DEFAULT, None, ["/bin/sh", "-c", READER, "sh", path], None,
        GLib.SpawnFlags.DEFAULT, None, None, -1, None, None, None,
    )
    terminal.connect("child-exited", lambda *_: Gtk.main_quit())
    window.add(terminal)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    terminal.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
