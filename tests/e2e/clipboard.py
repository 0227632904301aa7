"""The CLIPBOARD selection as another program sees it: owned and read by xclip."""

import subprocess
import uuid

from harness import poll, read_text


class Clipboard:
    """Owns or reads the CLIPBOARD selection from separate xclip processes."""

    def __init__(self, test):
        self._owners = []
        test.addCleanup(self._stop_owners)

    def read(self):
        """The clipboard's text as UTF-8 text, or None when no one offers text."""
        return read_text(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"])

    def own(self, value):
        """Puts value on the clipboard from an xclip process, and waits until it is there."""
        owner = subprocess.Popen(
            ["xclip", "-quiet", "-i", "-selection", "clipboard"],
            stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        owner.stdin.write(value.encode("utf-8"))
        owner.stdin.close()
        self._owners.append(owner)
        poll(self.read, lambda seen: seen == value, f"xclip to own the clipboard with {value!r}")

    def after(self, action):
        """Puts a fresh marker on the clipboard, runs action, and returns the clipboard's text
        once it has changed from the marker (None when the new owner offers no text)."""
        marker = f"marker-{uuid.uuid4().hex}"
        self.own(marker)
        action()
        return poll(self.read, lambda seen: seen != marker, "the clipboard to change")

    def _stop_owners(self):
        for owner in self._owners:
            if owner.poll() is None:
                owner.kill()
            owner.wait()
