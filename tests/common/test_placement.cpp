/*
 * Checks how a window's position and outer size travel through an INI file, and what MakeTopmost
 * reports where nothing keeps windows above others. The fixture removes the file around each test,
 * which then fills it with Store or SaveWindowPos and loads it into a new window. Stored numbers
 * are twips, 15 to a pixel at 96 DPI. LoadWindowPos moves the window at once but leaves the size
 * until the window shows, so tests of the size must show it and let events run.
 */
#include "placement.h"
#include "platform.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testing_support::ReadBytes;

namespace {

// Becomes the name of the settings file, so the tests also cover a file name outside ASCII.
const QString kApplication = u"ぽむたろ"_s;

class PlacementTest : public testing::Test {
protected:
    // Removes the file beforehand too, as a run that was cut short may have left one.
    void SetUp() override { QFile::remove(Module1::PlacementSettingsPath(kApplication)); }
    void TearDown() override { QFile::remove(Module1::PlacementSettingsPath(kApplication)); }

    // A top-level window of fixed size, as the program's window is.
    static std::unique_ptr<QWidget> MakeWindow(QPoint pos = {40, 60}, QSize size = {166, 208}) {
        auto window = std::make_unique<QWidget>();
        // Sets the minimum and the maximum size alike; the restore test checks that the two are
        // still equal after the size has changed.
        window->setFixedSize(size);
        window->move(pos);
        return window;
    }

    // Takes text rather than a number so that malformed values can be stored. The QSettings object
    // writes the file when it goes at the end of this function, so a load that follows sees the
    // value.
    static void Store(const QString& key, const QString& text) {
        QSettings settings(Module1::PlacementSettingsPath(kApplication), QSettings::IniFormat);
        settings.setValue(u"WindowPos/"_s + key, text);
    }

    // At 96 DPI 300 pixels give 4500 twips, a whole number, so the cast drops nothing.
    static int Twips(int pixels) {
        return static_cast<int>(Module1::PixelsToTwips(pixels, nullptr));
    }
};

TEST_F(PlacementTest, SettingsFileIsTheApplicationsIniInTheConfigFolder) {
    // XDG_CONFIG_HOME must be set for the test run, or the expected path would start at the root.
    EXPECT_EQ(Module1::PlacementSettingsPath(kApplication),
              qEnvironmentVariable("XDG_CONFIG_HOME") + u"/ぽむたろ.ini"_s);
}

TEST_F(PlacementTest, SavesTheOuterFrameInWholeTwips) {
    // The negative x makes the saved text carry a sign: -20 pixels are -300 twips.
    const auto window = MakeWindow({-20, 37}, {166, 208});
    const QRect frame = window->frameGeometry();
    ASSERT_TRUE(Module1::SaveWindowPos(window.get(), kApplication));

    const QString file = QString::fromUtf8(ReadBytes(Module1::PlacementSettingsPath(kApplication)));
    EXPECT_TRUE(file.contains(u"[WindowPos]"_s)) << file.toStdString();
    const struct {
        QString key;
        int pixels;
    } expected[] = {{u"Top"_s, frame.y()},
                    {u"Left"_s, frame.x()},
                    {u"Width"_s, frame.width()},
                    {u"Height"_s, frame.height()}};
    for (const auto& e : expected) {
        const QString line = e.key + u'=' + QString::number(Twips(e.pixels));
        EXPECT_TRUE(file.contains(line)) << line.toStdString() << " in\n" << file.toStdString();
    }
    EXPECT_TRUE(file.contains(u"Left=-300"_s)) << "a negative position begins with a minus sign";
    // Searches the whole file, so a value written as -300.0 under any key would fail.
    EXPECT_FALSE(file.contains(u'.')) << "whole values are written without a decimal point";
}

TEST_F(PlacementTest, NothingStoredLeavesTheWindowAsItWas) {
    const auto window = MakeWindow({40, 60});
    // A missing file is no error, and the window keeps its place and size.
    Module1::LoadWindowPos(window.get(), kApplication);
    EXPECT_EQ(window->pos(), QPoint(40, 60));
    EXPECT_EQ(window->size(), QSize(166, 208));
}

TEST_F(PlacementTest, OnlyLeftStoredMovesTheWindowHorizontally) {
    // Each value is read for itself: 4500 twips move the window to x = 300, and with no Top stored
    // y stays 60.
    Store(u"Left"_s, QString::number(Twips(300)));
    const auto window = MakeWindow({40, 60});
    Module1::LoadWindowPos(window.get(), kApplication);
    EXPECT_EQ(window->pos(), QPoint(300, 60));
    EXPECT_EQ(window->size(), QSize(166, 208));
}

TEST_F(PlacementTest, PositionOffTheScreenIsAppliedUnchanged) {
    // Neither value may be pulled back to the screen: -5000 pixels are stored as -75000 twips and
    // must come back as -5000.
    Store(u"Left"_s, QString::number(Twips(-5000)));
    Store(u"Top"_s, QString::number(Twips(9000)));
    const auto window = MakeWindow();
    Module1::LoadWindowPos(window.get(), kApplication);
    EXPECT_EQ(window->pos(), QPoint(-5000, 9000));
}

TEST_F(PlacementTest, BadStoredValuesLeaveEachPropertyAsItWas) {
    // One pixel past the largest size allowed, the nearest whole pixel that must be refused; its
    // negative is in the list as well.
    const QString beyondTheWindowSystem = QString::number(Twips(Module1::kLargestWindowPixels + 1));
    // Covers empty text, words, values that are not finite, a number too large for a double
    // (1e999) and numbers with more text after them.
    const QString bad[] = {u""_s,
                           u"abc"_s,
                           u"nan"_s,
                           u"inf"_s,
                           u"-inf"_s,
                           u"1e999"_s,
                           u"12abc"_s,
                           u"1, 2"_s,
                           beyondTheWindowSystem,
                           u"-"_s + beyondTheWindowSystem};
    const QString keys[] = {u"Left"_s, u"Top"_s, u"Width"_s, u"Height"_s};
    for (const QString& key : keys) {
        for (const QString& text : bad) {
            SCOPED_TRACE((key + u" = \""_s + text + u'"').toStdString());
            // Without this, the last bad value of the previous key would still be in the file and
            // more than one property would be tested at a time.
            QFile::remove(Module1::PlacementSettingsPath(kApplication));
            Store(key, text);
            const auto window = MakeWindow({40, 60}, {166, 208});
            // The stored size is applied only once the window shows, so without this call the size
            // check would pass whatever was stored.
            window->show();
            Module1::LoadWindowPos(window.get(), kApplication);
            QCoreApplication::processEvents();
            EXPECT_EQ(window->pos(), QPoint(40, 60));
            EXPECT_EQ(window->size(), QSize(166, 208));
        }
    }
    // These are proper numbers but no sizes: 0 twips is no width and -15 twips is -1 pixel. As a
    // position a negative value is valid, so only Width is tried.
    for (const QString& text : {u"0"_s, u"-15"_s}) {
        SCOPED_TRACE((u"a size of "_s + text).toStdString());
        QFile::remove(Module1::PlacementSettingsPath(kApplication));
        Store(u"Width"_s, text);
        const auto window = MakeWindow({40, 60}, {166, 208});
        window->show();
        Module1::LoadWindowPos(window.get(), kApplication);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), QSize(166, 208));
    }
}

