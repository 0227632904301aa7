"""`pomutaro --copy N`: a second process asks the running window to copy slot N, as a
desktop shortcut does; a plain second start brings the window to the front instead of
opening another. Checked as other programs see it: the command's exit status and
messages, the clipboard read with xclip after the command has ended, the active window,
and raw clients and stand-in servers on the window's socket, including ones running as
another user."""

import os
import signal
import socket
import subprocess
import sys
import unittest

from clipboard import Clipboard
from harness import binary, poll, run, stop
from home import Home
from program import Pomutaro
from xquery import active_window, visible_windows

SOCKET_NAME = "pomutaro-copy.socket"
COPIED, NO_WINDOW, BAD_USAGE, NO_ANSWER = 0, 1, 2, 3


def display_name(display):
    """The X display as the window names it in its greeting: ":0.0" and "unix:0" are ":0"."""
    host, _, number = display.rpartition(":")
    return f"x11/{'' if host == 'unix' else host}:{number.split('.')[0]}"


GREETING = f"pomutaro/1 {display_name(os.environ.get('DISPLAY', ''))}\n".encode()

SLOT_TEXTS = {
    1: "first slot",
    2: "ぽむたろ 髙橋①㈱～",
    3: "  slot three  ",
    4: "",
    5: "five",
    6: "six",
}


def socket_path(home):
    return home.root / "runtime" / SOCKET_NAME


def copy_command(home, *arguments):
    """Runs `pomutaro --copy ARGUMENTS...` to its end; returns the finished process."""
    return subprocess.run(
        [binary(), "--copy", *arguments],
        env=home.environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=30,
    )


def wait_serving(home):
    """Waits until a window serves the socket: a copy request of slot 1 succeeds."""
    poll(lambda: copy_command(home, "1").returncode, lambda status: status == COPIED, "a window to serve --copy")


