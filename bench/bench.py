#!/usr/bin/env python3
"""Runs ぽむたろ's benchmarks against their references and prints one table.

Started by bench/run.sh on a virtual X display with openbox (DISPLAY set). Every figure
is the median of repeated runs after warm-up runs that are thrown away; each ratio is
taken between the two medians of one pair. Missing a target is reported in the table,
never as a failure: the exit status is non-zero only when a measurement could not run.
"""

import argparse
import ctypes
import math
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Who owns an X selection: the same small libxcb reader as the end-to-end tests.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from xquery import Cookie, selection_owner  # noqa: E402
from tray import XFCE_PANEL_CONFIGURATION  # noqa: E402

APP = "ぽむたろ"
KIB = 1024
MIB = 1024 * 1024
SAVE_SIZES_KIB = [1, 64, 1024, 4096]
EDITOR_SIZES_KIB = [1024, 16 * 1024]
PLACES = ("start", "middle", "end")
# Slot editor actions: the name bench/editor_bench.cpp prints, the row's title, the target.
EDITOR_ACTIONS = [
    ("load", "load a text, first frame", 50),
    ("insert", "type a character", 16),
    ("delete", "Backspace", 16),
    ("caret", "caret step (Right)", 16),
    ("select", "Shift+Right step", 16),
    ("paste", "paste the whole text", 100),
    ("selectall-delete", "select all, then Delete", 16),
]


def slot_text(size_bytes, variant):
    """A one-line text of exactly size_bytes bytes in CP932, Japanese and ASCII words."""
    unit = "ぽむたろ snippet 0123456789 "  # 28 bytes in CP932
    head = f"{variant:06d} "
    count = (size_bytes - len(head)) // 28
    text = head + unit * count
    return text + "x" * (size_bytes - len(text.encode("cp932")))


def make_home(root, name, texts):
    """A home folder whose six slot files hold `texts` (CP932), with empty settings."""
    home = root / name
    data = home / ".local" / "share" / APP
    data.mkdir(parents=True)
    (home / ".config").mkdir()
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    for number, text in enumerate(texts, start=1):
        (data / f"data{number}.dat").write_bytes(text.encode("cp932"))
    return home


def environment(home):
    env = dict(os.environ)
    env.update(
        HOME=str(home),
        XDG_CONFIG_HOME=str(home / ".config"),
        XDG_DATA_HOME=str(home / ".local" / "share"),
        XDG_RUNTIME_DIR=str(home / "runtime"),
    )
    env.pop("QT_QPA_PLATFORM", None)
    return env


