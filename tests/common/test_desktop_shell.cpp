// Default applications through the real GIO: a test application registered in the
// test's own XDG folders records every launch, and no other application is visible.
#include "desktop.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kLaunchDeadlineMs = 60000; // bounds a hang only

// The test application "pomutaro-recorder": a shell script found through PATH that
// appends one line per launch to a record file, each argument in brackets. It is the
// default application for text/plain and text/html.
class DesktopShellTest : public ::testing::Test {
protected:
    // Everything GIO reads is in place before its first use in this process, since GIO
    // caches the application and MIME databases.
    static void SetUpTestSuite() {
        root_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root_->isValid());
        QDir dir(root_->path());
        ASSERT_TRUE(dir.mkpath(u"bin"_s) && dir.mkpath(u"system"_s) && dir.mkpath(u"config"_s));
        ASSERT_TRUE(dir.mkpath(u"documents/folder.txt"_s));

        // Only the MIME database of the system is visible, no system application.
        ASSERT_TRUE(QFile::link(u"/usr/share/mime"_s, Path(u"system/mime"_s)));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(Path(u"system"_s)));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(Path(u"config"_s)));
        qputenv("PATH", QFile::encodeName(Path(u"bin"_s)) + ':' + qgetenv("PATH"));

        const QString recorder = Path(u"bin/pomutaro-recorder"_s);
        testing_support::WriteBytes(recorder, "#!/bin/sh\n"
                                              "line=$(printf '[%s]' \"$@\")\n"
                                              "printf '%s\\n' \"$line\" >> '" +
                                                  QFile::encodeName(RecordPath()) + "'\n");
        ASSERT_TRUE(QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadGroup |
                                                        QFile::ExeGroup));

        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        ASSERT_TRUE(QDir().mkpath(dataHome + u"/applications"_s));
        testing_support::WriteBytes(dataHome + u"/applications/pomutaro-recorder.desktop"_s,
                                    "[Desktop Entry]\n"
                                    "Type=Application\n"
                                    "Name=Recorder\n"
                                    "Exec=pomutaro-recorder %f\n"
                                    "MimeType=text/plain;text/html;\n"
                                    "NoDisplay=true\n");
        testing_support::WriteBytes(configHome + u"/mimeapps.list"_s,
                                    "[Default Applications]\n"
                                    "text/plain=pomutaro-recorder.desktop\n"
                                    "text/html=pomutaro-recorder.desktop\n");

        // A name that a shell would split, expand and cut short.
        testing_support::WriteBytes(Note(), "メモ\n");
        testing_support::WriteBytes(Help(), "<html><body>help</body></html>\n");
        testing_support::WriteBytes(Sentinel(), "sentinel\n");
        QByteArray binary(256, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = static_cast<char>(i);
        testing_support::WriteBytes(Unassociated(), binary);
    }

    static void TearDownTestSuite() { root_.reset(); }

    void SetUp() override { QFile::remove(RecordPath()); }

    static QString Path(const QString& relative) { return root_->path() + u'/' + relative; }
    static QString Note() { return Path(u"documents/メモ $(echo x) 'a;b' \"c\".txt"_s); }
    static QString Help() { return Path(u"documents/help.html"_s); }
    static QString Sentinel() { return Path(u"documents/sentinel.txt"_s); }
    static QString Unassociated() { return Path(u"documents/data.bin"_s); }
    static QString Recorder() { return Path(u"bin/pomutaro-recorder"_s); }
    static QString RecordPath() { return Recorder() + u".record"_s; }

    static QStringList RecordedLaunches() {
        const QString text = QString::fromUtf8(testing_support::ReadBytes(RecordPath()));
        return text.split(u'\n', Qt::SkipEmptyParts);
    }

    // Waits until the record holds `count` launches (or the deadline passes).
    static QStringList WaitForLaunches(int count) {
        const bool arrived =
            QTest::qWaitFor([&] { return RecordedLaunches().size() >= count; }, kLaunchDeadlineMs);
        EXPECT_TRUE(arrived) << "no launch recorded in time";
        return RecordedLaunches();
    }

    static QString Launch(const QString& path) { return u'[' + path + u']'; }

    static inline std::unique_ptr<QTemporaryDir> root_;
};

using Opener = std::function<bool(const QString&)>;

bool OpenDocument(const QString& path) {
    return Module1::OpenWithShell(nullptr, path);
}
bool OpenHelp(const QString& path) {
    return Module1::ShowHelpFinder(nullptr, path);
}

TEST_F(DesktopShellTest, OpensTheFileWithItsDefaultApplication) {
    struct Case {
        const char* routine;
        Opener open;
        QString path;
    };
    const Case cases[] = {
        {"OpenWithShell", OpenDocument, Note()},
        {"ShowHelpFinder", OpenHelp, Help()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        QFile::remove(RecordPath());
        EXPECT_TRUE(c.open(c.path));
        // The path arrives as one argument, exactly as given: no shell has seen it.
        EXPECT_EQ(WaitForLaunches(1), QStringList{Launch(c.path)});
    }
}

TEST_F(DesktopShellTest, LaunchesNothingWithoutAFileOrAnApplication) {
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"missing file", Path(u"documents/missing.txt"_s)},
        {"folder", Path(u"documents/folder.txt"_s)},
        {"empty path", QString()},
        {"wildcard matching a file", Path(u"documents/*.txt"_s)},
        {"type without an application", Unassociated()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Module1::OpenWithShell(nullptr, c.path));
        EXPECT_FALSE(Module1::ShowHelpFinder(nullptr, c.path));
    }
    // A launch that does happen reaches the record after anything launched before it.
    ASSERT_TRUE(Module1::OpenWithShell(nullptr, Sentinel()));
    EXPECT_EQ(WaitForLaunches(1), QStringList{Launch(Sentinel())});
}

TEST_F(DesktopShellTest, FindsTheAbsolutePathOfTheDefaultProgram) {
    struct Case {
        const char* what;
        QString path;
        QString program;
    };
    const Case cases[] = {
        {"text document", Note(), Recorder()},
        {"help file", Help(), Recorder()},
        {"type without an application", Unassociated(), QString()},
        {"missing file", Path(u"documents/missing.txt"_s), QString()},
        {"folder", Path(u"documents/folder.txt"_s), QString()},
        {"empty path", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Module1::FindProgramFor(c.path), c.program);
    }
    EXPECT_TRUE(RecordedLaunches().isEmpty()) << "looking up a program launched it";
}

} // namespace