def raw_exchange(path, payload, hang_up=True):
    """Connects to the socket, sends payload (bytes, possibly empty), optionally closes the
    sending side, and returns what the window answers before it hangs up."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(15)
        client.connect(str(path))
        try:
            client.sendall(payload)
            if hang_up:
                client.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the window hung up while we were still sending
        return receive_all(client)


def receive_all(client):
    received = b""
    try:
        while chunk := client.recv(4096):
            received += chunk
    except ConnectionResetError:
        pass
    return received


def start_serving_window(test):
    """Gives `test` a home with SLOT_TEXTS, a clipboard and a window that serves --copy."""
    test.home = Home(test)
    for n, text in SLOT_TEXTS.items():
        test.home.put_slot(n, text)
    test.clipboard = Clipboard(test)
    test.app = Pomutaro(test, test.home).wait_ready()
    wait_serving(test.home)


class CopyCommandTest(unittest.TestCase):
    """One window running; commands and raw clients against it."""

    def setUp(self):
        start_serving_window(self)

    def assertCopies(self, slot):
        """--copy slot succeeds, and once it has ended the clipboard holds the slot's text."""
        self.clipboard.own(f"marker before --copy {slot}")
        done = copy_command(self.home, str(slot))
        self.assertEqual(done.returncode, COPIED, done.stderr.decode())
        self.assertEqual(done.stderr, b"")
        self.assertEqual(self.clipboard.read(), SLOT_TEXTS[slot])

    def assertWindowUntouched(self, marker):
        self.assertTrue(self.app.running(), self.app.log())
        self.assertEqual(self.clipboard.read(), marker)

    def test_copy_puts_the_slot_on_the_clipboard_and_a_later_copy_replaces_it(self):
        for slot in (3, 1, 2, 4):
            with self.subTest(slot=slot):
                self.assertCopies(slot)
        self.assertTrue(self.app.running())
        for n, text in SLOT_TEXTS.items():
            self.assertEqual(self.home.slot_bytes(n), text.encode("cp932"), "copying writes no file")

    def test_a_bad_slot_number_gives_usage_and_leaves_the_window_alone(self):
        cases = {
            "zero": ["0"],
            "seven": ["7"],
            "not a number": ["x"],
            "missing": [],
            "empty": [""],
            "two digits": ["03"],
            "negative": ["-1"],
            "a second number": ["3", "4"],
        }
        for name, arguments in cases.items():
            with self.subTest(name):
                marker = f"marker {name}"
                self.clipboard.own(marker)
                done = copy_command(self.home, *arguments)
                self.assertEqual(done.returncode, BAD_USAGE)
                message = done.stderr.decode()
                self.assertIn("使い方: pomutaro --copy N", message)
                self.assertIn("Usage: pomutaro --copy N", message)
                self.assertEqual(done.stdout, b"")
                self.assertWindowUntouched(marker)
        self.assertCopies(5)

    def test_malformed_requests_are_ignored_and_the_next_good_one_is_served(self):
        path = socket_path(self.home)
        cases = {
            "garbage line": b"hello there\n",
            "slot out of range": b"copy 7\n",
            "slot zero": b"copy 0\n",
            "upper case": b"COPY 3\n",
            "carriage return": b"copy 3\r\n",
            "text after the request": b"copy 3\nextra",
            "two requests": b"copy 3\ncopy 4\n",
            "NUL bytes": b"\0" * 64,
            "oversized, no line end": b"copy 3" * 20000,
            "oversized line": b"x" * 100000 + b"\n",
            "half-written, then hung up": b"copy ",
            "nothing, then hung up": b"",
        }
        for name, payload in cases.items():
            with self.subTest(name):
                marker = f"marker {name}"
                self.clipboard.own(marker)
                self.assertEqual(raw_exchange(path, payload), GREETING, "the window answers nothing")
                self.assertWindowUntouched(marker)
                self.assertCopies(3)

    def test_a_silent_or_stalled_client_neither_blocks_the_window_nor_stays_connected(self):
        path = socket_path(self.home)
        for name, payload in {"silent": b"", "stalled mid-request": b"copy 2"}.items():
            with self.subTest(name), socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                client.settimeout(15)
                client.connect(str(path))
                client.sendall(payload)
                # While that client keeps its connection open and says nothing more, the
                # window serves others at once...
                self.assertCopies(6)
                self.assertCopies(1)
                # ...and hangs up on it before long, having only greeted it.
                self.assertEqual(receive_all(client), GREETING)
                self.assertTrue(self.app.running())

    def test_a_good_request_from_a_raw_client_is_answered_ok(self):
        # The request and the answer, as the command exchanges them.
        self.clipboard.own("marker")
        self.assertEqual(raw_exchange(socket_path(self.home), b"copy 2\n", hang_up=False), GREETING + b"ok\n")
        self.assertEqual(self.clipboard.read(), SLOT_TEXTS[2])
        # A client that hangs up before the answer costs the window nothing.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.connect(str(socket_path(self.home)))
            client.sendall(b"copy 5\n")
        self.assertCopies(4)

    def test_the_socket_is_private_to_the_user(self):
        folder = socket_path(self.home).parent
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(socket_path(self.home)).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(socket_path(self.home)).st_uid, os.geteuid())


# A client as the unprivileged user "nobody": it connects to the socket and sends a good
# request, and prints what happened.
NOBODY_CLIENT = """
import socket, sys
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.settimeout(15)
try:
    client.connect(sys.argv[1])
except PermissionError:
    print("refused at connect"); sys.exit()
try:
    client.sendall(b"copy 2\\n")
    reply = client.recv(64)
except (BrokenPipeError, ConnectionResetError):
    reply = b""
print("answered " + reply.decode() if reply else "hung up")
"""

NOBODY = 65534
# A Python that nobody may run: the system's, not one under root's home.
NOBODY_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


