// A save killed at any moment loses nothing: every slot file is wholly the old or the
// new text, and what a killed save leaves behind is never read and is cleaned up.
#include "common/wholefile.h"
#include "faults/slot_texts.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

constexpr int kKills = 1000;
constexpr int kDeadlineMs = 30000;

using EncodedSet = std::array<QByteArray, faults::kSlotCount>;

EncodedSet Encode(int set) {
    const auto texts = faults::SlotTexts(set);
    EncodedSet bytes;
    for (int slot = 0; slot < faults::kSlotCount; ++slot)
        bytes[slot] = Module1::EncodeFileText(texts[slot], Module1::FileEncoding::Cp932).bytes;
    return bytes;
}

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

// Which set each slot file holds wholly (0 or 1), or -1 when it holds neither.
std::array<int, faults::kSlotCount> SetsOnDisk(const QDir& folder,
                                               const std::array<EncodedSet, 2>& sets) {
    std::array<int, faults::kSlotCount> found{};
    for (int slot = 0; slot < faults::kSlotCount; ++slot) {
        const QString path = folder.filePath(faults::SlotFileName(slot));
        const QByteArray bytes = QFileInfo(path).isFile() ? ReadBytes(path) : QByteArray();
        found[slot] = bytes == sets[0][slot] ? 0 : bytes == sets[1][slot] ? 1 : -1;
        if (!QFileInfo(path).isFile())
            found[slot] = -1;
    }
    return found;
}

TEST(CrashDuringSave, EverySlotFileIsWhollyOldOrNewAfterEachKill) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    const std::array<EncodedSet, 2> sets{Encode(0), Encode(1)};
    for (int slot = 0; slot < faults::kSlotCount; ++slot)
        WriteBytes(folder.filePath(faults::SlotFileName(slot)), sets[0][slot]);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // About one save of all six slots on this kind of machine; a kill late in the first
    // save falls in the second, and early kills catch the start.
    std::uniform_int_distribution<int> delayUs(0, 12000);
    int killsWithMixedSets = 0;
    int killsLeavingTemporaryFiles = 0;
    QStringList leftBefore;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
        QProcess loop;
        ASSERT_TRUE(StartSaveLoop(loop, folder.path())) << "the save loop did not start";
        // The start removed whatever the last killed save left.
        for (const QString& name : leftBefore)
            EXPECT_FALSE(QFileInfo::exists(folder.filePath(name))) << name.toStdString();

        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_EQ(::kill(static_cast<pid_t>(loop.processId()), SIGKILL), 0);
        ASSERT_TRUE(loop.waitForFinished(kDeadlineMs));
        ASSERT_EQ(loop.exitStatus(), QProcess::CrashExit) << "a write failed in the save loop";

        const auto found = SetsOnDisk(folder, sets);
        for (int slot = 0; slot < faults::kSlotCount; ++slot) {
            const QString path = folder.filePath(faults::SlotFileName(slot));
            ASSERT_NE(found[slot], -1) << path.toStdString() << " is missing or cut, "
                                       << QFileInfo(path).size() << " bytes";
            // The program reads the slot file itself, never a temporary file beside it.
            EXPECT_EQ(Module1::ReadFileContent(path).decoded.text,
                      faults::SlotTexts(found[slot])[slot]);
        }
        if (std::any_of(found.begin(), found.end(), [&](int set) { return set != found[0]; }))
            ++killsWithMixedSets;
        leftBefore = Leftovers(folder);
        if (!leftBefore.isEmpty())
            ++killsLeavingTemporaryFiles;
    }
    Module1::RemoveStaleTemporaryFiles(folder.path(), faults::SlotFileNames());
    EXPECT_EQ(Leftovers(folder), QStringList{});
    // Kills that fell between two slots of one save: proof that kills land mid-save.
    EXPECT_GT(killsWithMixedSets, 0);
    std::printf("%d kills: %d between slots of one save, %d left temporary files\n", kKills,
                killsWithMixedSets, killsLeavingTemporaryFiles);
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
