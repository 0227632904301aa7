"""The keeper mode as other programs meet it: the process that serves a copied text after
the window has closed answers readers as any X11 clipboard owner does (each target of
text in its encoding, TARGETS, TIMESTAMP and MULTIPLE), gives a text of megabytes in
pieces to xclip and xsel alike, serves on while one reader stops in the middle of its
pieces, and ends once the clipboard is no longer its, however it went. The program hands
the mode over to pomutaro-keeper beside it, and serves it itself where there is none."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from clipboard import Clipboard
from harness import binary, require_package, run, stop
from home import Home
from selection_requestor import Requestor
from test_clipboard import stop_keepers
from xquery import selection_owner

LATIN1 = "café crème ×½ ¿\tnaïve\n"
JAPANESE = "ぽむたろ 髙橋①㈱～\r\n二行目\rおわり\n"
# 8 MiB of UTF-8, more than one property takes at once.
BIG = "".join(f"スロット {n:07d} の長いテキスト snippet\n" for n in range(8 * 1024 * 1024 // 48 + 1))

XCLIP = ["xclip", "-o", "-selection", "clipboard", "-t"]


def read_bytes(command):
    """What a clipboard reader prints, or None when it fails (the target is refused)."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=120)
    return done.stdout if done.returncode == 0 else None


class KeeperTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)
        self.clipboard = Clipboard(self)
        self.addCleanup(stop_keepers, self.home)

    def keep(self, text, program=None):
        """A keeper serving `text`, taken over as from the closing window (an xclip here)."""
        self.clipboard.own("the window's copy")
        keeper = subprocess.Popen([program or binary(), "--keep-clipboard"], env=self.home.environment(),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(stop, keeper)  # ends one that a failed test left serving
        units = text.encode("utf-16-le")
        keeper.stdin.write(struct.pack("=qq", selection_owner("CLIPBOARD"), len(units) // 2) + units)
        keeper.stdin.close()
        said = keeper.stdout.readline()
        keeper.stdout.close()
        self.assertEqual(said, b"keeping\n")
        return keeper

    def assert_ends_after(self, keeper, action):
        action()
        self.assertEqual(keeper.wait(timeout=60), 0, "the keeper ends once the clipboard is another's")

    def test_each_target_of_text_gives_the_text_in_its_encoding(self):
        for text in (LATIN1, JAPANESE):
            fits = all(ord(c) < 0x100 for c in text)
            utf8 = text.encode("utf-8")
            latin1 = text.encode("latin-1") if fits else None
            rows = {
                "UTF8_STRING": utf8,
                "text/plain;charset=utf-8": utf8,
                "text/plain": utf8,
                # STRING is Latin-1 alone: refused for a text that does not fit it.
                "STRING": latin1,
                # TEXT leaves the encoding to the owner: Latin-1 where the text fits it.
                "TEXT": latin1 if fits else utf8,
                "image/png": None,
            }
            with self.subTest(text=text):
                keeper = self.keep(text)
                for target, expected in rows.items():
                    with self.subTest(target=target):
                        self.assertEqual(read_bytes(XCLIP + [target]), expected)
                offered = read_bytes(XCLIP + ["TARGETS"]).decode().split()
                self.assertCountEqual(
                    offered,
                    ["TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8",
                     "text/plain", "TEXT"] + (["STRING"] if fits else []))
                self.assert_ends_after(keeper, lambda: self.clipboard.own("a later copy"))

    def test_the_keeper_mode_runs_in_the_light_keeper_and_without_it(self):
        alone = Path(tempfile.mkdtemp(prefix="pomutaro-alone-"))
        self.addCleanup(shutil.rmtree, alone)
        shutil.copy2(binary(), alone / "pomutaro")
        programs = {
            # Handed over to the keeper built beside it, with the same command line.
            "beside pomutaro-keeper": (binary(), "pomutaro-keeper"),
            # A program with no keeper beside it serves the text itself.
            "alone": (str(alone / "pomutaro"), "pomutaro"),
        }
        for case, (program, runs) in programs.items():
            with self.subTest(case=case):
                keeper = self.keep(JAPANESE, program)
                self.assertEqual(Path(os.readlink(f"/proc/{keeper.pid}/exe")).name, runs)
                self.assertEqual(read_bytes(XCLIP + ["UTF8_STRING"]), JAPANESE.encode("utf-8"))
                self.assert_ends_after(keeper, lambda: self.clipboard.own("a later copy"))

    def test_a_text_of_megabytes_goes_whole_in_pieces_to_each_reader(self):
        require_package("xsel", "xsel")
        keeper = self.keep(BIG)
        requestor = Requestor(self)
        self.assertEqual(requestor.convert("UTF8_STRING", "BIG"), "BIG")
        kind, _, _ = requestor.read("BIG")
        self.assertEqual(kind, "INCR", "a text of megabytes goes in pieces")
        requestor.close()  # a reader that goes in the middle of its pieces
        readers = {
            "xclip": XCLIP + ["UTF8_STRING"],
            "xsel": ["xsel", "--output", "--clipboard"],
        }
        for name, command in readers.items():
            with self.subTest(reader=name):
                self.assertEqual(read_bytes(command), BIG.encode("utf-8"))
        self.assert_ends_after(keeper, lambda: self.clipboard.own("a later copy"))

    def test_a_reader_that_stops_taking_pieces_holds_up_no_one(self):
        keeper = self.keep(BIG)
        stalled = Requestor(self)
        self.assertEqual(stalled.convert("UTF8_STRING", "BIG"), "BIG")
        kind, _, _ = stalled.read("BIG")
        self.assertEqual(kind, "INCR")
        # It never deletes the property, so no piece follows; others read meanwhile.
        self.assertEqual(read_bytes(XCLIP + ["UTF8_STRING"]), BIG.encode("utf-8"))
        self.assertIn("UTF8_STRING", read_bytes(XCLIP + ["TARGETS"]).decode().split())
        # A text under way goes on after another program copies, but one whose reader has
        # stopped does not keep the keeper for ever.
        self.assert_ends_after(keeper, lambda: self.clipboard.own("a later copy"))

    def test_timestamp_and_multiple_are_answered_as_the_icccm_asks(self):
        keeper = self.keep(JAPANESE)
        requestor = Requestor(self)
        self.assertEqual(requestor.convert("TIMESTAMP", "STAMP"), "STAMP")
        kind, size, value = requestor.read("STAMP")
        self.assertEqual((kind, size, len(value)), ("INTEGER", 32, 4))
        self.assertNotEqual(struct.unpack("=I", value)[0], 0, "the time the keeper took the clipboard")
        # Each pair of MULTIPLE is converted alone; a target not served gets None.
        requestor.put_atoms("LIST", "ATOM_PAIR",
                            ["UTF8_STRING", "P1", "TARGETS", "P2", "image/png", "P3", "MULTIPLE", "P4"])
        self.assertEqual(requestor.convert("MULTIPLE", "LIST"), "LIST")
        self.assertEqual(requestor.read_atoms("LIST"),
                         ["UTF8_STRING", "P1", "TARGETS", "P2", "image/png", None, "MULTIPLE", None])
        self.assertEqual(requestor.read("P1"), ("UTF8_STRING", 8, JAPANESE.encode("utf-8")))
        self.assertIn("UTF8_STRING", requestor.read_atoms("P2"))
        self.assertIsNone(requestor.read("P3"))
        self.assertIsNone(requestor.convert("image/png", "P5"), "a target not served alone is refused")
        self.assert_ends_after(keeper, lambda: self.clipboard.own("a later copy"))

    def test_the_keeper_ends_however_the_clipboard_stops_being_its(self):
        require_package("xsel", "xsel")
        ways = {
            "another program copies": lambda: self.clipboard.own("a later copy"),
            # The keeper learns it only from the X server: the owner is gone by then.
            "a program copies and ends at once": lambda: Requestor(self).take_and_go(),
            "a program empties the clipboard": lambda: run("xsel", "--clear", "--clipboard"),
        }
        for way, action in ways.items():
            with self.subTest(way=way):
                self.assert_ends_after(self.keep(JAPANESE), action)


if __name__ == "__main__":
    unittest.main()
