#include "copycommand.h"

#include "commandline.h"
#include "copyclient.h"

#include <QDeadlineTimer>
#include <optional>
#include <string_view>

namespace CopyCommand {
namespace {

// The window answers at once; a busy window gets a few seconds.
constexpr int kAnswerMs = 5000;

constexpr std::string_view kUsage =
    "使い方: pomutaro --copy N  (N は 1 から 6 までのスロット番号です)\n"
    "Usage: pomutaro --copy N  (N is a slot number from 1 to 6)\n";
constexpr std::string_view kNoWindow =
    "ぽむたろのウィンドウが開いていません。 / No ぽむたろ window is running.\n";
constexpr std::string_view kNotAWindow =
    "ぽむたろのソケットで、ぽむたろのウィンドウではないものが応答しました。 / Something other "
    "than a ぽむたろ window answers at ぽむたろ's socket.\n";
constexpr std::string_view kNotCopied =
    "ぽむたろのウィンドウはクリップボードにコピーできませんでした (ネイティブ Wayland では"
    "フォーカスのないウィンドウはコピーできません)。QT_QPA_PLATFORM を指定せずに起動すると "
    "XWayland で動き、コピーできます。 / The ぽむたろ window could not copy to the clipboard "
    "(on native Wayland a window without the focus cannot); started without QT_QPA_PLATFORM "
    "it runs through XWayland, where it can.\n";
constexpr std::string_view kNoAnswer =
    "ぽむたろのウィンドウが応答しませんでした。 / The ぽむたろ window did not answer.\n";

} // namespace

std::optional<int> AnswerCopyCommand(int& argc, char** argv, std::ostream& err) {
    const CommandLine::Request request = CommandLine::Parse(argc, argv);
    if (request.action == CommandLine::Action::BadCopyUsage) {
        err << kUsage;
        return BadUsage;
    }
    if (request.action != CommandLine::Action::CopySlot)
        return std::nullopt;
    using CopyChannel::Outcome;
    switch (CopyChannel::AskToCopy(request.slot, QDeadlineTimer(kAnswerMs))) {
    case Outcome::Done:
        return Copied;
    case Outcome::NoWindow:
        err << kNoWindow;
        return NoWindow;
    case Outcome::NotAWindow:
    case Outcome::OtherDisplay:
        err << kNotAWindow;
        return NoWindow;
    case Outcome::NotCopied:
        err << kNotCopied;
        return NoAnswer;
    case Outcome::NoAnswer:
        break;
    }
    err << kNoAnswer;
    return NoAnswer;
}

bool BringRunningWindowToFront(QByteArrayView display) {
    return CopyChannel::AskToShow(display, QDeadlineTimer(kAnswerMs)) == CopyChannel::Outcome::Done;
}

} // namespace CopyCommand
