// The wallpaper through the real GSettings with its keyfile backend in the test's
// config folder; what was stored is read back by the `gsettings` command in another
// process. A probe program covers the environments GSettings must start in.
#include "desktop.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The wallpaper is written on one side, through Module1 or the `gsettings` command, and checked on
// the other, so a value that merely lingers inside this process cannot pass. Run starts the child
// processes; StoredValue, Store and Probe build on it and turn a failed run into a test failure.
// Children get a copy of this process's environment unless told otherwise, so the backend chosen
// in SetUpTestSuite is theirs too. The tests share that one store and leave their values in it, so
// each writes what it needs before reading.
constexpr int kProcessDeadlineMs = 60000; // bounds a hang only
QString Schema() {
    return u"org.gnome.desktop.background"_s;
}

// `finished` means ended in time, without a crash and with exit code 0. `text` is trimmed standard
// output, with standard error appended only on failure, so warnings from a successful run cannot
// upset a comparison.
struct Output {
    bool finished = false;
    QString text;
};

// The default environment is evaluated at each call, so it includes variables set with qputenv
// before then.
Output Run(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Output output;
    // A program that cannot start also fails here, since waitForFinished returns false. After a
    // timeout the QProcess destructor kills the child on return.
    output.finished = process.waitForFinished(kProcessDeadlineMs) &&
                      process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    output.text = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (!output.finished)
        output.text += QString::fromUtf8(process.readAllStandardError());
    return output;
}

// A key of the background schema as another process sees it, unquoted
// (`gsettings get` prints GVariant text: 'value').
QString StoredValue(const QString& key) {
    const Output output = Run(u"gsettings"_s, {u"get"_s, Schema(), key});
    EXPECT_TRUE(output.finished) << output.text.toStdString();
    QString value = output.text;
    // 'centered' has 10 characters and yields the middle 8; '' yields an empty string. The size
    // check keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
        value = value.mid(1, value.size() - 2);
    return value;
}

// `value` must already be GVariant text, so callers add the quotes to a string.
void Store(const QString& key, const QString& value) {
    const Output output = Run(u"gsettings"_s, {u"set"_s, Schema(), key, value});
    ASSERT_TRUE(output.finished) << output.text.toStdString();
}

// Without arguments the probe prints only a "get=" line; given a picture and a tile value it
// prints "set=" first.
QString Probe(const QStringList& arguments, const QProcessEnvironment& environment) {
    const QString probe = QCoreApplication::applicationDirPath() + u"/desktop_wallpaper_probe"_s;
    const Output output = Run(probe, arguments, environment);
    EXPECT_TRUE(output.finished) << "the probe ended abnormally: " << output.text.toStdString();
    return output.text;
}

class DesktopWallpaperTest : public ::testing::Test {
protected:
    // Before the first use of GSettings in this process, which keeps its backend.
    static void SetUpTestSuite() {
        qputenv("GSETTINGS_BACKEND", "keyfile");
        pictures_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(pictures_->isValid());
    }
    static void TearDownTestSuite() { pictures_.reset(); }

    // Only builds a path: the pictures are never created, so storing one must not depend on the
    // file existing.
    static QString Picture(const QString& name) { return pictures_->path() + u'/' + name; }

    static inline std::unique_ptr<QTemporaryDir> pictures_;
};

TEST_F(DesktopWallpaperTest, StoresTheTileChoiceAndThePicture) {
    struct Case {
        QString picture;
        qint16 tile;
        QString options;
    };
    // Of these tile values only 0 centres the picture; 1, -1 and 2 all tile it.
    const Case cases[] = {
        {Picture(u"壁紙 1.png"_s), 1, u"wallpaper"_s},
        {Picture(u"center.jpg"_s), 0, u"centered"_s},
        {Picture(u"minus.png"_s), -1, u"wallpaper"_s},
        {Picture(u"two.bmp"_s), 2, u"wallpaper"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture.toStdString() + " tile " + std::to_string(c.tile));
        ASSERT_TRUE(Module1::SetWallpaper(c.picture, c.tile));
        EXPECT_EQ(StoredValue(u"picture-options"_s), c.options);
        // Compared as a decoded local path, so the exact percent-encoding of the space and the
        // Japanese characters does not matter.
        EXPECT_EQ(QUrl(StoredValue(u"picture-uri"_s)).toLocalFile(), c.picture);
        EXPECT_EQ(QUrl(StoredValue(u"picture-uri-dark"_s)).toLocalFile(), c.picture);
        EXPECT_EQ(Module1::GetWallpaper(), c.picture);
    }
}

TEST_F(DesktopWallpaperTest, EmptyPathRemovesThePicture) {
    // A picture is stored first, so the empty result below can only come from its removal.
    ASSERT_TRUE(Module1::SetWallpaper(Picture(u"a.png"_s), 0));
    ASSERT_TRUE(Module1::SetWallpaper(QString(), 0));
    EXPECT_EQ(StoredValue(u"picture-uri"_s), QString());
    EXPECT_EQ(Module1::GetWallpaper(), QString());
}

TEST_F(DesktopWallpaperTest, ReadsThePictureThatTheDesktopStored) {
    struct Case {
        QString stored;
        QString path;
    };
    // A file URI is decoded (%20 becomes a space), a plain path comes back unchanged, and a remote
    // address has no local path, so it reads as empty.
    const Case cases[] = {
        {u"file:///usr/share/backgrounds/%E5%A3%81%E7%B4%99%20a.png"_s,
         u"/usr/share/backgrounds/壁紙 a.png"_s},
        {u"/usr/share/backgrounds/plain.png"_s, u"/usr/share/backgrounds/plain.png"_s},
        {u"https://example.org/remote.png"_s, QString()},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        Store(u"picture-uri"_s, u'\'' + c.stored + u'\'');
        // A fresh process, as GSettings in this one learns of outside changes later.
        EXPECT_EQ(Probe({}, QProcessEnvironment::systemEnvironment()), u"get="_s + c.path);
    }
}

TEST_F(DesktopWallpaperTest, FalseAndEmptyWhenTheDesktopCannotKeepIt) {
    const QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    struct Case {
        const char* what;
        QList<std::pair<QString, QString>> variables;
    };
    const Case cases[] = {
        {"schema not installed",
         {{u"GSETTINGS_SCHEMA_DIR"_s, empty.path()}, {u"XDG_DATA_DIRS"_s, empty.path()}}},
        {"settings kept only in memory", {{u"GSETTINGS_BACKEND"_s, u"memory"_s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // insert replaces an inherited value, so "memory" overrides the suite's keyfile backend
        // for the probe alone.
        for (const auto& [name, value] : c.variables)
            environment.insert(name, value);
        // Probe also requires a normal exit, which matters for the missing schema: g_settings_new
        // aborts the process in that case.
        EXPECT_EQ(Probe({Picture(u"x.png"_s), u"1"_s}, environment), u"set=0\nget="_s);
    }
}

} // namespace