@unittest.skipUnless(os.geteuid() == 0, "running a client as another user needs root")
class OtherUserTest(unittest.TestCase):
    """Two layers keep other users out: the file modes of the runtime folder and socket,
    and the window, which checks the peer's user id of every connection."""

    def setUp(self):
        start_serving_window(self)

    def as_nobody(self):
        done = run(
            "setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
            NOBODY_PYTHON, "-c", NOBODY_CLIENT, str(socket_path(self.home)),
        )
        return done.decode().strip()

    def test_another_user_is_refused_by_the_file_modes_and_by_the_window(self):
        path = socket_path(self.home)
        with self.subTest("file modes as the window made them"):
            # The runtime folder is 0700 for root; open the folders above it so that only
            # the runtime folder's and the socket's own modes keep nobody out.
            os.chmod(self.home.root, 0o711)
            self.clipboard.own("marker")
            self.assertEqual(self.as_nobody(), "refused at connect")  # the folder is 0700
            os.chmod(path.parent, 0o711)
            self.assertEqual(self.as_nobody(), "refused at connect")  # the socket is 0600
            self.assertEqual(self.clipboard.read(), "marker")
        with self.subTest("file modes opened: the window itself refuses"):
            os.chmod(path, 0o666)
            self.assertEqual(self.as_nobody(), "hung up")
            self.assertEqual(self.clipboard.read(), "marker")
        with self.subTest("the user's own command still works"):
            os.chmod(path.parent, 0o700)  # the command, like Qt, trusts only a private folder
            done = copy_command(self.home, "2")
            self.assertEqual(done.returncode, COPIED, done.stderr.decode())
            self.assertEqual(self.clipboard.read(), SLOT_TEXTS[2])


class NoWindowTest(unittest.TestCase):
    def setUp(self):
        self.home = Home(self)
        self.home.put_slot(3, "three")
        self.clipboard = Clipboard(self)

    def assertNoWindowMessage(self, done):
        self.assertEqual(done.returncode, NO_WINDOW)
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("ウィンドウが開いていません", lines[0])
        self.assertIn("No ぽむたろ window is running", lines[0])
        self.assertEqual(done.stdout, b"")

    def test_without_a_window_the_command_says_so_and_starts_none(self):
        self.clipboard.own("marker")
        # The command has ended by itself (no window of its own keeps it running).
        self.assertNoWindowMessage(copy_command(self.home, "3"))
        self.assertEqual(self.clipboard.read(), "marker")

    def test_a_window_killed_with_sigkill_leaves_a_socket_that_the_next_start_takes(self):
        first = Pomutaro(self, self.home).wait_ready()
        wait_serving(self.home)
        first.process.send_signal(signal.SIGKILL)
        first.wait_exit()
        self.assertTrue(socket_path(self.home).is_socket(), "the killed window left its socket")
        self.assertNoWindowMessage(copy_command(self.home, "3"))

        self.home.put_slot(3, "from the new window")
        Pomutaro(self, self.home).wait_ready()
        wait_serving(self.home)
        done = copy_command(self.home, "3")
        self.assertEqual(done.returncode, COPIED, done.stderr.decode())
        self.assertEqual(self.clipboard.read(), "from the new window")


class AnswerTest(unittest.TestCase):
    """The command line's answers with no window: each whole, on its own stream."""

    def test_each_answer_goes_whole_to_its_stream_with_its_status(self):
        home = Home(self)
        cases = [
            (["--version"], 0, "stdout", ["ぽむたろ (pomutaro) ", "License: MIT"]),
            (["--help"], 0, "stdout", ["使い方: pomutaro", "--shortcuts paste|copy|remove"]),
            (["--no-such-option"], 2, "stderr", ["unknown option: --no-such-option\n", "Usage:"]),
        ]
        for arguments, status, stream, expected in cases:
            with self.subTest(arguments=arguments):
                done = subprocess.run([binary(), *arguments], env=home.environment(), capture_output=True,
                                      timeout=30)
                self.assertEqual(done.returncode, status)
                answer = getattr(done, stream).decode()
                for part in expected:
                    self.assertIn(part, answer)
                self.assertTrue(answer.endswith("\n"), answer[-80:])
                self.assertEqual(getattr(done, "stderr" if stream == "stdout" else "stdout"), b"")


def plain_start(home, *arguments, output=subprocess.PIPE):
    """Starts `pomutaro ARGUMENTS...` as a second start does; returns the process, which
    either ends by itself or opens a window of its own."""
    return subprocess.Popen(
        [binary(), *arguments],
        env=home.environment(),
        stdin=subprocess.DEVNULL,
        stdout=output,
        stderr=output,
    )


