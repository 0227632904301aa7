#include "copycommand.h"

#include "commandline.h"
#include "copyclient.h"
#include "pastekey.h"

#include <QDeadlineTimer>
#include <optional>
#include <string_view>

namespace CopyCommand {
namespace {

// The window answers at once; a busy window gets a few seconds.
constexpr int kAnswerMs = 5000;
// How long `--paste` waits for the shortcut's modifier keys to be let go.
constexpr int kKeyReleaseMs = 1000;

constexpr std::string_view kUsage =
    "使い方: pomutaro --copy N または pomutaro --paste N  (N は 1 から 6 までのスロット番号です)\n"
    "Usage: pomutaro --copy N or pomutaro --paste N  (N is a slot number from 1 to 6)\n";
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

// Why `--paste` copied but typed nothing; each line says that the copy was made.
constexpr std::string_view kNoX11 =
    "コピーしましたが、貼り付けのキーは送れませんでした: X11 のディスプレイがありません "
    "(ネイティブ Wayland ではほかのウィンドウへキーを送れません)。 / Copied, but the paste key "
    "was not sent: there is no X11 display (native Wayland lets no program type into "
    "another).\n";
constexpr std::string_view kCannotType =
    "コピーしましたが、貼り付けのキーは送れませんでした: X サーバーが XTEST 拡張か Shift、"
    "Insert のキーを持っていません。 / Copied, but the paste key was not sent: the X server "
    "lacks the XTEST extension, or a Shift or Insert key.\n";
constexpr std::string_view kNoFocus =
    "コピーしましたが、貼り付けのキーは送れませんでした: キーボードのフォーカスがある X11 の"
    "ウィンドウがありません。 / Copied, but the paste key was not sent: no X11 window has the "
    "keyboard focus.\n";
constexpr std::string_view kModifiersHeld =
    "コピーしましたが、貼り付けのキーは送れませんでした: 1 秒たっても Ctrl、Alt などのキーが"
    "押されたままでした。 / Copied, but the paste key was not sent: Ctrl, Alt or another "
    "modifier key was still held after 1 s.\n";

// Asks the window for the slot as the request says; the exit status, with a message on
// `err` for anything but a copy made.
int Copy(const CommandLine::Request& request, std::ostream& err) {
    const QDeadlineTimer deadline(kAnswerMs);
    const bool paste = request.action == CommandLine::Action::PasteSlot;
    using CopyChannel::RequestResult;
    switch (paste ? CopyChannel::AskToPaste(request.slot, deadline)
                  : CopyChannel::AskToCopy(request.slot, deadline)) {
    case RequestResult::Done:
        return Copied;
    case RequestResult::NoWindow:
        err << kNoWindow;
        return NoWindow;
    case RequestResult::NotAWindow:
    case RequestResult::OtherDisplay:
        err << kNotAWindow;
        return NoWindow;
    case RequestResult::NotCopied:
        err << kNotCopied;
        return NoAnswer;
    case RequestResult::NoAnswer:
        break;
    }
    err << kNoAnswer;
    return NoAnswer;
}

// Sends the paste key once the copy is made; the exit status, with a message on `err`
// when no key went.
int Paste(std::ostream& err) {
    using CopyChannel::PasteKey;
    switch (CopyChannel::SendPasteKey(QDeadlineTimer(kKeyReleaseMs))) {
    case PasteKey::Sent:
        return Pasted;
    case PasteKey::NoX11:
        err << kNoX11;
        break;
    case PasteKey::CannotType:
        err << kCannotType;
        break;
    case PasteKey::NoFocus:
        err << kNoFocus;
        break;
    case PasteKey::ModifiersHeld:
        err << kModifiersHeld;
        break;
    }
    return NotPasted;
}

} // namespace

std::optional<int> AnswerSlotCommand(int& argc, char** argv, std::ostream& err) {
    const CommandLine::Request request = CommandLine::Parse(argc, argv);
    if (request.action == CommandLine::Action::BadSlotUsage) {
        err << kUsage;
        return BadUsage;
    }
    using CommandLine::Action;
    if (request.action != Action::CopySlot && request.action != Action::PasteSlot)
        return std::nullopt;
    const int copied = Copy(request, err);
    if (copied != Copied || request.action == Action::CopySlot)
        return copied;
    return Paste(err);
}

bool BringRunningWindowToFront(QByteArrayView display) {
    return CopyChannel::AskToShow(display, QDeadlineTimer(kAnswerMs)) ==
           CopyChannel::RequestResult::Done;
}

} // namespace CopyCommand