// The stored size is the outer size: the window comes back with the same outer size,
// whether the platform frames it at once or not at all.
TEST_F(PlacementTest, MovedWindowComesBackOnTheSamePixelWithTheSameOuterSize) {
    // Differs in size from the second window, so equal frames at the end prove that the stored
    // size was applied.
    const auto first = MakeWindow({40, 60}, {200, 250});
    first->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
    first->move(123, 77);
    // The window system may carry out the move later, so the test waits for it before it takes the
    // frame to compare with.
    QTRY_COMPARE(first->pos(), QPoint(123, 77));
    const QRect frame = first->frameGeometry();
    ASSERT_TRUE(Module1::SaveWindowPos(first.get(), kApplication));

    const auto second = MakeWindow({40, 60}, {166, 208});
    Module1::LoadWindowPos(second.get(), kApplication);
    // Has to be fetched before the window shows, since nothing is waiting any more once the size
    // has been applied.
    const Module1::OuterSizeRestore* restore = Module1::OuterSizeRestore::Waiting(*second);
    ASSERT_NE(restore, nullptr) << "the size waits for the window to show";
    // Connected before show(), because the signal may already come during that call.
    QSignalSpy applied(restore, &Module1::OuterSizeRestore::Applied);
    second->show();
    // The count is looked at first: wait() returns only on a further signal and would run out its
    // minute if the only one had already come.
    ASSERT_TRUE(applied.count() == 1 || applied.wait(60000));
    EXPECT_EQ(second->frameGeometry(), frame);
    EXPECT_EQ(Module1::OuterSizeRestore::Waiting(*second), nullptr);
    EXPECT_EQ(second->minimumSize(), second->maximumSize()) << "the window stays fixed in size";
}

TEST_F(PlacementTest, StoredFractionalTwipsRoundToTheNearestPixel) {
    // 1507.6 / 15 is about 100.51, so the nearest pixel is 101. Cut to 1507 it would be 100.47 and
    // pixel 100, so a lost fraction shows.
    Store(u"Left"_s, u"1507.6"_s); // 100.5 pixels at 96 DPI
    // Spaces around a number are accepted: 750 / 15 is 50.
    Store(u"Top"_s, u" 750 "_s);
    const auto window = MakeWindow({40, 60});
    Module1::LoadWindowPos(window.get(), kApplication);
    EXPECT_EQ(window->pos(), QPoint(Module1::TwipsToPixels(1507.6, window.get()), 50));
}

