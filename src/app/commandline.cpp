/*
 * Turns the program's arguments into an action, answers on the given streams those that need no
 * window, and works out from arguments and environment which display a window would use. Parse
 * classifies the arguments, and AnswerCommandLine acts on the result or hands back an unhandled
 * answer, so that the caller goes on with the window and slot actions. MissingDisplayMessage and
 * DisplayName read the same options through OptionValue and fall back on the environment.
 * WatchPlatformStart swaps Qt's message handler, so that a fatal message at startup ends in the
 * no-display text.
 */
#include "commandline.h"

#include "copychannel.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace CommandLine {
namespace {

constexpr std::string_view Usage =
    "使い方: pomutaro [--help | --version | --copy N | --paste N |\n"
    "                  --shortcuts paste|copy|remove]\n"
    "Usage: pomutaro [--help | --version | --copy N | --paste N |\n"
    "                --shortcuts paste|copy|remove]\n"
    "\n"
    "ぽむたろ: 6 つの短いテキストを手元に置き、となりの「←」ボタンで\n"
    "クリップボードへコピーします。オプションなしで起動するとウィンドウが開きます。\n"
    "Pomutaro keeps six short texts at hand; the \"←\" button beside each one copies\n"
    "it to the clipboard. Started without options, it opens its window.\n"
    "\n"
    "  -h, --help     この説明を表示して終了します / show this help and exit\n"
    "      --version  バージョンを表示して終了します / show the version and exit\n"
    "      --copy N   開いているウィンドウのスロット N (1-6) をクリップボードへ\n"
    "                 コピーします / copy slot N (1-6) of the open window\n"
    "      --paste N  スロット N をコピーし、フォーカスのあるウィンドウへ貼り付けます\n"
    "                 (Shift+Insert) / copy slot N and paste it into the focused\n"
    "                 window (Shift+Insert)\n"
    "      --shortcuts paste|copy|remove\n"
    "                 Ctrl+Alt+1-6 をデスクトップのショートカットに登録します (remove で\n"
    "                 外します) / register Ctrl+Alt+1-6 in the desktop's shortcuts (remove:\n"
    "                 take ours out)\n"
    "\n"
    "Qt の標準オプション (-platform, -style, -display など) も使えます。\n"
    "Qt's own options (-platform, -style, -display, ...) are accepted too.\n";

constexpr std::string_view kLicence =
    "ライセンス: MIT / License: MIT (https://opensource.org/licenses/MIT)\n";

// Options that Qt's application classes take out of the command line themselves.
constexpr std::array<std::string_view, 17> kQtOptionsWithValue = {
    "platform",        "platformpluginpath",
    "platformtheme",   "plugin",
    "qwindowgeometry", "geometry",
    "qwindowtitle",    "title",
    "qwindowicon",     "icon",
    "display",         "name",
    "visual",          "style",
    "stylesheet",      "session",
    "qmljsdebugger"};
// Those that Qt also reads as "-name=value".
constexpr std::array<std::string_view, 4> kQtOptionsWithEquals = {"style", "stylesheet", "session",
                                                                  "qmljsdebugger"};
constexpr std::array<std::string_view, 7> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                      "sync",    "testability", "qdevel"};

// Names are compared whole and without their dashes, so callers strip those first.
template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// How many arguments a Qt option takes up (1, or 2 with its value); 0 when `argument` is
// not one. Qt reads them after one dash or two.
int QtOptionLength(std::string_view argument) {
    // The size test comes first because argument[1] is read below.
    if (argument.size() < 2 || argument[0] != '-')
        return 0;
    std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
    // With "=", the value sits in the same argument, so the option takes up one: "-style=fusion"
    // gives 1. A name outside kQtOptionsWithEquals gives 0 here, even when it is known in its
    // two-argument form.
    if (const auto equals = name.find('='); equals != std::string_view::npos)
        return Contains(kQtOptionsWithEquals, name.substr(0, equals)) ? 1 : 0;
    if (Contains(kQtOptionsWithValue, name))
        return 2;
    return Contains(kQtFlags, name) ? 1 : 0;
}

// A lone "-" is not an option, so it ends the scans in Parse and OptionValue just as an ordinary
// word does. A true result also guarantees that argument[1] exists.
bool IsOption(std::string_view argument) {
    return argument.size() > 1 && argument[0] == '-';
}

