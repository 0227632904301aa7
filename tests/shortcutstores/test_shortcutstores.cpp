// Taking a key over, with the desktops' real settings daemons on a private D-Bus session
// bus whose services keep their settings in the test's temporary home: GNOME's GSettings
// through dconf's service, Xfce's xfconfd and KDE's kglobalaccel (without a display: it
// keeps and answers, but grabs no key). A key of the user's is left alone unless taken;
// taken, GNOME keeps the user's shortcut without its key, Xfce's key runs ours in place
// of the user's command, however the user's key was spelled, and KDE's key moves to ours
// while the user's action stays. What was stored is read back by gsettings, xfconf-query
// and gdbus in other processes.
#include "desktopshortcuts.h"
#include "shortcutstores.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace Shortcuts;

namespace {

constexpr int kProcessDeadlineMs = 60000; // bounds a hang only

// A dbus-daemon for the whole test program, started with the temporary home in its
// environment, and made the program's session bus before GIO first looks for one.
class PrivateBus : public testing::Environment {
public:
    void SetUp() override {
        daemon_.setProgram(u"dbus-daemon"_s);
        daemon_.setArguments(
            {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s});
        daemon_.start();
        ASSERT_TRUE(daemon_.waitForStarted(kProcessDeadlineMs)) << "dbus-daemon is missing";
        QByteArray address;
        while (!address.contains('\n') && daemon_.waitForReadyRead(kProcessDeadlineMs))
            address += daemon_.readAllStandardOutput();
        ASSERT_TRUE(address.contains('\n')) << "dbus-daemon gave no address";
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
        qputenv("GSETTINGS_BACKEND", "dconf");
    }
    void TearDown() override {
        daemon_.terminate();
        daemon_.waitForFinished(kProcessDeadlineMs);
    }

private:
    QProcess daemon_;
};

const auto* const kBus = testing::AddGlobalTestEnvironment(new PrivateBus);

// Another program's standard output, trimmed; fails the test when it fails.
QString Output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    const bool done = process.waitForFinished(kProcessDeadlineMs) &&
                      process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    EXPECT_TRUE(done) << (program + u' ' + arguments.join(u' ')).toStdString() << ": "
                      << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

const QString kGnomeBinding = u"org.gnome.settings-daemon.plugins.media-keys.custom-keybinding"_s;
const QString kGnomeBase = u"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"_s;

QString Gnome(const QString& path, const QString& key) {
    return Output(u"gsettings"_s, {u"get"_s, kGnomeBinding + u':' + kGnomeBase + path, key});
}

void SetGnome(const QString& path, const QString& key, const QString& value) {
    Output(u"gsettings"_s, {u"set"_s, kGnomeBinding + u':' + kGnomeBase + path, key, value});
}

QString Xfconf(const QString& property) {
    QProcess process;
    process.start(u"xfconf-query"_s, {u"-c"_s, u"xfce4-keyboard-shortcuts"_s, u"-p"_s, property});
    process.waitForFinished(kProcessDeadlineMs);
    // A property that is not there is an error, and no value.
    return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed()
                                   : QString();
}

std::vector<Wanted> Defaults() {
    return WantedShortcuts(DefaultChords(), Mode::Paste, u"/opt/p/pomutaro"_s);
}

struct TakeOverCase {
    bool takeOver;
    Step step; // of Ctrl+Alt+3
};
const TakeOverCase kTakeOverCases[] = {{false, Step::LeftAlone}, {true, Step::TakeOver}};

TEST(ShortcutStores, GnomeKeepsTheUsersShortcutTakenOrNot) {
    for (const TakeOverCase& c : kTakeOverCases) {
        SCOPED_TRACE(c.takeOver ? "taken" : "left alone");
        SetGnome(u"custom0/"_s, u"name"_s, u"端末"_s);
        SetGnome(u"custom0/"_s, u"command"_s, u"gnome-terminal"_s);
        SetGnome(u"custom0/"_s, u"binding"_s, u"<Control><Alt>3"_s);
        Output(u"gsettings"_s, {u"set"_s, u"org.gnome.settings-daemon.plugins.media-keys"_s,
                                u"custom-keybindings"_s, u"['"_s + kGnomeBase + u"custom0/']"_s});
        const auto store = MakeGnomeStore();
        const Result result = Register(*store, Defaults(), c.takeOver);
        ASSERT_TRUE(result.reached && result.written);
        EXPECT_EQ(result.plan.keys[2].step, c.step);
        EXPECT_EQ(result.plan.keys[2].holder, u"gnome-terminal"_s);
        EXPECT_EQ(Gnome(u"custom0/"_s, u"command"_s), u"'gnome-terminal'"_s);
        EXPECT_EQ(Gnome(u"custom0/"_s, u"name"_s), u"'端末'"_s);
        EXPECT_EQ(Gnome(u"custom0/"_s, u"binding"_s),
                  c.takeOver ? u"''"_s : u"'<Control><Alt>3'"_s);
        EXPECT_EQ(Gnome(u"pomutaro3/"_s, u"binding"_s),
                  c.takeOver ? u"'<Control><Alt>3'"_s : u"''"_s);
        EXPECT_TRUE(
            Output(u"gsettings"_s, {u"get"_s, u"org.gnome.settings-daemon.plugins.media-keys"_s,
                                    u"custom-keybindings"_s})
                .startsWith(u"['"_s + kGnomeBase + u"custom0/', "_s));
        const Result removed = Remove(*store);
        ASSERT_TRUE(removed.written);
        EXPECT_EQ(Gnome(u"custom0/"_s, u"command"_s), u"'gnome-terminal'"_s);
    }
}

TEST(ShortcutStores, XfceTakesAKeyHoweverTheUserSpelledIt) {
    const QString theirs = u"/commands/custom/<Control><Alt>3"_s;
    for (const TakeOverCase& c : kTakeOverCases) {
        SCOPED_TRACE(c.takeOver ? "taken" : "left alone");
        Output(u"xfconf-query"_s, {u"-c"_s, u"xfce4-keyboard-shortcuts"_s, u"-p"_s, theirs, u"-n"_s,
                                   u"-t"_s, u"string"_s, u"-s"_s, u"xfce4-terminal"_s});
        const auto store = MakeXfceStore();
        const Result result = Register(*store, Defaults(), c.takeOver);
        ASSERT_TRUE(result.reached && result.written);
        EXPECT_EQ(result.plan.keys[2].step, c.step);
        EXPECT_EQ(result.plan.keys[2].holder, u"xfce4-terminal"_s);
        EXPECT_EQ(Xfconf(theirs), c.takeOver ? QString() : u"xfce4-terminal"_s);
        EXPECT_EQ(Xfconf(u"/commands/custom/<Primary><Alt>3"_s),
                  c.takeOver ? u"/opt/p/pomutaro --paste 3"_s : QString());
        EXPECT_EQ(Xfconf(u"/commands/custom/<Primary><Alt>1"_s), u"/opt/p/pomutaro --paste 1"_s);
        ASSERT_TRUE(Remove(*store).written);
        EXPECT_EQ(Xfconf(u"/commands/custom/<Primary><Alt>1"_s), QString());
        EXPECT_EQ(Xfconf(u"/commands/custom/<Primary><Alt>3"_s), QString());
    }
}

// Who holds Ctrl+Alt+3 in kglobalaccel, asked with gdbus: "(['component', 'action', ...],)".
QString KdeHolderOfCtrlAlt3() {
    constexpr int kCtrlAlt3 = 0x04000000 | 0x08000000 | 0x33; // Qt's Ctrl | Alt | Key_3
    return Output(u"gdbus"_s, {u"call"_s, u"--session"_s, u"--dest"_s, u"org.kde.kglobalaccel"_s,
                               u"--object-path"_s, u"/kglobalaccel"_s, u"--method"_s,
                               u"org.kde.KGlobalAccel.action"_s, QString::number(kCtrlAlt3)});
}

bool NameHasOwner(const QString& name) {
    return Output(u"gdbus"_s, {u"call"_s, u"--session"_s, u"--dest"_s, u"org.freedesktop.DBus"_s,
                               u"--object-path"_s, u"/org/freedesktop/DBus"_s, u"--method"_s,
                               u"org.freedesktop.DBus.NameHasOwner"_s, name}) == u"(true,)"_s;
}

TEST(ShortcutStores, KdeMovesATakenKeyToOurs) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QFile settings(config + u"/kglobalshortcutsrc"_s);
    ASSERT_TRUE(QDir().mkpath(config) && settings.open(QIODevice::WriteOnly));
    settings.write("[mytool]\n_k_friendly_name=My Tool\nlaunch=Ctrl+Alt+3,none,Launch My Tool\n");
    settings.close();
    QProcess daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    daemon.setProcessEnvironment(environment);
    daemon.start(u"/usr/bin/kglobalaccel5"_s, {});
    ASSERT_TRUE(daemon.waitForStarted(kProcessDeadlineMs)) << "kglobalaccel5 is missing";
    const QDeadlineTimer deadline(kProcessDeadlineMs);
    while (!NameHasOwner(u"org.kde.kglobalaccel"_s) && !deadline.hasExpired() &&
           daemon.state() == QProcess::Running)
        QThread::msleep(20); // polling for the daemon's name on the bus
    ASSERT_TRUE(NameHasOwner(u"org.kde.kglobalaccel"_s)) << "kglobalaccel never took its name";

    for (const TakeOverCase& c : kTakeOverCases) {
        SCOPED_TRACE(c.takeOver ? "taken" : "left alone");
        const auto store = MakeKdeStore();
        const Result result = Register(*store, Defaults(), c.takeOver);
        ASSERT_TRUE(result.reached && result.written);
        EXPECT_EQ(result.plan.keys[2].step, c.step);
        EXPECT_EQ(result.plan.keys[2].holder, u"My Tool (Launch My Tool)"_s);
        EXPECT_TRUE(KdeHolderOfCtrlAlt3().startsWith(
            c.takeOver ? u"(['pomutaro-shortcut-3.desktop', '_launch',"_s
                       : u"(['mytool', 'launch',"_s))
            << KdeHolderOfCtrlAlt3().toStdString();
        ASSERT_TRUE(Remove(*store).written);
        EXPECT_TRUE(
            KdeHolderOfCtrlAlt3().startsWith(c.takeOver ? u"(@as [],)"_s : u"(['mytool',"_s))
            << KdeHolderOfCtrlAlt3().toStdString();
    }
    daemon.terminate();
    daemon.waitForFinished(kProcessDeadlineMs);
}

} // namespace
