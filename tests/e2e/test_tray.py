"""The tray icon, proven against real panels on a D-Bus session bus of each test's own:
xfce4-panel with only its system tray (it hosts StatusNotifierItems, and XEmbed icons
too) and trayer (XEmbed icons only).

A panel's view of a StatusNotifierItem is read and driven over D-Bus as the panel does
(the item's properties, its dbusmenu's GetLayout, AboutToShow, the click Event, and
Activate); an XEmbed icon is found inside the panel's windows and clicked through the X
server. Every copy is checked by xclip in another process."""

import unittest

from clipboard import Clipboard
from compositors import WestonHeadless
from harness import poll, require_package, run
from home import Home
from program import Pomutaro
from xinput import click, key
from xquery import active_window, atoms, client_rect, visible_windows
from tray import NotifyCalls, SessionBus, StatusNotifierItem, Trayer, XfcePanel, embedded_icon

LONG_TEXT = ("ぽむたろ 0123456789 " * 60)[:1000]
SLOT_TEXTS = {
    1: "  a & b && c_d __e  ",
    2: "日本語のスロット「テスト」",
    3: LONG_TEXT,
    4: "",
    5: "line one\nline two",
    6: "x",
}
# What the menu shows of each slot (the long one only starts so, and is elided). No
# escape of "_" shows right on every panel (xfce4-panel 4.18 takes mnemonics out twice),
# so a panel's menu shows "＿" for it; Qt's own menu shows "_".
SHOWN = {
    1: "1   a & b && c＿d ＿＿e  ",
    2: "2 日本語のスロット「テスト」",
    3: "3 ぽむたろ 0123",
    4: "4 (からっぽ)",
    5: "5 line one line two",
    6: "6 x",
}
FRONT, CLOSE = "ひょうじ", "とじる"


def slot_home(test):
    home = Home(test)
    for n, content in SLOT_TEXTS.items():
        if content:
            home.put_slot(n, content)
    return home


def is_minimized(program):
    return "_NET_WM_STATE_HIDDEN" in atoms(program.window, "_NET_WM_STATE")


def minimize(program):
    run("xdotool", "windowminimize", str(program.window))
    poll(lambda: is_minimized(program), bool, "the window to be minimized")


def wait_front(program):
    poll(lambda: not is_minimized(program) and active_window() == program.window, bool,
         "the window to be back in front and active")


class StatusNotifierItemTest(unittest.TestCase):
    """xfce4-panel is up before the window starts: the icon is a StatusNotifierItem."""

    def setUp(self):
        self.bus = SessionBus(self)
        self.panel = XfcePanel(self, self.bus)
        self.home = slot_home(self)
        self.program = Pomutaro(self, self.home, environment=self.bus.environment()).wait_ready()
        self.item = StatusNotifierItem.wait(self.bus, self.program.process.pid)
        self.clipboard = Clipboard(self)

    def wait_labels(self, accept, what):
        return poll(self.item.shown_labels, accept, what)

    def test_menu_lists_the_slots_and_copies_each_exactly(self):
        tooltip = self.item.property("ToolTip")
        self.assertEqual(tooltip[2], "ぽむたろ")
        labels = self.item.shown_labels()
        self.assertEqual(len(labels), 8, labels)
        for n in range(1, 7):
            shown, enabled = labels[n - 1]
            if n == 3:
                self.assertTrue(shown.startswith(SHOWN[3]) and shown.endswith("…"), shown)
                self.assertLess(len(shown), 64, shown)
            else:
                self.assertEqual(shown, SHOWN[n])
            self.assertEqual(enabled, n != 4, shown)
        self.assertEqual(labels[6:], [(FRONT, True), (CLOSE, True)])

        for n in (1, 2, 3, 5):
            shown = labels[n - 1][0]
            copied = self.clipboard.after(lambda: self.item.choose(shown))
            self.assertEqual(copied, SLOT_TEXTS[n], f"slot {n}")

    def test_entries_follow_typing_and_changes_on_disk(self):
        self.program.click_slot(6)
        key("End")
        run("xdotool", "type", "yz&_")
        self.wait_labels(lambda labels: labels[5] == ("6 xyz&＿", True), "slot 6's entry to follow the typing")

        self.home.slot_file(4).write_bytes("ファイルから".encode("cp932"))
        self.wait_labels(lambda labels: labels[3] == ("4 ファイルから", True), "slot 4's entry to follow its file")
        self.home.slot_file(2).unlink()
        self.wait_labels(lambda labels: labels[1] == ("2 (からっぽ)", False), "slot 2's entry to become empty")

    def test_activate_and_front_entry_bring_the_minimized_window_back(self):
        minimize(self.program)
        self.item.activate()
        wait_front(self.program)
        self.item.activate()  # the active window: a click minimizes it
        poll(lambda: is_minimized(self.program), bool, "the active window to be minimized by a click")
        self.item.choose(FRONT)
        wait_front(self.program)

    def test_close_entry_closes_as_the_close_box_does(self):
        self.program.click_slot(1)
        run("xdotool", "type", "edit")
        self.item.choose(CLOSE)
        dialog = self.program.wait_dialog()  # unsaved edits: asked first
        key("Escape")  # キャンセル
        self.program.wait_dialog_gone(dialog)
        self.assertTrue(self.program.running())

        self.item.choose(CLOSE)
        self.program.wait_dialog()
        key("Tab", "space")  # from 保存, Tab reaches 破棄
        self.assertEqual(self.program.wait_exit(), 0, self.program.log())
        poll(lambda: StatusNotifierItem.of_process(self.bus, self.program.process.pid), lambda item: item is None,
             "the item to leave the panel")

    def test_panel_that_quits_and_comes_back_shows_the_item_again(self):
        self.panel.quit()
        self.panel = XfcePanel(self, self.bus)
        self.item = StatusNotifierItem.wait(self.bus, self.program.process.pid)
        copied = self.clipboard.after(lambda: self.item.choose(SHOWN[2]))
        self.assertEqual(copied, SLOT_TEXTS[2])


