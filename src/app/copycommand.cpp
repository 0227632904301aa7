/*
 * Carries out the slot commands of the command line as a short-lived client of a window that is
 * already running, and reports the outcome as an exit status plus a message on the error stream.
 * AnswerSlotCommand parses the arguments, lets Copy ask the window over CopyChannel, and calls
 * Paste only after a confirmed copy, because the key would otherwise insert whatever the clipboard
 * held before. BringRunningWindowToFront uses the same channel for a plain start. No state is kept
 * between calls; each wait has its own deadline.
 */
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
// How long `--paste` waits for the shortcut's keys to be let go.
constexpr int kKeyReleaseMs = 1000;

// The range 1 to 6 is written out in both languages, so it has to change together with the range
// that CommandLine::Parse accepts.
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
constexpr std::string_view kNoDisplay =
    "コピーしましたが、貼り付けのキーは送れませんでした: キーを送れる X11 のディスプレイも "
    "Wayland のコンポジターもありません。 / Copied, but the paste key was not sent: there is "
    "neither an X11 display nor a Wayland compositor to type on.\n";
constexpr std::string_view kCannotType =
    "コピーしましたが、貼り付けのキーは送れませんでした: キーボードを読めないか、X サーバー"
    "かコンポジターがキーを受け付けませんでした (XTEST 拡張や Shift、Insert のキーがありませ"
    "ん)。 / Copied, but the paste key was not sent: the keyboard could not be read, or the X "
    "server or compositor did not take the key (no XTEST extension, or no Shift or Insert "
    "key).\n";
constexpr std::string_view kNoFocus =
    "コピーしましたが、貼り付けのキーは送れませんでした: キーボードのフォーカスがある X11 の"
    "ウィンドウがありません。 / Copied, but the paste key was not sent: no X11 window has the "
    "keyboard focus.\n";
// The "1 s" in both languages is kKeyReleaseMs written by hand; change them together.
constexpr std::string_view kKeysHeld =
    "コピーしましたが、貼り付けのキーは送れませんでした: 1 秒たってもキーが押されたままでし"
    "た。 / Copied, but the paste key was not sent: a key was still held after 1 s.\n";
constexpr std::string_view kNoWaylandWay =
    "コピーしましたが、貼り付けのキーは送れませんでした: この Wayland のコンポジターには"
    "ほかのウィンドウへキーを送る方法がありません (GNOME、weston)。Ctrl+V などで貼り付けて"
    "ください。 / Copied, but the paste key was not sent: this Wayland compositor offers no "
    "way to type into another window (GNOME, weston); paste with Ctrl+V or the like.\n";
constexpr std::string_view kNotPermitted =
    "コピーしましたが、貼り付けのキーは送れませんでした: KWin がキーの入力を許していません "
    "(ぽむたろのパッケージを入れると、その .desktop ファイルで許されます)。 / Copied, but the "
    "paste key was not sent: KWin does not let this program type (installing ぽむたろ's "
    "package lets it, through its .desktop file).\n";

// Asks the window for the slot as the request says; the exit status, with a message on
// `err` for anything but a copy made.
int Copy(const CommandLine::Request& request, std::ostream& err) {
    // The time starts running here, so the 5 s cover the whole exchange with the window, not each
    // step of it.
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
    // The requests made here name no display, unlike AskToShow, so this reply is handled like one
    // from a stranger on the socket.
    case RequestResult::OtherDisplay:
        err << kNotAWindow;
        return NoWindow;
    case RequestResult::NotCopied:
        err << kNotCopied;
        // Shares status 3 with a window that stayed silent; only the message tells a script's user
        // which of the two happened.
        return NoAnswer;
    case RequestResult::NoAnswer:
        break;
    }
    // Reached only by NoAnswer among the cases above, since the others return.
    err << kNoAnswer;
    return NoAnswer;
}

// Sends the paste key once the copy is made; the exit status, with a message on `err`
// when no key went.
int Paste(std::ostream& err) {
    using DisplayServer::PasteKey;
    // A fresh 1 s limit, independent of how much of the 5 s the copy used up.
    switch (DisplayServer::SendPasteKey(QDeadlineTimer(kKeyReleaseMs))) {
    case PasteKey::Sent:
        return Pasted;
    case PasteKey::NoDisplay:
        err << kNoDisplay;
        break;
    case PasteKey::CannotType:
        err << kCannotType;
        break;
    case PasteKey::NoFocus:
        err << kNoFocus;
        break;
    case PasteKey::KeysHeld:
        err << kKeysHeld;
        break;
    case PasteKey::NoWaylandWay:
        err << kNoWaylandWay;
        break;
    case PasteKey::NotPermitted:
        err << kNotPermitted;
        break;
    }
    // Every case but Sent ends here, with the slot's text already copied, so the user can still
    // paste by hand.
    return NotPasted;
}

} // namespace

std::optional<int> AnswerSlotCommand(int& argc, char** argv, std::ostream& err) {
    const CommandLine::Request request = CommandLine::Parse(argc, argv);
    // Tested before the check below, which would return nothing for it and let a mistyped slot
    // command go on to the window.
    if (request.action == CommandLine::Action::BadSlotUsage) {
        err << kUsage;
        return BadUsage;
    }
    using CommandLine::Action;
    if (request.action != Action::CopySlot && request.action != Action::PasteSlot)
        return std::nullopt;
    const int copied = Copy(request, err);
    // With `--paste 3` and no window, Copy gives 1 and that is the status, with no key sent; with
    // `--copy 3` its 0 is returned here; only `--paste 3` after a 0 goes on to Paste.
    if (copied != Copied || request.action == Action::CopySlot)
        return copied;
    return Paste(err);
}

bool BringRunningWindowToFront(QByteArrayView display) {
    // Any result but Done counts as false, a timeout included, so a window too busy to reply
    // within the limit does not stop the new start.
    return CopyChannel::AskToShow(display, QDeadlineTimer(kAnswerMs)) ==
           CopyChannel::RequestResult::Done;
}

} // namespace CopyCommand
