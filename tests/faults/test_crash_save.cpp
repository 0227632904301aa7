// A save killed at any moment loses nothing: every slot file is wholly the old or the
// new text, and what a killed save leaves behind is never read and is cleaned up.
#include "existence.h"
#include "faults/slot_texts.h"
#include "support/test_support.h"
#include "wholefile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

// Kills of the window's save, and of fresh processes that each start with the cleanup:
// as many as the time allows, and never fewer than one round of kill points.
constexpr int kKills = 1000;
constexpr int kProcessKills = 200;
constexpr std::chrono::seconds kKillTime{40};
constexpr std::chrono::seconds kProcessKillTime{20};
constexpr int kDeadlineMs = 30000; // bounds a hang only

using SlotSets = std::array<int, faults::kSlotCount>;

// The entries of `folder` that are not slot files.
QStringList Leftovers(const QDir& folder) {
    QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : faults::SlotFileNames())
        entries.removeOne(name);
    return entries;
}

QByteArray ReadLine(QProcess& process) {
    const QDeadlineTimer deadline(kDeadlineMs);
    while (!process.canReadLine() && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning)
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return process.readLine().trimmed();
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
SlotSets SetsOnDisk(const QDir& folder) {
    static const auto accepted = AcceptedBytes();
    SlotSets found{};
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

// Checks that every slot file wholly holds one set's text, and that the program reads
// that text from it; returns the sets found.
SlotSets CheckSlotFiles(const QDir& folder) {
    const SlotSets found = SetsOnDisk(folder);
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
    return found;
}

// Writes set 0 to every slot file; returns the sets on disk.
SlotSets WriteFirstSet(const QDir& folder) {
    EXPECT_TRUE(QDir().mkpath(folder.path()));
    const auto texts = faults::SlotTexts(0);
    for (int slot = 0; slot < faults::kSlotCount; ++slot)
        WriteBytes(folder.filePath(faults::SlotFileName(slot)),
                   Module1::EncodeFileText(texts[slot], Module1::FileEncoding::Cp932).bytes);
    return SlotSets{};
}

// Where a kill falls: at one of the saver's reports (counted from its start; report R
// comes before slot R % 6 of its save number R / 6), either while the saver waits there
// (exactly between two slots, or two saves) or at a random moment of the slot's write
// that follows the report.
struct KillPoint {
    int report = 0;
    bool atReport = false;

    // Every report of the first save (over what the last kill left) and of a whole save
    // after it; a round kills once at each report and twice during each slot's write.
    static KillPoint Nth(int kill) {
        constexpr int kReports = 2 * faults::kSlotCount;
        return {kill % kReports, (kill / kReports) % 3 == 0};
    }
    static constexpr int kRound = 3 * 2 * faults::kSlotCount;

    int Save() const { return report / faults::kSlotCount; }
    int Slot() const { return report % faults::kSlotCount; }
};

// The set a saver's save writes: set 1 first, then in turn.
int SetOfSave(int save) {
    return 1 - save % 2;
}

// What a saver killed while it waits at `point` leaves: the slots before it from its
// save, the others from the save before (or as the saver found them).
SlotSets LeftAtReport(const KillPoint& point, const SlotSets& before) {
    SlotSets left = before;
    for (int slot = 0; slot < faults::kSlotCount; ++slot) {
        if (slot < point.Slot())
            left[slot] = SetOfSave(point.Save());
        else if (point.Save() > 0)
            left[slot] = SetOfSave(point.Save() - 1);
    }
    return left;
}

bool HoldsTwoSaves(const SlotSets& sets) {
    return std::any_of(sets.begin(), sets.end(), [&](int set) { return set != sets[0]; });
}

// Plans the kills and follows each saver to its kill point. A kill during a write comes
// after a random pause of up to the time that slot's write has taken in this run, as the
// reports show it: in any build, on any machine, the kills fall across the whole save.
class KillPlan {
public:
    KillPlan(int most, std::chrono::seconds time)
        : most_(most), end_(std::chrono::steady_clock::now() + time), seed_(std::random_device{}()),
          random_(seed_) {}

    bool More() const {
        return kills_ < most_ &&
               (kills_ < KillPoint::kRound || std::chrono::steady_clock::now() < end_);
    }
    KillPoint Next() { return KillPoint::Nth(kills_++); }
    int Kills() const { return kills_; }
    std::string Trace() const {
        return "kill " + std::to_string(kills_ - 1) + ", seed " + std::to_string(seed_);
    }

    // Reads the saver's reports up to `point`'s, timing the writes between them, and
    // kills it there. False when the saver reported anything else.
    bool FollowAndKill(QProcess& output, pid_t saver, const KillPoint& point) {
        using Clock = std::chrono::steady_clock;
        Clock::time_point last{};
        for (int report = 0; report <= point.report; ++report) {
            const int slot = report % faults::kSlotCount;
            if (ReadLine(output) != "slot " + QByteArray::number(slot))
                return false;
            const Clock::time_point now = Clock::now();
            if (report > 0)
                AddSpan((slot + faults::kSlotCount - 1) % faults::kSlotCount, now - last);
            last = now;
        }
        if (!point.atReport)
            PauseDuringWrite(point.Slot());
        return ::kill(saver, SIGKILL) == 0;
    }

private:
    void AddSpan(int slot, std::chrono::nanoseconds span) {
        spanSum_[slot] += std::chrono::duration_cast<std::chrono::microseconds>(span);
        ++spanCount_[slot];
    }
    void PauseDuringWrite(int slot) {
        if (spanCount_[slot] == 0)
            return;
        const auto mean = spanSum_[slot].count() / spanCount_[slot];
        std::uniform_int_distribution<long long> pause(0, mean);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random_)));
    }

    int most_;
    std::chrono::steady_clock::time_point end_;
    unsigned seed_;
    std::mt19937 random_;
    int kills_ = 0;
    std::array<std::chrono::microseconds, faults::kSlotCount> spanSum_{};
    std::array<int, faults::kSlotCount> spanCount_{};
};

