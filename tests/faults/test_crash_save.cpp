// A save killed at any moment loses nothing: every slot file is wholly the old or the
// new text, and what a killed save leaves behind is never read and is cleaned up.
#include "common/existence.h"
#include "common/wholefile.h"
#include "faults/slot_texts.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

constexpr int kKills = 1000;       // of the window's save
constexpr int kProcessKills = 200; // of fresh processes, each starting with the cleanup
constexpr int kDeadlineMs = 30000;

// The entries of `folder` that are not slot files.
QStringList Leftovers(const QDir& folder) {
    QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : faults::SlotFileNames())
        entries.removeOne(name);
    return entries;
}

// Starts the save loop and waits until it has cleaned up and begun saving.
bool StartSaveLoop(QProcess& loop, const QString& folder) {
    loop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    loop.start(QStringLiteral(FAULTS_SAVE_LOOP), {folder});
    const QDeadlineTimer deadline(kDeadlineMs);
    QByteArray output;
    while (!output.contains("ready\n") && !deadline.hasExpired()) {
        loop.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        output += loop.readAllStandardOutput();
        if (loop.state() == QProcess::NotRunning)
            break;
    }
    return output.contains("ready\n");
}

// Every way the program may store a slot's text: each set's text in each encoding (an
// edited slot keeps the encoding its file had, and falls back to UTF-8 with a mark).
std::array<QList<QByteArray>, faults::kSlotCount> AcceptedBytes() {
    std::array<QList<QByteArray>, faults::kSlotCount> accepted;
    for (int set = 0; set < 2; ++set) {
        const auto texts = faults::SlotTexts(set);
        for (int slot = 0; slot < faults::kSlotCount; ++slot) {
            for (const auto encoding : {Module1::FileEncoding::Cp932, Module1::FileEncoding::Utf8,
                                        Module1::FileEncoding::Utf8WithBom})
                accepted[slot].append(Module1::EncodeFileText(texts[slot], encoding).bytes);
        }
    }
    return accepted;
}

// Which set each slot file holds wholly (0 or 1), or -1 when it is missing, not an
// ordinary file, or holds anything else.
std::array<int, faults::kSlotCount> SetsOnDisk(const QDir& folder) {
    static const auto accepted = AcceptedBytes();
    std::array<int, faults::kSlotCount> found{};
    for (int slot = 0; slot < faults::kSlotCount; ++slot) {
        const QString path = folder.filePath(faults::SlotFileName(slot));
        found[slot] = -1;
        if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
            continue;
        const QByteArray bytes = ReadBytes(path);
        const qsizetype at = accepted[slot].indexOf(bytes);
        if (at >= 0)
            found[slot] = at / 3; // three encodings per set
    }
    return found;
}

// Checks the slot files after a kill; true when they hold texts of two saves.
bool CheckSlotFiles(const QDir& folder) {
    const auto found = SetsOnDisk(folder);
    for (int slot = 0; slot < faults::kSlotCount; ++slot) {
        const QString path = folder.filePath(faults::SlotFileName(slot));
        EXPECT_NE(found[slot], -1)
            << path.toStdString() << " is missing or cut, " << QFileInfo(path).size() << " bytes";
        if (found[slot] == -1)
            continue;
        // The program reads the slot file itself, never a temporary file beside it.
        EXPECT_EQ(Module1::ReadFileContent(path).decoded.text,
                  faults::SlotTexts(found[slot])[slot]);
    }
    return std::any_of(found.begin(), found.end(), [&](int set) { return set != found[0]; });
}

void WriteFirstSet(const QDir& folder) {
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    const auto texts = faults::SlotTexts(0);
    for (int slot = 0; slot < faults::kSlotCount; ++slot)
        WriteBytes(folder.filePath(faults::SlotFileName(slot)),
                   Module1::EncodeFileText(texts[slot], Module1::FileEncoding::Cp932).bytes);
}