def greeting_at(home):
    """The greeting of whatever serves the socket now, or None."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.settimeout(15)
            client.connect(str(socket_path(home)))
            return client.recv(256)
    except OSError:
        return None


class SecondStartTest(unittest.TestCase):
    """One window per user and display: a plain start while a window shows on the same
    display brings that window to the front and ends; on another display it opens its own,
    which takes the channel over once the first has gone."""

    def setUp(self):
        self.home = Home(self)
        self.home.put_slot(3, "first window")
        self.clipboard = Clipboard(self)

    def test_a_second_start_brings_the_window_forward_and_opens_none(self):
        first = Pomutaro(self, self.home).wait_ready()
        wait_serving(self.home)
        # Another program's window takes the focus: a window of another home, whose
        # socket is its own.
        other = Pomutaro(self, Home(self)).wait_ready()
        for name, hide in {
            "behind another window": lambda: None,
            "minimized": lambda: run("xdotool", "windowminimize", "--sync", str(first.window)),
        }.items():
            with self.subTest(name):
                run("wmctrl", "-i", "-a", hex(other.window))
                poll(active_window, lambda w: w == other.window, "the other window to have the focus")
                hide()
                second = plain_start(self.home)
                _, error = second.communicate(timeout=60)
                self.assertEqual(second.returncode, 0, error.decode())
                self.assertEqual(error, b"")
                poll(active_window, lambda w: w == first.window, "the first window to come to the front")
                self.assertEqual(visible_windows(second.pid), [])
                self.assertTrue(first.running(), first.log())
        # The one window still serves --copy.
        done = copy_command(self.home, "3")
        self.assertEqual(done.returncode, COPIED, done.stderr.decode())
        self.assertEqual(self.clipboard.read(), "first window")

    def test_a_window_on_another_display_keeps_its_own_until_the_first_is_gone(self):
        ends = {
            # The window manager's close, as a task bar asks it.
            "closed": lambda app: (run("wmctrl", "-i", "-c", hex(app.window)), app.wait_exit()),
            "killed": lambda app: (app.process.send_signal(signal.SIGKILL), app.wait_exit()),
        }
        for name, end in ends.items():
            with self.subTest(name):
                first = Pomutaro(self, self.home).wait_ready()
                wait_serving(self.home)
                socket_before = os.stat(socket_path(self.home)).st_ino
                # A window on a display of its own (no display server: Qt's offscreen one).
                second = plain_start(self.home, "-platform", "offscreen", output=subprocess.DEVNULL)
                self.addCleanup(stop, second)
                # It has opened its own window and waits on the side; the first serves
                # on, on the same socket.
                self.assertEqual(greeting_at(self.home), GREETING)
                self.assertIsNone(second.poll())
                self.assertEqual(os.stat(socket_path(self.home)).st_ino, socket_before)

                end(first)
                poll(lambda: greeting_at(self.home), lambda seen: seen == b"pomutaro/1 offscreen\n", "the second window to take over")
                second.send_signal(signal.SIGTERM)
                self.assertEqual(second.wait(timeout=60), 0)
                self.assertFalse(socket_path(self.home).exists(), "a closed window removes its socket")


# A stand-in server at some other socket: greets each client with argv[2] (nothing when
# empty) and notes in argv[3] what each client sent before it hung up.
STAND_IN_SERVER = """
import os, socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
server.listen(8)
print("listening", flush=True)
while True:
    client, _ = server.accept()
    client.settimeout(30)
    received = b""
    try:
        # A client may hang up before the greeting is out.
        client.sendall(sys.argv[2].encode())
        while chunk := client.recv(4096):
            received += chunk
    except OSError:
        pass
    client.close()
    with open(sys.argv[3], "a") as log:
        log.write(repr(received) + "\\n")
