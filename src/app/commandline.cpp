#include "app/commandline.h"

#include <QGuiApplication>
#include <QString>
#include <string_view>

namespace CommandLine {
namespace {

constexpr std::string_view Usage =
    "使い方: pomutaro [--help | --version | --copy N]\n"
    "Usage: pomutaro [--help | --version | --copy N]\n"
    "\n"
    "ぽむたろ: 6 つの短いテキストを手元に置き、となりの「←」ボタンで\n"
    "クリップボードへコピーします。オプションなしで起動するとウィンドウが開きます。\n"
    "Pomutaro keeps six short texts at hand; the \"←\" button beside each one copies\n"
    "it to the clipboard. Started without options, it opens its window.\n"
    "\n"
    "  -h, --help     この説明を表示して終了します / show this help and exit\n"
    "      --version  バージョンを表示して終了します / show the version and exit\n"
    "      --copy N   開いているウィンドウのスロット N (1-6) をクリップボードへ\n"
    "                 コピーします / copy slot N (1-6) of the open window\n";

void PrintVersion(std::ostream& out) {
    out << "ぽむたろ (pomutaro) " << POMUTARO_VERSION << '\n';
}

} // namespace

Answer AnswerCommandLine(int argc, const char* const* argv, std::ostream& out) {
    if (argc < 2 || argv[1] == nullptr)
        return {};
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        out << Usage;
        return {.handled = true, .exitCode = 0};
    }
    if (first == "--version") {
        PrintVersion(out);
        return {.handled = true, .exitCode = 0};
    }
    return {};
}

void NameDesktopEntry() {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ApplicationId));
}

} // namespace CommandLine