// A kill after a random pause of up to about one save of all six slots (as long as it
// takes here): a kill late in one save falls in the next, early kills catch a start.
class RandomPause {
public:
    explicit RandomPause(int longestUs)
        : seed_(std::random_device{}()), random_(seed_), delayUs_(0, longestUs) {}
    void Wait() { std::this_thread::sleep_for(std::chrono::microseconds(delayUs_(random_))); }
    unsigned Seed() const { return seed_; }

private:
    unsigned seed_;
    std::mt19937 random_;
    std::uniform_int_distribution<int> delayUs_;
};

QByteArray ReadLine(QProcess& process) {
    const QDeadlineTimer deadline(kDeadlineMs);
    while (!process.canReadLine() && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning)
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return process.readLine().trimmed();
}

// The window's own Save (Form1::SaveSlots), killed at random moments.
TEST(CrashDuringSave, EverySlotFileIsWhollyOldOrNewAfterEachKillOfTheWindowsSave) {
    const QDir folder(Module1::DataFolder());
    WriteFirstSet(folder);
    QProcess loop;
    loop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const QTemporaryDir runtime;
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    loop.setProcessEnvironment(environment);
    loop.start(QStringLiteral(FAULTS_WINDOW_SAVE_LOOP), {});
    ASSERT_EQ(ReadLine(loop), "ready");

    RandomPause pause(40000); // the window's save also sets the six texts
    QStringList leftBefore;
    int killsBetweenSlots = 0;
    int killsLeavingTemporaryFiles = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(pause.Seed()));
        loop.write("save\n");
        loop.waitForBytesWritten(kDeadlineMs);
        bool ok = false;
        const pid_t saver = ReadLine(loop).toInt(&ok);
        ASSERT_TRUE(ok && saver > 0) << "the window did not start saving";
        pause.Wait();
        ASSERT_EQ(::kill(saver, SIGKILL), 0);
        const QByteArray ended = ReadLine(loop);
        ASSERT_TRUE(ended.startsWith("ended "));
        const int status = ended.mid(6).toInt();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save failed: status " << status;

        if (CheckSlotFiles(folder))
            ++killsBetweenSlots;
        // The window's save leaves what killed saves left to the next cleanup.
        const QStringList left = Leftovers(folder);
        if (left.size() > leftBefore.size())
            ++killsLeavingTemporaryFiles;
        leftBefore = left;
        if (HasFailure())
            break;
    }
    loop.closeWriteChannel();
    EXPECT_TRUE(loop.waitForFinished(kDeadlineMs));
    Module1::RemoveStaleTemporaryFiles(folder.path(), faults::SlotFileNames());
    EXPECT_EQ(Leftovers(folder), QStringList{});
    EXPECT_GT(killsBetweenSlots, 0) << "no kill fell inside a save";
    std::printf("%d kills of the window's save: %d between two slots of a save, %d left "
                "temporary files\n",
                kKills, killsBetweenSlots, killsLeavingTemporaryFiles);
}

// The whole-file routines, each run a fresh process that first removes what the last
// killed one left, as a start of the program does.
TEST(CrashDuringSave, TheNextStartRemovesWhatAKilledSaveLeft) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    WriteFirstSet(folder);
    RandomPause pause(12000);
    QStringList leftBefore;
    int killsLeavingTemporaryFiles = 0;
    for (int kill = 0; kill < kProcessKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(pause.Seed()));
        QProcess loop;
        ASSERT_TRUE(StartSaveLoop(loop, folder.path())) << "the save loop did not start";
        for (const QString& name : leftBefore)
            EXPECT_FALSE(QFileInfo::exists(folder.filePath(name))) << name.toStdString();

        pause.Wait();
        ASSERT_EQ(::kill(static_cast<pid_t>(loop.processId()), SIGKILL), 0);
        ASSERT_TRUE(loop.waitForFinished(kDeadlineMs));
        ASSERT_EQ(loop.exitStatus(), QProcess::CrashExit) << "a write failed in the save loop";
        CheckSlotFiles(folder);
        leftBefore = Leftovers(folder);
        if (!leftBefore.isEmpty())
            ++killsLeavingTemporaryFiles;
        if (HasFailure())
            break;
    }
    std::printf("%d kills of fresh processes: %d left temporary files, each removed by the "
                "next start\n",
                kProcessKills, killsLeavingTemporaryFiles);
}