// Checks the slot files after a kill at `point`; returns the sets they hold.
SlotSets CheckAfterKill(const QDir& folder, const KillPoint& point, const SlotSets& before) {
    const SlotSets found = CheckSlotFiles(folder);
    if (point.atReport) {
        EXPECT_EQ(found, LeftAtReport(point, before))
            << "killed while waiting before slot " << point.Slot() << " of save " << point.Save();
    }
    return found;
}

// The window's own Save (Form1::SaveSlots), killed across its saves.
TEST(CrashDuringSave, EverySlotFileIsWhollyOldOrNewAfterEachKillOfTheWindowsSave) {
    const QDir folder(Module1::DataFolder());
    SlotSets before = WriteFirstSet(folder);
    QProcess loop;
    loop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const QTemporaryDir runtime;
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    loop.setProcessEnvironment(environment);
    loop.start(QStringLiteral(FAULTS_WINDOW_SAVE_LOOP), {});
    ASSERT_EQ(ReadLine(loop), "ready");

    KillPlan plan(kKills, kKillTime);
    QStringList leftBefore;
    int killsBetweenSlots = 0;
    int killsLeavingTemporaryFiles = 0;
    while (plan.More()) {
        const KillPoint point = plan.Next();
        SCOPED_TRACE(plan.Trace());
        const int stopAt = point.atReport ? point.report : -1;
        loop.write("save " + QByteArray::number(stopAt) + "\n");
        loop.waitForBytesWritten(kDeadlineMs);
        bool ok = false;
        const QByteArray started = ReadLine(loop);
        const pid_t saver = started.toInt(&ok);
        ASSERT_TRUE(ok && saver > 0)
            << "the window did not start saving: \"" << started.constData() << "\", its process "
            << (loop.state() == QProcess::NotRunning ? "ended with status " : "runs ")
            << loop.exitCode();
        ASSERT_TRUE(plan.FollowAndKill(loop, saver, point)) << "the save did not go as reported";
        QByteArray ended;
        do
            ended = ReadLine(loop);
        while (ended.startsWith("slot "));
        ASSERT_TRUE(ended.startsWith("ended ")) << "the window's process did not answer";
        const int status = ended.mid(6).toInt();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save failed: status " << status;

        before = CheckAfterKill(folder, point, before);
        if (HoldsTwoSaves(before))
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
                plan.Kills(), killsBetweenSlots, killsLeavingTemporaryFiles);
}

// The whole-file routines, each run a fresh process that first removes what the last
// killed one left, as a start of the program does.
TEST(CrashDuringSave, TheNextStartRemovesWhatAKilledSaveLeft) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    SlotSets before = WriteFirstSet(folder);
    KillPlan plan(kProcessKills, kProcessKillTime);
    QStringList leftBefore;
    int killsBetweenSlots = 0;
    int killsLeavingTemporaryFiles = 0;
    while (plan.More()) {
        const KillPoint point = plan.Next();
        SCOPED_TRACE(plan.Trace());
        QProcess loop;
        loop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int stopAt = point.atReport ? point.report : -1;
        loop.start(QStringLiteral(FAULTS_SAVE_LOOP), {folder.path(), QString::number(stopAt)});
        ASSERT_EQ(ReadLine(loop), "ready") << "the save loop did not start";
        for (const QString& name : leftBefore)
            EXPECT_FALSE(QFileInfo::exists(folder.filePath(name))) << name.toStdString();

        ASSERT_TRUE(plan.FollowAndKill(loop, static_cast<pid_t>(loop.processId()), point))
            << "the save did not go as reported";
        ASSERT_TRUE(loop.waitForFinished(kDeadlineMs));
        ASSERT_EQ(loop.exitStatus(), QProcess::CrashExit) << "a write failed in the save loop";
        before = CheckAfterKill(folder, point, before);
        if (HoldsTwoSaves(before))
            ++killsBetweenSlots;
        leftBefore = Leftovers(folder);
        if (!leftBefore.isEmpty())
            ++killsLeavingTemporaryFiles;
        if (HasFailure())
            break;
    }
    EXPECT_GT(killsBetweenSlots, 0) << "no kill fell inside a save";
    std::printf("%d kills of fresh processes: %d between two slots of a save, %d left "
                "temporary files, each removed by the next start\n",
                plan.Kills(), killsBetweenSlots, killsLeavingTemporaryFiles);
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