// `--copy N` or `--paste N`, as `action`; a bad use of either is BadSlotUsage.
Request SlotRequest(int argc, const char* const* argv, Action action) {
    // Exactly one word must follow the option, so both "--copy" and "--copy 2 3" end up as slot 0,
    // the mark of a bad use.
    const int slot = argc == 3 && argv[2] != nullptr ? CopyChannel::SlotNumber(argv[2]) : 0;
    if (slot == 0)
        return {Action::BadSlotUsage, 0, {}};
    return {action, slot, {}};
}

// `--shortcuts paste|copy|remove`.
Request ShortcutsRequest(int argc, const char* const* argv) {
    if (argc != 3 || argv[2] == nullptr)
        return {Action::BadShortcutsUsage, 0, {}};
    const std::string_view verb = argv[2];
    if (verb != "paste" && verb != "copy" && verb != "remove")
        return {Action::BadShortcutsUsage, 0, {}};
    return {Action::Shortcuts, 0, std::string(verb)};
}

// The value of the last "-name value" or "-name=value" option among the options.
std::string OptionValue(int argc, const char* const* argv, std::string_view wanted) {
    std::string value;
    // The loop runs on after a match so that a later option replaces an earlier one: "-platform
    // xcb -platform offscreen" gives "offscreen".
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--" || !IsOption(argument))
            break;
        const std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
        if (name == wanted && i + 1 < argc && argv[i + 1] != nullptr)
            value = argv[i + 1];
        else if (name.starts_with(wanted) && name.size() > wanted.size() &&
                 name[wanted.size()] == '=')
            value = name.substr(wanted.size() + 1);
        // Steps over the value of a two-argument option. Otherwise the "xcb" of "-platform xcb
        // -display :1" would end the loop as a non-option and the display would never be found.
        i += QtOptionLength(argument) == 2 ? 1 : 0;
    }
    return value;
}

// An unset variable and an empty one both give the empty text; the null test is needed because a
// std::string must not be built from a null pointer.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// True when the platform plugin named by `platform` (a QT_QPA_PLATFORM entry, maybe with
// ":options"; empty for Qt's own choice) has what it needs to show a window.
bool PlatformHasDisplay(std::string_view platform, const std::string& displayOption) {
    // Without a ":" find gives npos and substr keeps the whole name; "xcb:option" becomes "xcb".
    platform = platform.substr(0, platform.find(':'));
    const bool x11 = !Environment("DISPLAY").empty() || !displayOption.empty();
    const bool wayland = !Environment("WAYLAND_DISPLAY").empty();
    if (platform.empty())
        return x11 || wayland;
    if (platform == "xcb")
        return x11;
    if (platform.starts_with("wayland"))
        return wayland;
    return true; // offscreen, minimal, vnc, eglfs, linuxfb...: no display server needed
}

} // namespace

Request Parse(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr)
        return {};
    // The three commands count only as the first argument. In "-style fusion --copy 1" the loop
    // below reaches "--copy", which is no Qt option, and reports it as unknown.
    if (std::string_view(argv[1]) == "--copy")
        return SlotRequest(argc, argv, Action::CopySlot);
    if (std::string_view(argv[1]) == "--paste")
        return SlotRequest(argc, argv, Action::PasteSlot);
    if (std::string_view(argv[1]) == "--shortcuts")
        return ShortcutsRequest(argc, argv);
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--" || !IsOption(argument))
            break;
        if (argument == "--help" || argument == "-h")
            return {Action::ShowHelp, 0, {}};
        if (argument == "--version")
            return {Action::ShowVersion, 0, {}};
        const int length = QtOptionLength(argument);
        if (length == 0)
            return {Action::UnknownOption, 0, std::string(argument)};
        // The loop's own step covers one argument, so only the value is added here: for "-platform
        // xcb --version", i goes from 1 to 2, then to 3, where "--version" is found.
        i += length - 1;
    }
    return {};
}

Answer AnswerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                         const ShortcutsCommand& shortcuts) {
    const Request request = Parse(argc, argv);
    switch (request.action) {
    case Action::ShowHelp:
        out << Usage;
        return {.handled = true, .exitCode = 0};
    case Action::ShowVersion:
        out << "ぽむたろ (pomutaro) " << POMUTARO_VERSION << '\n' << kLicence;
        return {.handled = true, .exitCode = 0};
    case Action::UnknownOption:
        err << "pomutaro: 不明なオプションです / unknown option: " << request.option << "\n\n"
            << Usage;
        return {.handled = true, .exitCode = kUsageExitCode};
    case Action::Shortcuts:
        // Without a shortcuts command to call, the request falls through to the unhandled answer
        // at the end.
        if (!shortcuts)
            break;
        return {.handled = true, .exitCode = shortcuts(request.option, out, err)};
    case Action::BadShortcutsUsage:
        err << "pomutaro: --shortcuts には paste、copy、remove のどれかを付けてください / "
               "--shortcuts takes one of paste, copy, remove\n\n"
            << Usage;
        return {.handled = true, .exitCode = kUsageExitCode};
    // These actions are left to the caller: nothing is printed for them, not even for a bad slot
    // number.
    case Action::StartWindow:
    case Action::CopySlot:
    case Action::PasteSlot:
    case Action::BadSlotUsage:
        break;
    }
    return {};
}