def run(command, env, timeout=600):
    """Runs one measuring command; on a timeout, ends it with every program it started."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise SystemExit(f"bench: {' '.join(map(str, command))} took over {timeout} s")
    if process.returncode != 0:
        sys.stderr.write(stderr)
        raise SystemExit(f"bench: {' '.join(map(str, command))} failed ({process.returncode})")
    return [line.split() for line in stdout.splitlines() if line.strip()]


def clipboard_owner(selection=b"CLIPBOARD"):
    """The window that owns `selection` on the X display, 0 when none does."""
    return selection_owner(selection.decode())


class KeymapReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad", ctypes.c_uint8),
                ("sequence", ctypes.c_uint16), ("length", ctypes.c_uint32),
                ("keys", ctypes.c_uint8 * 32)]


class ShortcutKeys:
    """Lets go of the keys held on the X display at one known moment: the keys that are
    down are read from the server and released through XTEST in this process, so the
    time of the release is not blurred by starting a program."""

    def __init__(self):
        self.xcb = ctypes.CDLL("libxcb.so.1")
        xtest = ctypes.CDLL("libxcb-xtest.so.0")
        self.libc = ctypes.CDLL(None)
        self.xcb.xcb_connect.restype = ctypes.c_void_p
        self.xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        self.xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
        self.xcb.xcb_flush.argtypes = [ctypes.c_void_p]
        self.xcb.xcb_query_keymap.restype = Cookie
        self.xcb.xcb_query_keymap.argtypes = [ctypes.c_void_p]
        self.xcb.xcb_query_keymap_reply.restype = ctypes.POINTER(KeymapReply)
        self.xcb.xcb_query_keymap_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
        self.fake_input = xtest.xcb_test_fake_input
        self.fake_input.restype = Cookie
        self.fake_input.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint32,
                                    ctypes.c_uint32, ctypes.c_int16, ctypes.c_int16, ctypes.c_uint8]
        self.libc.free.argtypes = [ctypes.c_void_p]
        self.connection = self.xcb.xcb_connect(None, None)

    def close(self):
        self.xcb.xcb_disconnect(self.connection)

    def down(self):
        reply = self.xcb.xcb_query_keymap_reply(self.connection,
                                                self.xcb.xcb_query_keymap(self.connection), None)
        keys = bytes(reply.contents.keys)
        self.libc.free(ctypes.cast(reply, ctypes.c_void_p))
        return [code for code in range(8, 256) if keys[code // 8] & (1 << (code % 8))]

    def release(self, codes):
        """Releases `codes` at once; the time just before, from time.perf_counter()."""
        released = time.perf_counter()
        for code in codes:
            self.fake_input(self.connection, 3, code, 0, 0, 0, 0, 0)  # KeyRelease
        self.xcb.xcb_flush(self.connection)
        # A round trip: fake input still unprocessed when the connection closes is lost.
        self.down()
        return released


def wait_for(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit(f"bench: timed out waiting for {what}")
        time.sleep(0.01)


def wait_for_text(path, expected, since):
    """Waits, looking every half millisecond, until the file at `path` holds `expected`;
    when it did (perf_counter). Ends the bench when nothing came 60 s after `since`."""
    while path.read_text(encoding="utf-8") != expected:
        if time.perf_counter() - since > 60:
            raise SystemExit(f"bench: {path.name} never held the pasted text")
        time.sleep(0.0005)
    return time.perf_counter()


def memory_kib(pid):
    """VmRSS, VmHWM (peak) and the written private memory (Private_Dirty: the heap, the
    stacks and the libraries' relocated data, what no other process shares) of a
    process, in KiB."""
    fields = {}
    for path in (f"/proc/{pid}/status", f"/proc/{pid}/smaps_rollup"):
        for line in Path(path).read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM", "Private_Dirty"):
                fields[name] = float(rest.split()[0])
    return fields["VmRSS"], fields["VmHWM"], fields["Private_Dirty"]


def progress(what):
    """Says on stderr which measurement runs now, with the time since the bench started."""
    sys.stderr.write(f"bench: {time.monotonic() - STARTED:6.0f} s  {what}\n")
    sys.stderr.flush()


STARTED = time.monotonic()


def median(values):
    return statistics.median(values)


def spread(values):
    """The middle half of the values, as 'p25–p75'."""
    if len(values) < 4:
        return f"{min(values):.1f}–{max(values):.1f}"
    quartiles = statistics.quantiles(values, n=4)
    return f"{quartiles[0]:.1f}–{quartiles[2]:.1f}"


class HeadlessSway:
    """sway on its headless backend (as an unprivileged user when run as root, which sway
    refuses), with an idle virtual keyboard (wtype) that a seat without devices needs
    before the first keys of another virtual keyboard arrive."""

    def __init__(self, folder):
        self.runtime = folder / "runtime"
        self.runtime.mkdir(mode=0o700)
        config = folder / "config"
        config.write_text("xwayland disable\n", encoding="utf-8")
        command = ["sway", "-c", str(config)]
        if os.geteuid() == 0:
            for path in (folder, self.runtime, config):
                shutil.chown(path, "nobody", "nogroup")
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        self.process = subprocess.Popen(
            command, env={"PATH": os.environ["PATH"], "HOME": str(folder),
                          "XDG_RUNTIME_DIR": str(self.runtime), "WLR_BACKENDS": "headless",
                          "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: any(p.is_socket() for p in self.runtime.glob("wayland-*")), "sway")
        self.socket = next(p for p in self.runtime.glob("wayland-*") if p.is_socket())
        self.keyboard = subprocess.Popen(
            ["wtype", "-s", "3600000"],
            env={**os.environ, "XDG_RUNTIME_DIR": str(folder), "WAYLAND_DISPLAY": str(self.socket)},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        for process in (self.keyboard, self.process):
            process.terminate()
            process.wait()


class Bench:
    def __init__(self, build, rounds, heavy_rounds, warmup, work):
        self.bench_dir = build / "bench"
        self.probe = self.bench_dir / "pomutaro_bench_probe"
        self.bare = self.bench_dir / "pomutaro_bench_bare"
        self.form = self.bench_dir / "pomutaro_bench_form"
        self.save = self.bench_dir / "pomutaro_bench_save"
        self.editor = self.bench_dir / "pomutaro_bench_editor"
        self.paste_target = self.bench_dir / "pomutaro_bench_paste_target"
        self.program = build / "src" / "pomutaro"
        self.rounds = rounds
        self.heavy_rounds = heavy_rounds
        self.warmup = warmup
        self.work = work
        self.short_texts = [f"スロット{n} の短いテキスト snippet {n}" for n in range(1, 7)]
        self.homes = {
            "short": make_home(work, "short", self.short_texts),
            "empty": make_home(work, "empty", [""] * 6),
            "big": make_home(work, "big", [slot_text(MIB, n) for n in range(1, 7)]),
            "mid": make_home(work, "mid", [slot_text(64 * KIB, 1)] + self.short_texts[1:]),
        }
        self.rows = []

    # ---- measurements ----

    def start(self, command, home, extra_environment=None):
        env = {**environment(self.homes[home]), **(extra_environment or {})}
        fields = run([self.probe, "start", "--", *command], env, timeout=600)[0]
        mapped, exposed, painted, rss_kib = map(float, fields)
        return {"mapped": mapped, "exposed": exposed, "painted": painted, "rss": rss_kib / KIB}

    def measure_starts(self):
        progress("starts")
        subjects = [("bare", [self.bare], "short"), ("form", [self.form, *self.short_texts], "short"),
                    ("short", [self.program], "short"), ("empty", [self.program], "empty"),
                    ("big", [self.program], "big")]
        results = {name: [] for name, _, _ in subjects}
        for round_number in range(self.warmup + self.rounds):
            for name, program, home in subjects:  # interleaved: drift hits all alike
                sample = self.start(program, home)
                if round_number >= self.warmup:
                    results[name].append(sample)
        return {name: {key: [s[key] for s in samples] for key in samples[0]}
                for name, samples in results.items()}

    def measure_copy(self):
        progress("copy")
        env = environment(self.homes["short"])
        expected = []
        for number in (1, 3):
            path = self.work / f"expected{number}.txt"
            path.write_text(self.short_texts[number - 1], encoding="utf-8")
            expected.append(path)
        count = str(self.warmup + self.rounds)
        program = run([self.probe, "copy", "--rounds", count, "--expect1", expected[0],
                       "--expect3", expected[1], "--", self.program], env)
        xclip = run([self.probe, "xclip", "--rounds", count, "--expect", expected[0]], env)
        return ([float(f[0]) for f in program[self.warmup:]],
                [float(f[0]) for f in xclip[self.warmup:]])

    def copy_rows(self, program, xclip):
        copy = median(program), median(xclip)
        self.row("3. copy: click → text read (ms)", fmt(program), fmt(xclip) + " xclip -i",
                 f"{copy[0] / copy[1]:.2f}×", "≤ 0.5×", copy[0] <= 0.5 * copy[1])

    def measure_paste(self):
        """`--copy 1` alone, from spawning the command until it has ended, and `--paste 2`
        from a desktop shortcut: Ctrl+Alt held as the command starts, and let go once the
        window has made the copy; from the release until a Qt line edit with the focus
        holds the text. Interleaved, round by round."""
        progress("paste")
        env = environment(self.homes["short"])
        window = subprocess.Popen([self.program], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        target = None
        try:
            wait_for(lambda: subprocess.run([self.program, "--copy", "1"], env=env,
                                            capture_output=True).returncode == 0,
                     "the window to serve --copy")
            pasted = self.work / "pasted.txt"
            title = "pomutaro-bench-paste-target"
            target = subprocess.Popen([self.paste_target, str(pasted), title],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(pasted.exists, "the paste target")
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                    f"^{title}$"], capture_output=True, text=True).stdout.split()
            subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], check=True)
            return self.copies_and_pastes(env, lambda expected: self.paste_once(env, pasted, expected))
        finally:
            for process in (target, window):
                if process is not None:
                    process.terminate()
                    process.wait()

    def copies_and_pastes(self, env, paste):
        """Interleaved rounds: `--copy 1` alone, from spawning it until it has ended, then
        `paste(expected)`: the ms of one paste of slot 2 after which the target holds
        `expected`."""
        copies, pastes = [], []
        expected = ""
        for round_number in range(self.warmup + self.rounds):
            started = time.perf_counter()
            subprocess.run([self.program, "--copy", "1"], env=env, check=True)
            copy_ms = (time.perf_counter() - started) * 1000
            expected += self.short_texts[1]
            paste_ms = paste(expected)
            if round_number >= self.warmup:
                copies.append(copy_ms)
                pastes.append(paste_ms)
        return copies, pastes

    def paste_rows(self, copies, pastes):
        beyond = median(pastes) - median(copies)
        self.row("3b. --paste: keys let go → text in a Qt line edit (ms)", fmt(pastes),
                 fmt(copies) + " --copy alone", f"{beyond:+.1f} ms", "≤ copy + 50 ms", beyond <= 50)

    def measure_paste_on_sway(self):
        """On headless sway: `--copy 1` alone, from spawning it until it has ended, and
        `--paste 2`, from spawning it until a native Qt line edit with the focus holds the
        text (typed through sway's virtual keyboard). Interleaved, round by round."""
        progress("paste on sway")
        # In the system's temporary folder: sway may run as another user, who must reach it.
        with tempfile.TemporaryDirectory(prefix="pomutaro-bench-sway-") as folder:
            sway = HeadlessSway(Path(folder))
            env = {**environment(self.homes["short"]), "WAYLAND_DISPLAY": str(sway.socket)}
            window = target = None
            try:
                window = subprocess.Popen([self.program], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                wait_for(lambda: subprocess.run([self.program, "--copy", "1"], env=env,
                                                capture_output=True).returncode == 0,
                         "the window to serve --copy")
                pasted = self.work / "pasted-on-sway.txt"
                target = subprocess.Popen([self.paste_target, str(pasted), "bench-target"],
                                          env={**env, "QT_QPA_PLATFORM": "wayland"},
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_for(pasted.exists, "the paste target on sway")

                def paste(expected):
                    started = time.perf_counter()
                    command = subprocess.Popen([self.program, "--paste", "2"], env=env)
                    arrived = wait_for_text(pasted, expected, started)
                    if command.wait(timeout=60) != 0:
                        raise SystemExit("bench: pomutaro --paste failed on sway")
                    return (arrived - started) * 1000

                return self.copies_and_pastes(env, paste)
            finally:
                for process in (target, window):
                    if process is not None:
                        process.terminate()
                        process.wait()
                sway.stop()

    def sway_paste_rows(self):
        if not (shutil.which("sway") and shutil.which("wtype")):
            self.row("3c. --paste on sway → text in a native Qt line edit (ms)", "",
                     "sway or wtype not installed", "", "", None)
            return
        copies, pastes = self.measure_paste_on_sway()
        beyond = median(pastes) - median(copies)
        self.row("3c. --paste on sway → text in a native Qt line edit (ms)", fmt(pastes),
                 fmt(copies) + " --copy alone", f"{beyond:+.1f} ms", "≤ copy + 50 ms",
                 beyond <= 50)

    def paste_once(self, env, pasted, expected):
        """One `--paste 2` with the shortcut's keys held; ms from their release to the text."""
        # Another program holds the primary selection: the window's copy takes it over.
        marker = f"before {time.perf_counter()}"
        holder = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "primary"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        keys = ShortcutKeys()
        try:
            holder.stdin.write(marker.encode())
            holder.stdin.close()
            wait_for(lambda: subprocess.run(["xclip", "-o", "-selection", "primary"],
                                            capture_output=True).stdout == marker.encode(),
                     "xclip to hold the primary selection")
            before = selection_owner("PRIMARY")
            subprocess.run(["xdotool", "keydown", "ctrl+alt"], check=True)
            wait_for(keys.down, "the shortcut's keys to be down")
            held = keys.down()
            command = subprocess.Popen([self.program, "--paste", "2"], env=env)
            try:
                wait_for(lambda: selection_owner("PRIMARY") != before, "the copy for --paste")
            finally:
                released = keys.release(held)
        finally:
            keys.close()
            holder.kill()
            holder.wait()
        arrived = wait_for_text(pasted, expected, released)
        if command.wait(timeout=60) != 0:
            raise SystemExit("bench: pomutaro --paste failed")
        return (arrived - released) * 1000

    def measure_keystroke(self, home, rounds):
        progress(f"keystroke, {home} slots")
        lines = run([self.probe, "keystroke", "--rounds", str(self.warmup + rounds),
                     "--", self.program], environment(self.homes[home]), timeout=1800)
        return [float(f[0]) for f in lines[self.warmup:]]

    def measure_save(self):
        progress("save")
        folder = self.work / "save"
        folder.mkdir()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        lines = run([self.save, folder, str(self.warmup + self.rounds)] +
                    [str(s) for s in SAVE_SIZES_KIB], env, timeout=900)
        results = {}
        for size in SAVE_SIZES_KIB:
            samples = [f for f in lines if int(f[0]) == size][self.warmup:]
            results[size] = tuple([float(f[column]) for f in samples] for column in range(1, 5))
        return results

    def save_rows(self, save):
        medians = {}
        for size in SAVE_SIZES_KIB:
            ours, plain, safe, _ = save[size]
            medians[size] = median(ours)
            ratio = median(ours) / median(safe)
            self.row(f"4. save 6 × {size_label(size)} (ms)", fmt(ours), fmt(safe) + " crash-safe",
                     f"{ratio:.2f}×", "≤ 1.15×", ratio <= 1.15)
            self.row("   plain fsync loop, not crash-safe (ms)", fmt(ours), fmt(plain) + " fsync",
                     f"{median(ours) / median(plain):.2f}×", "for the record", None)
        exponent = math.log(medians[4096] / medians[1024]) / math.log(4)
        self.row("   save growth 1 → 4 MiB", f"∝ size^{exponent:.2f}", "", "",
                 "linear (≤ ^1.15)", exponent <= 1.15)
        for size in SAVE_SIZES_KIB[-2:]:
            _, _, safe, one = save[size]
            self.row(f"   save, 1 of 6 edited, {size_label(size)} (ms)", fmt(one),
                     fmt(safe) + " crash-safe", f"{median(one) / median(safe):.2f}×", "", None)

    def measure_editor(self):
        """The slot editor and QLineEdit, action by action, at 1 MiB and 16 MiB."""
        progress("slot editor against QLineEdit")
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        lines = run([self.editor, str(self.warmup + self.heavy_rounds),
                     *map(str, EDITOR_SIZES_KIB)], env, timeout=1800)
        samples = {}
        for editor, size, measure, value in lines:
            samples.setdefault((editor, int(size), measure), []).append(float(value))
        # Warm-up samples are thrown away where there are enough of them.
        return {key: values[self.warmup:] if len(values) > self.warmup + 1 else values
                for key, values in samples.items()}

    def editor_rows(self, samples):
        def values(editor, size, measure):
            return samples.get((editor, size, measure))

        def worst(editor, size, action):
            """The action's samples; for one done at several places (start, middle, end),
            those of the place where it is slowest."""
            found = [values(editor, size, action)]
            found += [values(editor, size, f"{action}@{place}") for place in PLACES]
            found = [v for v in found if v]
            return max(found, key=median) if found else None

        for size in EDITOR_SIZES_KIB:
            label = size_label(size)
            for action, title, target in EDITOR_ACTIONS:
                ours = worst("slotedit", size, action)
                if ours is None:
                    continue
                reference = worst("qlineedit", size, action)
                ratio = f"{median(reference) / median(ours):.0f}× faster" if reference else ""
                self.row(f"7. {title}, {label} (ms)", fmt(ours),
                         fmt(reference) + " QLineEdit" if reference else "—", ratio,
                         f"≤ {target} ms", median(ours) <= target)
            idle = values("slotedit", size, "idle-cpu")
            reference = values("qlineedit", size, "idle-cpu")
            self.row(f"7. idle CPU, caret blinking, {label} (%)", fmt(idle),
                     fmt(reference) + " QLineEdit" if reference else "—", "", "< 1 %",
                     median(idle) < 1)
        small, large = EDITOR_SIZES_KIB[0], EDITOR_SIZES_KIB[-1]
        for action, title, _ in EDITOR_ACTIONS:
            a, b = worst("slotedit", small, action), worst("slotedit", large, action)
            if a and b:
                exponent = math.log(max(median(b), 1e-3) / max(median(a), 1e-3)) / \
                    math.log(large / small)
                self.row(f"   growth {size_label(small)} → {size_label(large)}: {title}",
                         f"∝ size^{exponent:.2f}", "", "", "≤ linear", exponent <= 1.15)

    def measure_copyq(self):
        """CopyQ's server start until its command line gets an answer (when installed)."""
        progress("CopyQ")
        if shutil.which("copyq") is None:
            return None
        env = environment(self.homes["empty"])
        times = []
        for round_number in range(1 + 3):
            started = time.monotonic()
            server = subprocess.Popen(["copyq"], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            ready = None
            deadline = started + 30
            while ready is None and time.monotonic() < deadline:
                probe = subprocess.run(["copyq", "size"], env=env, capture_output=True)
                if probe.returncode == 0:
                    ready = time.monotonic()
                else:
                    time.sleep(0.005)
            subprocess.run(["copyq", "exit"], env=env, capture_output=True)
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
            if ready is not None and round_number > 0:
                times.append((ready - started) * 1000)
        return times or None

    def serve_and_measure(self, server, text, env):
        """Reads the clipboard `server` serves once, as a pasting program does, then takes
        its memory; ends it by copying something else."""
        read = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                              env=env, stdout=subprocess.PIPE, check=True, timeout=120).stdout
        if read != text.encode("utf-8"):
            raise SystemExit("bench: the clipboard did not serve the text whole")
        memory = memory_kib(server.pid)
        self.own_clipboard(b"next copy", env).kill()
        server.wait(timeout=60)
        return [value / KIB for value in memory]

    @staticmethod
    def own_clipboard(data, env, timeout=60):
        """An `xclip -i` serving `data`, once it serves it. (Its window can bear the id of
        a client that has just ended, so the owner's id cannot tell.)

        A clipboard manager may take the clipboard over just as xclip takes it (xfce4-clipman
        takes the clipboard itself after copies, and on a freshly started or busy desktop it
        does so late, with what it saw before). xclip ends as soon as it loses the clipboard,
        so that one never serves `data` again: another xclip takes it, until one keeps it."""
        deadline = time.monotonic() + timeout

        def serves():
            # A clipboard manager that has just taken the clipboard over may leave a
            # request unanswered: ask again.
            try:
                return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t",
                                       "UTF8_STRING"], env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, timeout=5).stdout == data
            except subprocess.TimeoutExpired:
                return False

        while time.monotonic() < deadline:
            xclip = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"],
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            xclip.stdin.write(data)
            xclip.stdin.close()
            while xclip.poll() is None and time.monotonic() < deadline:
                if serves():
                    return xclip
                time.sleep(0.01)
            if xclip.poll() is None:
                xclip.kill()
            xclip.wait()
            progress("another program took the clipboard from xclip at once: xclip again")
        raise SystemExit("bench: timed out waiting for xclip to own the clipboard")

    def measure_keeper_memory(self):
        """The keeper against `xclip -i`, each serving a short text and an 8 MiB one."""
        progress("clipboard keeper memory")
        env = environment(self.homes["short"])
        texts = {"short": self.short_texts[0], "8 MiB": slot_text(8 * MIB, 1)}
        results = {}
        for name, text in texts.items():
            samples = {"keeper": [], "xclip": []}
            for round_number in range(self.warmup + self.rounds):
                xclip = self.own_clipboard(text.encode("utf-8"), env)
                xclip_memory = self.serve_and_measure(xclip, text, env)
                # The keeper as the closing window starts it: the owner to take the
                # clipboard from, the length and the text in UTF-16.
                placeholder = self.own_clipboard(b"the window's copy", env)
                keeper = subprocess.Popen([self.program, "--keep-clipboard"], env=env,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL)
                units = text.encode("utf-16-le")
                keeper.stdin.write(struct.pack("=qq", clipboard_owner(), len(units) // 2) + units)
                keeper.stdin.close()
                if keeper.stdout.readline() != b"keeping\n":
                    raise SystemExit("bench: the keeper did not take the clipboard")
                keeper.stdout.close()
                placeholder.wait(timeout=60)
                keeper_memory = self.serve_and_measure(keeper, text, env)
                if round_number >= self.warmup:
                    samples["xclip"].append(xclip_memory)
                    samples["keeper"].append(keeper_memory)
            results[name] = samples
        return results

    def close_once(self, env):
        """Starts the window, copies slot 1 with Ctrl+1, and times its close by the window
        manager (_NET_CLOSE_WINDOW) until the process has ended, in ms; then another copy
        ends the keeper."""
        self.own_clipboard(b"before the copy", env).kill()
        window_program = subprocess.Popen([self.program], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        found = []

        def shown():
            # A window that goes while xdotool looks fails one search (BadWindow).
            found[:] = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                       str(window_program.pid), "--name", f"^{APP}$"], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True, timeout=60).stdout.split()
            return bool(found)

        wait_for(shown, "the window")
        window = found[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "ctrl+1"], env=env,
                       check=True, timeout=60)
        expected = self.short_texts[0].encode("utf-8")
        wait_for(lambda: subprocess.run(
            ["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout == expected, "the copy")
        started = time.monotonic()
        subprocess.run(["wmctrl", "-i", "-c", window], env=env, check=True, timeout=60)
        window_program.wait(timeout=60)
        ended = time.monotonic()
        self.own_clipboard(b"after the close", env).kill()
        return (ended - started) * 1000

    def measure_close(self):
        """Closing the window after a copy, with no clipboard manager and with xfce4-clipman,
        which owns CLIPBOARD_MANAGER and never answers (when installed)."""
        progress("close after a copy")
        env = environment(self.homes["short"])
        results = {"none": [self.close_once(env) for _ in range(self.warmup + self.rounds)]}
        if shutil.which("xfce4-clipman") and shutil.which("dbus-run-session"):
            manager = subprocess.Popen(["dbus-run-session", "--", "xfce4-clipman"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
            try:
                wait_for(lambda: clipboard_owner(b"CLIPBOARD_MANAGER"), "xfce4-clipman")
                results["xfce4-clipman"] = [self.close_once(env)
                                            for _ in range(self.warmup + self.rounds)]
            finally:
                os.killpg(manager.pid, signal.SIGTERM)
                manager.wait()
        return {name: times[self.warmup:] for name, times in results.items()}

    def close_rows(self, results):
        if "xfce4-clipman" not in results:
            self.row("9. close after a copy, xfce4-clipman (ms)", "", "not installed", "", "",
                     None)
            return
        ours, plain = results["xfce4-clipman"], results["none"]
        self.row("9. close after a copy, xfce4-clipman (ms)", fmt(ours), fmt(plain) + " none",
                 f"+{median(ours) - median(plain):.1f} ms", "≤ 150 ms", median(ours) <= 150)

    def keeper_rows(self, results):
        for name, samples in results.items():
            for index, what in ((0, "RSS"), (1, "peak RSS"), (2, "private written")):
                ours = [s[index] for s in samples["keeper"]]
                xclip = [s[index] for s in samples["xclip"]]
                ratio = median(ours) / median(xclip)
                goal = name == "short" and what == "RSS"
                self.row(f"8. clipboard keeper, {name} text, {what} (MiB)", fmt(ours),
                         fmt(xclip) + " xclip -i", f"{ratio:.2f}×", "≤ 3×" if goal else "",
                         ratio <= 3 if goal else None)
        if "short" in results and "8 MiB" in results:
            # The keeper serves the text in UTF-8: 8 MiB in CP932 is 9.1 MiB there.
            served = len(slot_text(8 * MIB, 1).encode("utf-8")) / MIB
            short, big = (median([s[0] for s in results[n]["keeper"]]) for n in ("short", "8 MiB"))
            self.row("   keeper RSS, 8 MiB text over short (MiB)", f"{big:.2f}", f"{short:.2f} short",
                     f"+{big - short:.2f} MiB", f"≤ +{served:.2f} (UTF-8)", big - short <= served)
            short, big = (median([s[2] for s in results[n]["keeper"]]) for n in ("short", "8 MiB"))
            self.row("   keeper private written, 8 MiB over short (MiB)", f"{big:.2f}",
                     f"{short:.2f} short", f"+{big - short:.2f} MiB", "", None)

    def measure_sync(self):
        """Save on A until B's window shows it, and until B's file holds it (Syncthing)."""
        progress("save on one computer until the other's window shows it (Syncthing)")
        env = dict(os.environ, POMUTARO_BINARY=str(self.program))
        script = Path(__file__).resolve().parent / "sync_bench.py"
        # Debian's python3: pyatspi is installed for it alone.
        python = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable
        lines = run(["dbus-run-session", "--", python, str(script), "--rounds", str(self.rounds),
                     "--warmup", str(self.warmup)], env, timeout=1200)
        rounds = [fields for fields in lines if len(fields) == 3 and fields[0] == "sync"]
        arrivals = [float(fields[1]) for fields in rounds]
        shown = [float(fields[2]) for fields in rounds]
        return arrivals, shown

    def sync_rows(self):
        if not shutil.which("syncthing"):
            self.row("11. Syncthing: save on A → B's window (ms)", "", "syncthing not installed", "", "", None)
            return
        arrivals, shown = self.measure_sync()
        added = median(shown) - median(arrivals)
        self.row("11. Syncthing: save on A → B's window (ms)", fmt(shown), fmt(arrivals) + " file on B",
                 f"+{added:.1f} ms", "≤ +100 ms", added <= 100)

    # ---- the table ----

    def row(self, measure, ours, reference, relation, target, met):
        self.rows.append((measure, ours, reference, relation, target,
                          "—" if met is None else ("yes" if met else "NO")))

    def start_rows(self, starts):
        bare, short = starts["bare"], starts["short"]
        painted = median(short["painted"]), median(bare["painted"])
        self.row("1. start, first paint (ms)", fmt(short["painted"]), fmt(bare["painted"]),
                 f"{painted[0] / painted[1]:.2f}×", "≤ 1.15×", painted[0] <= 1.15 * painted[1])
        form = starts["form"]
        floor = median(form["painted"])
        self.row("   the same Qt controls alone (ms)", fmt(short["painted"]), fmt(form["painted"]),
                 f"{painted[0] / floor:.2f}×", "floor", None)
        exposed = median(short["exposed"]), median(bare["exposed"])
        self.row("   start, first Expose (ms)", fmt(short["exposed"]), fmt(bare["exposed"]),
                 f"{exposed[0] / exposed[1]:.2f}×", "", None)
        rss = median(short["rss"]), median(bare["rss"])
        self.row("2. peak RSS (MiB)", fmt(short["rss"]), fmt(bare["rss"]),
                 f"{rss[0] / rss[1]:.2f}×", "≤ 1.10×", rss[0] <= 1.10 * rss[1])
        self.row("   the same Qt controls alone (MiB)", fmt(short["rss"]), fmt(form["rss"]),
                 f"{rss[0] / median(form['rss']):.2f}×", "≤ 1.03×", rss[0] <= 1.03 * median(form["rss"]))

    def collect(self):
        starts = self.measure_starts()
        self.start_rows(starts)
        self.copy_rows(*self.measure_copy())

        self.paste_rows(*self.measure_paste())
        self.sway_paste_rows()

        self.save_rows(self.measure_save())

        big, empty = starts["big"], starts["empty"]
        extra = median(big["painted"]) - median(empty["painted"])
        self.row("5. start, 6 × 1 MiB vs 6 empty (ms)", fmt(big["painted"]),
                 fmt(empty["painted"]) + " empty", f"+{extra:.1f} ms", "< +50 ms", extra < 50)
        self.row("   peak RSS, 6 × 1 MiB vs 6 empty", fmt(big["rss"]),
                 fmt(empty["rss"]) + " empty",
                 f"+{median(big['rss']) - median(empty['rss']):.1f} MiB", "", None)
        keystroke = self.measure_keystroke("big", self.heavy_rounds)
        smaller = self.measure_keystroke("mid", self.rounds)
        self.row("   keystroke at end of 1 MiB slot (ms)", fmt(keystroke),
                 fmt(smaller) + " 64 KiB", "", "< 16 ms", median(keystroke) < 16)

        self.editor_rows(self.measure_editor())

        copyq = self.measure_copyq()
        if copyq is None:
            self.row("6. CopyQ start until ready (ms)", "", "not installed", "", "", None)
        else:
            self.row("6. CopyQ start until ready (ms)", fmt(short["painted"]), fmt(copyq),
                     "", "for the record", None)
        self.keeper_rows(self.measure_keeper_memory())
        try:
            self.close_rows(self.measure_close())
        except SystemExit as failure:  # a clipboard manager that stops answering
            self.row("9. close after a copy, xfce4-clipman (ms)", "", f"could not run: {failure}",
                     "", "", None)
        self.tray_rows(self.measure_tray())
        self.sync_rows()

    def measure_tray(self, blocks=3):
        """Starts with xfce4-panel hosting the tray icon against the same starts with no
        panel, in blocks that take turns (the panel starts and quits between them), on a
        D-Bus session bus of their own. None when xfce4-panel is not installed."""
        if not shutil.which("xfce4-panel"):
            return None
        progress("tray icon: starts with and without a panel")
        settings = self.work / "tray" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        settings.mkdir(parents=True)
        (settings / "xfce4-panel.xml").write_text(XFCE_PANEL_CONFIGURATION, encoding="utf-8")
        panel_env = dict(os.environ, XDG_CONFIG_HOME=str(self.work / "tray"), NO_AT_BRIDGE="1")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--print-address=1"], env=panel_env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        try:
            bus_env = {"DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip(),
                       "NO_AT_BRIDGE": "1"}
            panel_env.update(bus_env)
            per_block = max(1, (self.warmup + self.rounds + blocks - 1) // blocks)
            subjects = {"ours": [self.program], "bare": [self.bare]}
            results = {(who, name): [] for who in subjects for name in ("panel", "none")}
            for _ in range(blocks):
                for name in ("panel", "none"):
                    panel = self.start_panel(panel_env) if name == "panel" else None
                    try:
                        for _ in range(per_block):
                            for who, command in subjects.items():  # interleaved
                                results[(who, name)].append(
                                    self.start(command, "short", bus_env))
                    finally:
                        if panel:
                            self.stop_panel(panel)
            return {key: {field: [s[field] for s in samples[self.warmup:]] for field in samples[0]}
                    for key, samples in results.items()}
        finally:
            bus.terminate()
            bus.wait()

    @staticmethod
    def start_panel(env):
        panel = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def hosting():
            answer = subprocess.run(
                ["busctl", "--user", "get-property", "org.kde.StatusNotifierWatcher",
                 "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                 "IsStatusNotifierHostRegistered"], env=env, capture_output=True, text=True)
            return selection_owner("_NET_SYSTEM_TRAY_S0") and "true" in answer.stdout

        wait_for(hosting, "xfce4-panel to host tray icons")
        return panel

    @staticmethod
    def stop_panel(panel):
        panel.terminate()
        panel.wait()
        wait_for(lambda: not selection_owner("_NET_SYSTEM_TRAY_S0"), "the panel's tray to go")

    def tray_rows(self, results):
        if results is None:
            self.row("10. start with a panel hosting the icon", "", "xfce4-panel not installed",
                     "", "", None)
            return
        panel, none = results[("ours", "panel")], results[("ours", "none")]
        bare_panel, bare_none = results[("bare", "panel")], results[("bare", "none")]
        for field, title, unit, target in (("painted", "first paint", "ms", 1),
                                           ("rss", "peak RSS", "MiB", 1)):
            ours = median(panel[field]) - median(none[field])
            bare = median(bare_panel[field]) - median(bare_none[field])
            self.row(f"10. start, {title}, panel vs none ({unit})", fmt(panel[field]),
                     fmt(none[field]) + " no panel", f"{ours:+.2f} {unit}", "", None)
            self.row(f"    bare window, {title}, panel vs none ({unit})", fmt(bare_panel[field]),
                     fmt(bare_none[field]) + " no panel", f"{bare:+.2f} {unit}", "", None)
            self.row(f"    {title} added by the icon ({unit})", f"{ours - bare:+.2f}",
                     "ours minus bare", "", f"< +{target} {unit}", ours - bare < target)

    def print_table(self):
        header = ("Measure", APP, "Reference", "Ratio", "Target", "Met")
        rows = [header] + self.rows
        widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
        print()
        print(f"ぽむたろ benchmarks: medians after {self.warmup} warm-up "
              f"runs (p25–p75 and the number of runs in brackets), Xvfb + openbox, {os.cpu_count()} CPUs")
        for number, r in enumerate(rows):
            print("  ".join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip())
            if number == 0:
                print("  ".join("-" * width for width in widths))
        print()
        print(DEFINITIONS)


def fmt(values):
    return f"{median(values):.1f} ({spread(values)}, n={len(values)})"


def size_label(kib):
    return f"{kib // 1024} MiB" if kib >= 1024 else f"{kib} KiB"


DEFINITIONS = """\
1. From just before the probe spawns the program until the first DAMAGE the program makes
   on its own top-level window (found by _NET_WM_PID when mapped): its first frame on the
   screen. First Expose: until the server's first Expose of that window (it is viewable).
   Both programs get the same home with six short slot files; the reference is
   bench/bare_window.cpp, a plain QWidget of the same size built with the same flags.
   "The same Qt controls alone" is bench/form_window.cpp: the window's menus, six black
   boxes with the same texts and font and six buttons, and nothing of the program's own
   work (files, settings, translation, icon): what Qt needs to show such a window.
2. ru_maxrss of the program, from wait4, after it has drawn, idled 0.3 s and closed.
3. From the XTEST button press on the first or third "←" until the probe, watching the
   CLIPBOARD owner with XFIXES, has converted the selection to UTF8_STRING and read the
   slot's text. Reference: from spawning `xclip -selection clipboard -i` with the same text
   until the probe has read it the same way.
3b. `pomutaro --paste 2` as a desktop shortcut runs it: Ctrl+Alt held (xdotool keydown)
   as the command starts, let go (XTEST, from the bench itself) once the window has taken
   the primary selection for the copy; from the release until a focused Qt line edit
   (tests/e2e/paste_targets/qt_lineedit.cpp) holds the text: the command sees the keys let
   go, sends Shift+Insert through XTEST, and the line edit fetches the clipboard from the
   window. Reference: `pomutaro --copy 1` alone, from spawning it until it has ended.
3c. On headless sway, with the window on the X display and sway's socket in
   WAYLAND_DISPLAY (as through XWayland): from spawning `pomutaro --paste 2` until a
   native Qt line edit on sway, which has the focus, holds the text (the copy through
   data control, then Shift+Insert through sway's virtual keyboard). Reference:
   `pomutaro --copy 1` alone, from spawning it until it has ended.
4. In-process on the offscreen platform (bench/save_bench.cpp): the window's "せーぶ" menu
   entry triggered with six edited slots of the given size (CP932 text), against writing
   the same bytes to six files in a loop. Crash-safe, the floor: each file written to a
   temporary file beside it (open, write, fdatasync, close) and renamed over the old one,
   so that a crash leaves the old file or the new one, never half of one. Plain fsync,
   for the record: open, write, fsync, close over the file itself, which a crash midway
   leaves half written. The three take turns going first, round by round. "1 of 6
   edited": Save again with only the first slot changed (the others are written back from
   the bytes their files held, without encoding).
5. As 1, with six 1 MiB slot files against six empty ones. Keystroke: XTEST press of "x"
   at the end of a 1 MiB slot until the window's first redraw wider than half the slot
   (the scrolled line, not the blinking cursor); the same at the end of a 64 KiB slot
   beside it, to show how the cost grows with the text.
6. CopyQ, when installed: from starting its server until `copyq size` answers.
7. In-process on the X display (bench/editor_bench.cpp): the slot editor and QLineEdit,
   each alone in a shown, focused window of a slot's size and font, holding a text of
   1 MiB or 16 MiB characters. Each action is timed from its key event to the end of the
   repaint it causes; "type", "Backspace", "caret step" and "Shift+Right step" show the
   slowest of the start, the middle and the end of the text. The paste comes from this
   process's own clipboard. Idle CPU: CPU time over 3 s of wall time with the caret
   blinking in the middle of the text. QLineEdit is not run at 16 MiB (seconds a key).
10. As 1, on a D-Bus session bus of the bench's own: with xfce4-panel (only its system
   tray) up, so that the window's icon becomes a StatusNotifierItem the panel shows,
   against the same start with no panel at all. The panel starts and quits between
   blocks of starts. The bare window of 1 starts beside it: what a panel costs a window
   that has no icon (the panel's own work on the display and the two CPUs). What the
   icon adds is the program's difference minus the bare window's.
11. Two windows, each with a home of its own, whose slot folders two Syncthing instances
   share on loopback (watcher delay 1 s): from the XTEST Ctrl+S in A's window until B's
   slot 1 reads the saved text over AT-SPI. Reference: until B's file holds it, timed in
   the same loop (about every millisecond). The difference is what the window adds."""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", type=Path, required=True, help="the Release build folder")
    parser.add_argument("--rounds", type=int, default=15, help="measured runs per figure")
    parser.add_argument("--heavy-rounds", type=int, default=5,
                        help="measured runs of the slow figures (editing in big slots)")
    parser.add_argument("--warmup", type=int, default=2, help="runs thrown away first")
    parser.add_argument("--only", choices=["start", "copy", "save", "keeper", "close", "paste", "tray",
                                           "sync"],
                        help="measure one figure alone (start: the first paint and peak RSS"
                             " against a bare window and the same controls alone;"
                             " copy: a click on ← against xclip -i;"
                             " save: Save against the write loops;"
                             " keeper: the clipboard keeper's memory;"
                             " close: the close after a copy; paste: --paste beside --copy;"
                             " tray: starts with and without a panel hosting the tray icon;"
                             " sync: a save through Syncthing)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("bench: needs an X display with a window manager (use bench/run.sh)")
    with tempfile.TemporaryDirectory(prefix="pomutaro-bench-", dir=args.build) as work:
        bench = Bench(args.build.resolve(), args.rounds, args.heavy_rounds, args.warmup,
                      Path(work))
        if args.only == "start":
            bench.start_rows(bench.measure_starts())
        elif args.only == "copy":
            bench.copy_rows(*bench.measure_copy())
        elif args.only == "save":
            bench.save_rows(bench.measure_save())
        elif args.only == "keeper":
            bench.keeper_rows(bench.measure_keeper_memory())
        elif args.only == "close":
            bench.close_rows(bench.measure_close())
        elif args.only == "paste":
            bench.paste_rows(*bench.measure_paste())
            bench.sway_paste_rows()
        elif args.only == "tray":
            bench.tray_rows(bench.measure_tray())
        elif args.only == "sync":
            bench.sync_rows()
        else:
            bench.collect()
        bench.print_table()


if __name__ == "__main__":
    main()