class StaleTemporaryFiles : public testing::Test {
protected:
    QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    QStringList Entries() const {
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDir::Name);
    }
    QTemporaryDir dir_;
};

TEST_F(StaleTemporaryFiles, OnlyTheTemporaryFilesOfTheNamedFilesAreRemoved) {
    struct Case {
        QString name;
        bool removed;
    };
    const Case cases[] = {
        {u"data1.dat.AbC12z"_s, true},
        {u"data6.dat.zzzzzz"_s, true},
        {u"data1.dat"_s, false},
        {u"data1.dat.abcde"_s, false},
        {u"data1.dat.abcdefg"_s, false},
        {u"data1.dat.ab-def"_s, false},
        {u"data1.dat.ａｂｃｄｅｆ"_s, false},
        {u"data7.dat.ABCDEF"_s, false},
        {u"xdata1.dat.ABCDEF"_s, false},
        {u"data1.datXABCDEF"_s, false},
        {u"MAIL.txt.ABCDEF"_s, false},
    };
    for (const Case& c : cases)
        WriteBytes(Path(c.name), "stale content");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"data2.dat.FOLDER"_s));
    ASSERT_TRUE(QFile::link(Path(u"data1.dat"_s), Path(u"data3.dat.SYMLNK"_s)));

    // A stale temporary file is never what a read of the slot file returns.
    EXPECT_EQ(Module1::ReadFileContent(Path(u"data1.dat"_s)).bytes, "stale content");
    EXPECT_EQ(Module1::ReadWholeFile(Path(u"data6.dat"_s)), QString());

    int expectedRemoved = 0;
    for (const Case& c : cases)
        expectedRemoved += c.removed ? 1 : 0;
    EXPECT_EQ(Module1::RemoveStaleTemporaryFiles(dir_.path(), faults::SlotFileNames()),
              expectedRemoved);
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(Path(c.name)), !c.removed) << c.name.toStdString();
    EXPECT_TRUE(QFileInfo(Path(u"data2.dat.FOLDER"_s)).isDir());
    EXPECT_TRUE(QFileInfo(Path(u"data3.dat.SYMLNK"_s)).isSymLink());
    // Nothing to do the second time, and a missing folder is no failure.
    EXPECT_EQ(Module1::RemoveStaleTemporaryFiles(dir_.path(), faults::SlotFileNames()), 0);
    EXPECT_EQ(Module1::RemoveStaleTemporaryFiles(Path(u"missing"_s), faults::SlotFileNames()), 0);
}

// While a write in any process is running, its temporary file is not stale.
TEST_F(StaleTemporaryFiles, AreLeftAloneWhileAWriteIsRunning) {
    WriteBytes(Path(u"data1.dat.AbCdEf"_s), "being written");
    {
        // What a running write holds: the folder's lock, shared.
        const int folder =
            ::open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ASSERT_EQ(::flock(folder, LOCK_SH), 0);
        EXPECT_EQ(Module1::RemoveStaleTemporaryFiles(dir_.path(), faults::SlotFileNames()), 0);
        EXPECT_TRUE(QFileInfo::exists(Path(u"data1.dat.AbCdEf"_s)));
        // Other writes still go ahead meanwhile.
        EXPECT_TRUE(Module1::WriteWholeFile(Path(u"data2.dat"_s), u"並行"_s));
        ::close(folder);
    }
    EXPECT_EQ(Module1::RemoveStaleTemporaryFiles(dir_.path(), faults::SlotFileNames()), 1);
    EXPECT_EQ(Entries(), QStringList{u"data2.dat"_s});
}

} // namespace