namespace {

constexpr std::string_view kNoDisplay =
    "pomutaro: ディスプレイに接続できません。DISPLAY で表示先を指定してください "
    "(例: DISPLAY=:0 pomutaro) / No display could be reached; point DISPLAY at one "
    "(for example DISPLAY=:0 pomutaro).\n";

// While this handler is installed, any fatal Qt message is replaced by the no-display text. Other
// messages still go to stderr, formatted as Qt's message pattern asks.
void EndOnFailedPlatformStart(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
    if (type == QtFatalMsg) {
        std::fwrite(kNoDisplay.data(), 1, kNoDisplay.size(), stderr);
        std::fflush(stderr);
        // Qt aborts the process once a handler returns from a fatal message; leaving here gives
        // exit code 1 instead. _Exit runs no destructors or exit handlers and need not flush
        // streams, hence the fflush before it.
        std::_Exit(1);
    }
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

} // namespace

// Gives the empty text as soon as one listed platform can show a window. With "xcb;wayland" and
// only WAYLAND_DISPLAY set, "xcb" fails, the prefix up to ";" is dropped, and "wayland" succeeds.
std::string MissingDisplayMessage(int argc, const char* const* argv) {
    std::string platforms = OptionValue(argc, argv, "platform");
    if (platforms.empty())
        platforms = Environment("QT_QPA_PLATFORM");
    const std::string displayOption = OptionValue(argc, argv, "display");
    // Qt tries each platform of a "xcb;wayland" list in turn.
    std::string_view rest = platforms;
    for (;;) {
        const auto semicolon = rest.find(';');
        if (PlatformHasDisplay(rest.substr(0, semicolon), displayOption))
            return {};
        if (semicolon == std::string_view::npos)
            break;
        rest.remove_prefix(semicolon + 1);
    }
    return std::string(kNoDisplay);
}

namespace {

// ":0", ":0.1", "unix:0" and "unix:0.0" all name the X display ":0".
std::string XDisplayName(std::string display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos)
        return display;
    // The search starts at the last colon so that dots in a host name stay: "my.host:0.1" becomes
    // "my.host:0".
    if (const auto dot = display.find('.', colon); dot != std::string::npos)
        display.erase(dot);
    // Removes the four letters and keeps the colon, so "unix:0" becomes ":0".
    if (display.starts_with("unix:"))
        display.erase(0, 4);
    return display;
}

} // namespace

// Builds one text per display, with a prefix that keeps X and Wayland names apart. With no
// platform chosen, a DISPLAY of ":0.0" gives "x11/:0", even if WAYLAND_DISPLAY is set too;
// "offscreen" comes back as it is.
std::string DisplayName(int argc, const char* const* argv) {
    std::string platform = OptionValue(argc, argv, "platform");
    if (platform.empty())
        platform = Environment("QT_QPA_PLATFORM");
    // The first of a "xcb;wayland" list, without its ":options".
    platform = platform.substr(0, platform.find_first_of(";:"));
    std::string xDisplay = OptionValue(argc, argv, "display");
    if (xDisplay.empty())
        xDisplay = Environment("DISPLAY");
    if (platform == "xcb" || (platform.empty() && !xDisplay.empty()))
        return "x11/" + XDisplayName(xDisplay);
    if (platform.empty() || platform.starts_with("wayland")) {
        const std::string wayland = Environment("WAYLAND_DISPLAY");
        // An unset WAYLAND_DISPLAY counts as "wayland-0", the name Wayland clients try by default,
        // so both cases give the same text.
        return "wayland/" + (wayland.empty() ? std::string("wayland-0") : wayland);
    }
    return platform;
}

// Switching off restores Qt's default handler, not one that was installed before switching on.
void WatchPlatformStart(bool on) {
    qInstallMessageHandler(on ? EndOnFailedPlatformStart : nullptr);
}

} // namespace CommandLine
