/*
 * Takes a verb from the command line to the current desktop's shortcut store and turns the outcome
 * into an exit code. With no store for the desktop, registering prints the keys and commands to
 * enter by hand, and removing prints advice alone. Otherwise the store's result decides: reaching
 * the settings is checked first, then the planned steps are printed, then the writing is checked.
 */
#include "shortcutscommand.h"

#include "desktopshortcuts.h"

#include <QString>

namespace ShortcutsCommand {
namespace {

void Print(std::ostream& stream, const QString& text) {
    stream << text.toStdString();
}

std::vector<Shortcuts::Wanted> Wanted(Verb verb) {
    // Any verb but Copy gives paste commands. Run asks for this list when registering, so Remove
    // does not get here.
    const auto mode = verb == Verb::Copy ? Shortcuts::Mode::Copy : Shortcuts::Mode::Paste;
    return Shortcuts::WantedShortcuts(Shortcuts::DefaultChords(), mode, Shortcuts::ThisProgram());
}

} // namespace

int Run(Verb verb, std::ostream& out, std::ostream& err) {
    const Shortcuts::Desktop desktop = Shortcuts::CurrentDesktop();
    const auto store = Shortcuts::StoreFor(desktop);
    if (!store) {
        if (verb == Verb::Remove) {
            err << "pomutaro: "
                   "このデスクトップのショートカット設定はわかりません。デスクトップの設定"
                   "から外してください / This desktop's shortcut settings are not known; remove "
                   "the shortcuts in its own settings.\n";
            return UnknownDesktop;
        }
        err << "pomutaro: このデスクトップのショートカット設定はわかりません。デスクトップの設定で"
               "次のキーとコマンドを登録してください / This desktop's shortcut settings are not "
               "known; enter these keys and commands in its own settings:\n";
        Print(out, Shortcuts::ManualSteps(Wanted(verb)));
        return UnknownDesktop;
    }
    const Shortcuts::Result result = verb == Verb::Remove
                                         ? Shortcuts::Remove(*store)
                                         : Shortcuts::Register(*store, Wanted(verb), false);
    const QString title = Shortcuts::DesktopTitle(desktop);
    if (!result.reached) {
        Print(err, QStringLiteral("pomutaro: %1 のショートカット設定に接続できません / Could not "
                                  "reach the shortcut settings of %1.\n")
                       .arg(title));
        return NotWritten;
    }
    // Printed before `written` is checked, so the steps are shown even when writing them failed.
    for (const Shortcuts::KeyStep& key : result.plan.keys)
        Print(out, Shortcuts::DescribeStep(key, Shortcuts::Wording::Bilingual) + u'\n');
    if (!result.written) {
        Print(err, QStringLiteral("pomutaro: %1 のショートカット設定に書き込めませんでした / "
                                  "Could not write the shortcut settings of %1.\n")
                       .arg(title));
        return NotWritten;
    }
    // Removal succeeds once written; AllOurs would be false for its Remove steps and must not be
    // asked.
    return verb == Verb::Remove || Shortcuts::AllOurs(result.plan) ? AllOurs : LeftAlone;
}

} // namespace ShortcutsCommand

namespace ShortcutsCommand {

int Run(std::string_view verb, std::ostream& out, std::ostream& err) {
    // Any word other than "copy" and "remove" runs as paste, so unknown words have to be turned
    // away before this call.
    if (verb == "copy")
        return Run(Verb::Copy, out, err);
    return Run(verb == "remove" ? Verb::Remove : Verb::Paste, out, err);
}

} // namespace ShortcutsCommand
