/*
 * Finds out which desktop the session runs, gets a store for its shortcut settings from a module
 * loaded at run time, and registers or removes the program's shortcuts through it. Register and
 * Remove share one path: read what the desktop holds, turn that into a plan, then apply the plan.
 * CarryOut fixes the order of the writes within a plan. The remaining functions build the wanted
 * commands beforehand and put the finished steps into words for the user.
 */
#include "desktopshortcuts.h"

#include "storemodule.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

using namespace Qt::Literals::StringLiterals;

namespace Shortcuts {

Desktop DesktopFromName(const QString& currentDesktop) {
    for (const QString& name : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        // Each name is trimmed and upper-cased before comparing, and unknown names are passed
        // over: "ubuntu:GNOME" skips "UBUNTU" and gives Gnome.
        const QString upper = name.trimmed().toUpper();
        if (upper == "GNOME"_L1 || upper == "UNITY"_L1 || upper == "BUDGIE"_L1)
            return Desktop::Gnome;
        if (upper == "XFCE"_L1)
            return Desktop::Xfce;
        if (upper == "KDE"_L1)
            return Desktop::Kde;
    }
    return Desktop::Unknown;
}

Desktop CurrentDesktop() {
    // An unset variable gives a null string, which splits into no names and so ends as Unknown.
    return DesktopFromName(QString::fromLocal8Bit(std::getenv("XDG_CURRENT_DESKTOP")));
}

QString DesktopTitle(Desktop desktop) {
    switch (desktop) {
    case Desktop::Gnome:
        return u"GNOME"_s;
    case Desktop::Xfce:
        return u"Xfce"_s;
    case Desktop::Kde:
        return u"KDE Plasma"_s;
    case Desktop::Unknown:
        break;
    }
    return QString::fromLocal8Bit(std::getenv("XDG_CURRENT_DESKTOP"));
}

bool CarryOut(const Plan& plan, const PlanWriter& writer) {
    // The writer's call stands left of && below, so it runs even when `written` is already false;
    // the other way round, one failure would skip every later write.
    bool written = true;
    for (const Binding& stale : plan.stale)
        written = writer.takeOutStale(stale) && written;
    for (const KeyStep& key : plan.keys) {
        // TakeOver passes this test and the next: the holder lets go of the key before ours is
        // written to it. Steps that match none of the tests write nothing.
        if (key.step == Step::TakeOver)
            written = writer.freeKey(key) && written;
        if (key.step == Step::Register || key.step == Step::TakeOver)
            written = writer.writeOurs(key) && written;
        if (key.step == Step::Remove)
            written = writer.takeOutOurs(key) && written;
    }
    return written;
}

namespace {

// The desktop's settings where the stores' module could not be loaded: never reached.
class UnreachableStore final : public ShortcutStore {
public:
    std::optional<std::vector<Binding>> Read(const std::vector<Wanted>& /*wanted*/) override {
        return std::nullopt;
    }
    bool Apply(const Plan& /*plan*/) override { return false; }
};

// The stores' module, beside the running binary (a build tree) or where it is installed;
// the function that makes a store, or nothing with the reason in `why`. The module is
// never unloaded (RTLD_NODELETE): the stores it makes, and the GLib types that GIO
// registers, must outlive any handle to it.
MakeStore LoadStoreModule(QString& why) {
    // The canonical path follows symlinks, so a link to the program still leads to the folder of
    // the real binary.
    const QString folder = QFileInfo(u"/proc/self/exe"_s).canonicalPath() + u'/';
    const QString name = QString::fromLatin1(kStoreModuleName);
    for (const QString& path :
         {folder + name,
          folder + QStringLiteral(POMUTARO_MODULE_FOLDER_FROM_BINARY) + u'/' + name}) {
        if (!QFileInfo::exists(path))
            continue;
        // RTLD_NOW resolves the module's functions here, so a missing library function shows up as
        // a load error with a reason, not later in the middle of a call.
        void* module =
            ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // A module that exists but does not load ends the search; the second folder is tried only
        // when the first has no such file.
        if (module == nullptr) {
            why = QString::fromLocal8Bit(::dlerror());
            return nullptr;
        }
        const auto make = reinterpret_cast<MakeStore>(::dlsym(module, kMakeStoreSymbol));
        ::dlclose(module); // the module stays loaded, and `make` with it
        if (make == nullptr)
            why = path + u": "_s + QString::fromLatin1(kMakeStoreSymbol) +
                  u" がありません / is missing"_s;
        return make;
    }
    why = u"見つかりません / not found"_s;
    return nullptr;
}

} // namespace

std::unique_ptr<ShortcutStore> StoreFor(Desktop desktop) {
    if (desktop == Desktop::Unknown)
        return nullptr;
    QString why;
    if (const MakeStore make = LoadStoreModule(why))
        if (std::unique_ptr<ShortcutStore> store{make(desktop)})
            return store;
    std::fprintf(stderr,
                 "pomutaro: ショートカットの設定を扱う部品 %s を読み込めません / Cannot load %s, "
                 "which reads and writes the shortcut settings: %s\n",
                 kStoreModuleName, kStoreModuleName, qUtf8Printable(why));
    // A store rather than null, since null means an unknown desktop: its Read gives nothing, so
    // Register and Remove return a Result with `reached` false.
    return std::make_unique<UnreachableStore>();
}

QString ThisProgram() {
    // Both paths have their symlinks resolved before they are handed over, so a link on PATH to
    // the running binary yields the same path as the binary itself.
    const QString running = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    const QString found = QStandardPaths::findExecutable(u"pomutaro"_s);
    return CommandProgram(running, found.isEmpty() ? found : QFileInfo(found).canonicalFilePath());
}

std::vector<Wanted> WantedShortcuts(const std::array<Chord, kSlots>& chords, Mode mode,
                                    const QString& program) {
    std::vector<Wanted> wanted;
    // Slots count from 1 and the array from 0: slot 1 takes chords[0].
    for (int slot = 1; slot <= kSlots; ++slot)
        wanted.push_back({slot, chords[slot - 1], CommandFor(mode, slot, program)});
    return wanted;
}

Result Register(ShortcutStore& store, const std::vector<Wanted>& wanted, bool takeOver) {
    const auto existing = store.Read(wanted);
    if (!existing)
        return {};
    // The plan is stored before it is applied, so the caller can still describe the steps when a
    // write fails and `written` stays false.
    Result result{true, false, PlanRegistration(*existing, wanted, takeOver)};
    result.written = store.Apply(result.plan);
    return result;
}

Result Remove(ShortcutStore& store) {
    // Nothing is wanted here, so Read only has to bring back our own bindings.
    const auto existing = store.Read({});
    if (!existing)
        return {};
    Result result{true, false, PlanRemoval(*existing)};
    result.written = store.Apply(result.plan);
    return result;
}

QString DescribeStep(const KeyStep& key, Wording wording) {
    // A step without a chord is named by its slot instead, as in "スロット3".
    const QString keyText =
        key.chord.IsEmpty() ? u"スロット%1"_s.arg(key.slot) : PortableText(key.chord);
    const auto line = [&](const QString& japanese, const QString& english, const QString& what) {
        QString text = keyText + ": "_L1 + japanese;
        if (wording == Wording::Bilingual)
            text += " / "_L1 + english;
        return what.isEmpty() ? text : text + ": "_L1 + what;
    };
    switch (key.step) {
    // The wording follows the planned step alone; whether the writes went through is told by
    // Result::written.
    case Step::Register:
        return line(u"登録しました"_s, u"registered"_s, key.command);
    case Step::AlreadyOurs:
        return line(u"登録済みです"_s, u"already ours"_s, key.command);
    case Step::LeftAlone:
        return line(u"ほかのコマンドが使っているので、そのままにしました"_s,
                    u"left alone, held by"_s, key.holder);
    case Step::TakeOver:
        return line(u"ほかのコマンドから引き継ぎました"_s, u"taken over from"_s, key.holder);
    case Step::Remove:
        return line(u"外しました"_s, u"removed"_s, key.command);
    case Step::NotRegistered:
        return line(u"登録されていません"_s, u"not registered"_s, {});
    }
    return {};
}

QString ManualSteps(const std::vector<Wanted>& wanted) {
    QString lines;
    for (const Wanted& want : wanted)
        lines += PortableText(want.chord) + "  "_L1 + want.command + u'\n';
    return lines;
}

} // namespace Shortcuts