class XEmbedIconTest(unittest.TestCase):
    """No StatusNotifierItem host when the window starts: the icon is an XEmbed icon,
    embedded by whichever tray comes."""

    def setUp(self):
        self.bus = SessionBus(self)
        self.home = slot_home(self)
        self.clipboard = Clipboard(self)
        self.top_left = False  # where the last right click on the icon went

    def start_program(self):
        self.program = Pomutaro(self, self.home, environment=self.bus.environment()).wait_ready()
        return self.program

    def wait_icon(self, panel):
        return poll(lambda: embedded_icon(self.program.process.pid, panel), bool, "the icon to be embedded in the tray")

    def choose_by_keyboard(self, icon, *keys):
        """Right-clicks the icon and chooses an entry with the keys: a slot's number (its
        entry's mnemonic), or Up and Return for the last entry."""

        def open_menus():  # Qt keeps a menu's window once made, and unmaps it when closed
            shown = visible_windows(self.program.process.pid)
            return [w for w in shown if w not in (icon, self.program.window)]

        poll(open_menus, lambda menus: not menus, "the icon's menu to be closed")
        # Each click at the other corner of the icon: two presses at one spot in quick
        # succession make a double click, which opens no menu.
        area = client_rect(icon)
        self.top_left = not self.top_left
        x, y = (area.x + 2, area.y + 2) if self.top_left else (area.x + area.width - 3, area.y + area.height - 3)
        click(x, y, button=3)
        poll(open_menus, bool, "the icon's menu to open")
        key(*keys)

    def test_trayer_hosts_the_icon_and_its_menu_copies(self):
        trayer = Trayer(self, self.bus)
        self.start_program()
        icon = self.wait_icon(trayer)
        for n in (1, 2):
            copied = self.clipboard.after(lambda: self.choose_by_keyboard(icon, str(n)))
            self.assertEqual(copied, SLOT_TEXTS[n], f"slot {n}")

        # Two clicks at the icon's opposite corners, so that they never make a double click.
        area = client_rect(icon)
        click(area.x + 2, area.y + 2)  # the active window: minimized
        poll(lambda: is_minimized(self.program), bool, "a click on the icon to minimize the active window")
        click(area.x + area.width - 3, area.y + area.height - 3)
        wait_front(self.program)

        self.choose_by_keyboard(icon, "Up", "Return")  # とじる, with nothing to ask
        self.assertEqual(self.program.wait_exit(), 0, self.program.log())

    def test_tray_that_starts_later_or_comes_back_gets_the_icon(self):
        self.start_program()
        panel = XfcePanel(self, self.bus)  # after the window: an XEmbed icon there too
        icon = self.wait_icon(panel)
        self.assertIsNone(StatusNotifierItem.of_process(self.bus, self.program.process.pid))
        copied = self.clipboard.after(lambda: self.choose_by_keyboard(icon, "3"))
        self.assertEqual(copied, SLOT_TEXTS[3])

        panel.quit()
        trayer = Trayer(self, self.bus)
        icon = self.wait_icon(trayer)
        copied = self.clipboard.after(lambda: self.choose_by_keyboard(icon, "2"))
        self.assertEqual(copied, SLOT_TEXTS[2])

    def test_no_panel_changes_nothing(self):
        program = self.start_program()
        copied = self.clipboard.after(lambda: program.press_copy(2))
        self.assertEqual(copied, SLOT_TEXTS[2])
        run("wmctrl", "-i", "-c", hex(program.window))
        self.assertEqual(program.wait_exit(), 0)
        self.assertEqual(program.log(), "program output: ")


if __name__ == "__main__":
    unittest.main()


class NoClipboardTest(unittest.TestCase):
    """A native Wayland window on a compositor that offers no data control (weston, as
    GNOME's mutter) and without the keyboard focus (headless weston has no seat, so no
    window ever has it): no clipboard takes a copy chosen in the tray menu, and the icon
    says so, since the window may not even be in view."""

    def test_a_copy_that_no_clipboard_took_is_told_by_the_icon(self):
        require_package("qt6-wayland", "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so")
        bus = SessionBus(self)
        XfcePanel(self, bus)
        notices = NotifyCalls(self, bus)
        weston = WestonHeadless(self)
        native = {**bus.environment(), **weston.environment(), "QT_QPA_PLATFORM": "wayland"}
        program = Pomutaro(self, slot_home(self), native)
        item = StatusNotifierItem.wait(bus, program.process.pid)
        self.assertNotIn("コピーできませんでした", notices.text())
        item.choose(SHOWN[2])
        told = poll(notices.text, lambda text: "コピーできませんでした" in text, "the icon's notice")
        self.assertIn("ウィンドウをクリックしてから、もういちどえらんでください", told)
        self.assertIn("ぽむたろ", told, "the notice's title")