"""


class SocketPathTest(unittest.TestCase):
    """Something other than the window's own socket at the socket's path: the window
    never follows, removes or writes over it, and says so once; the command sends nothing
    to a peer that is not a window of this user."""

    def setUp(self):
        self.home = Home(self)
        self.home.put_slot(2, "two")
        self.clipboard = Clipboard(self)

    def stand_in(self, greeting, as_nobody=False):
        """A stand-in server in a folder of its own; returns (its socket, its log)."""
        folder = self.home.root / f"stand-in-{len(greeting)}-{as_nobody}"
        folder.mkdir()
        os.chmod(self.home.root, 0o711)
        os.chmod(folder, 0o777)
        path, log = folder / "server.socket", folder / "received.log"
        command = [NOBODY_PYTHON, "-c", STAND_IN_SERVER, str(path), greeting, str(log)]
        if as_nobody:
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *command]
        server = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, server)
        self.assertEqual(server.stdout.readline(), b"listening\n")
        return path, log

    def received(self, log, count):
        """What the stand-in's clients sent, once `count` have hung up."""
        lines = poll(lambda: log.read_text().splitlines() if log.exists() else [], lambda seen: len(seen) >= count, f"{count} clients of the stand-in")
        return lines

    def assertReportedOnce(self, app):
        reports = [line for line in app.log().splitlines() if str(socket_path(self.home)) in line]
        self.assertEqual(len(reports), 1, app.log())
        self.assertIn("is not this program's socket", reports[0])

    def test_a_file_at_the_socket_path_is_reported_once_and_left_alone(self):
        path = socket_path(self.home)
        path.parent.mkdir(mode=0o700, exist_ok=True)
        path.write_bytes(b"not a socket")
        app = Pomutaro(self, self.home).wait_ready()
        # The window looks on the side now and then; it says so once, and leaves the file.
        poll(lambda: app.log(), lambda log: "is not this program's socket" in log, "the window to report the file")
        done = copy_command(self.home, "2")
        self.assertEqual(done.returncode, NO_WINDOW, done.stderr.decode())
        self.assertIn("No ぽむたろ window is running", done.stderr.decode())
        self.assertEqual(path.read_bytes(), b"not a socket")
        self.assertReportedOnce(app)
        # Once the file is gone, the window serves.
        path.unlink()
        wait_serving(self.home)
        self.assertReportedOnce(app)

    @unittest.skipUnless(os.geteuid() == 0, "a stand-in of another user needs root")
    def test_a_link_at_the_socket_path_is_never_followed_and_no_stranger_gets_a_request(self):
        path = socket_path(self.home)
        path.parent.mkdir(mode=0o700, exist_ok=True)
        cases = {
            # A stranger that greets exactly as the window would.
            "another user's server greeting as a window": (GREETING.decode(), True, NO_WINDOW),
            "this user's server with another greeting": ("SSH-2.0-OpenSSH\n", False, NO_WINDOW),
            "this user's silent server": ("", False, NO_ANSWER),
        }
        app = None
        for name, (greeting, as_nobody, status) in cases.items():
            with self.subTest(name):
                target, log = self.stand_in(greeting, as_nobody)
                # Put in place at once: the window looks at the path now and then.
                link = path.with_name("new-link")
                link.symlink_to(target)
                os.replace(link, path)
                clients = 1
                if app is None:
                    # The start looks for a running window there first, and so is a client.
                    app = Pomutaro(self, self.home).wait_ready()
                    poll(lambda: app.log(), lambda log: "is not this program's socket" in log, "the window to report the link")
                    clients = 2
                self.clipboard.own("marker")
                done = copy_command(self.home, "2")
                self.assertEqual(done.returncode, status, done.stderr.decode())
                # The start and the command were its only clients (the window itself never
                # connected), and neither sent anything.
                self.assertEqual(self.received(log, clients), ["b''"] * clients)
                self.assertEqual(self.clipboard.read(), "marker")
                self.assertTrue(path.is_symlink(), "the link was replaced")
        self.assertReportedOnce(app)
        path.unlink()
        wait_serving(self.home)
        done = copy_command(self.home, "2")
        self.assertEqual(done.returncode, COPIED, done.stderr.decode())
        self.assertEqual(self.clipboard.read(), "two")


if __name__ == "__main__":
    unittest.main()