// Without a window system that keeps windows above others (here the offscreen
// platform), いちばん上's request reports 0, and the native window is left as it was.
TEST(MakeTopmost, ZeroWhereNothingKeepsTheWindowAbove) {
    // The expected 0 holds only on this platform, so the test stops at once if another one is in
    // use.
    ASSERT_EQ(Platform::Current().Name(), u"null"_s);
    QWidget window;
    EXPECT_EQ(Module1::MakeTopmost(&window), 0) << "no native window yet";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const WId nativeId = window.winId();
    // Asked twice, since a repeated request must give the same answer and leave the native window
    // alone too.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(Module1::MakeTopmost(&window), 0);
    }
    EXPECT_EQ(window.winId(), nativeId) << "the native window is kept, not re-created";
}

// Opens the write end of a FIFO whenever a reader holds the other end, and so both notes
// that someone read it and ends that read (with end of input) instead of leaving it
// blocked for good. Stops when it goes.
class FifoReaderWatch {
public:
    explicit FifoReaderWatch(const QByteArray& path)
        : thread_([this, path] {
              const QDeadlineTimer deadline(60'000); // bounds a hang only
              while (!stop_ && !deadline.hasExpired()) {
                  // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody has it
                  // open for reading, so success means there is a reader. Without the flag this
                  // thread itself would block until one came.
                  const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      opened_ = true;
                      ::close(fd);
                  }
                  // A reader blocked in its open stays there until a writer comes, so the pause
                  // between attempts does not miss it.
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~FifoReaderWatch() {
        // Must come before the join, which would otherwise last until the deadline ends the loop.
        stop_ = true;
        thread_.join();
    }
    bool SomeoneOpenedIt() const { return opened_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    // Declared last because the thread starts while the members are being built and uses both
    // flags at once; members are built in the order of their declaration.
    std::thread thread_;
};

// A settings file that is no small regular file would block the start (a FIFO) or never
// end its read (a device): it is never read, and the window is placed as if nothing were
// stored. What is no file (a FIFO, a device, a folder) is never written over either; a
// regular file too big for a settings file is replaced whole at the next save, as a file
// that holds no settings is.
TEST_F(PlacementTest, OddSettingsFileIsNotRead) {
    const QString path = Module1::PlacementSettingsPath(kApplication);
    const QByteArray name = QFile::encodeName(path);
    // Valid settings that would move the window to (300, 300). A window still at (40, 60) shows
    // that they were not read.
    const QByteArray stored = "[WindowPos]\nLeft=4500\nTop=4500\n";
    struct Case {
        const char* label;
        // An ASSERT that fails inside leaves only this function; the loop goes on with the case.
        std::function<void()> make;
        std::function<bool()> afterSave; // what stands there after the save
        bool saved = false;
    };
    // Shared by the cases and the loop, so each use fills it anew just before reading it.
    struct stat info {};
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); },
         [&] { return ::lstat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode); }},
        {"symbolic link to /dev/zero",
         [&] { ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0); },
         [&] { return QFile::symLinkTarget(path) == u"/dev/zero"_s; }},
        {"folder", [&] { ASSERT_TRUE(QDir().mkdir(path)); },
         [&] { return QFileInfo(path).isDir(); }},
        {"settings followed by a megabyte",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(stored);
             // Lengthens the file to 1 MiB behind the valid settings, so it is the size alone that
             // rules it out.
             ASSERT_TRUE(file.resize(1 << 20));
         },
         [&] { return QFileInfo(path).size() < 1024 && ReadBytes(path).contains("Left="); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Takes away a file, a FIFO or a link, the link itself and not /dev/zero. A folder needs
        // the recursive removal that follows.
        QFile::remove(path);
        QDir(path).removeRecursively();
        c.make();
        // Filled only for the FIFO and started before the load, so that a read would be noticed
        // and ended. It goes at the end of each round, which joins its thread.
        std::optional<FifoReaderWatch> watch;
        if (::lstat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode))
            watch.emplace(name);
        const auto window = MakeWindow({40, 60});
        Module1::LoadWindowPos(window.get(), kApplication);
        EXPECT_EQ(window->pos(), QPoint(40, 60));
        // The first three cases must refuse the save; only the regular file that is too big is
        // replaced.
        EXPECT_EQ(Module1::SaveWindowPos(window.get(), kApplication), c.saved);
        EXPECT_FALSE(watch && watch->SomeoneOpenedIt()) << "the FIFO was opened";
        EXPECT_TRUE(c.afterSave());
        // Uses stat on the device itself, so a save that went through the link and put a regular
        // file in its place would be seen.
        ASSERT_EQ(::stat("/dev/zero", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/zero was written over";
    }
    // Both removals again, because TearDown uses only QFile::remove, which does not take away a
    // folder.
    QFile::remove(path);
    QDir(path).removeRecursively();
}

} // namespace
