// pomutaro_bench_save: times the window's Save against two loops that write the same bytes.
//
//   pomutaro_bench_save FOLDER ROUNDS SIZE_KIB...
//
// Runs in-process on whatever Qt platform is set (bench/run.sh uses "offscreen"): a real
// Form1 whose six slots get fresh texts of SIZE_KIB each round (so every slot really
// changed), then the menu entry せーぶ is triggered as a user would. The references write
// the very bytes Save put in each slot file to six files of their own:
//  - crash-safe, the floor of any save that never leaves a half-written file: each file
//    written to a temporary file beside it (open, write, fdatasync, close) and renamed
//    over the old one;
//  - plain, for the record: open, write, fsync and close over the file itself, which a
//    crash midway leaves half written.
// All write inside FOLDER, on the same file system. The three take turns going first,
// round by round, so that none always meets the disk right after the window's relayout or
// right after another's writes; one that goes before Save writes the bytes of the last
// round's Save, of the same size. Then Save runs again with only the first slot edited.
// Prints one line a round:
// size_kib save_ms plain_ms crash_safe_ms save_one_edited_ms.
#include "form1.h"
#include "posix.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <array>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A one-line slot text of exactly `bytes` bytes in CP932: Japanese and ASCII words, with
// `variant` at its start so that each round's text differs from the last.
QString slotText(qsizetype bytes, int variant) {
    const QString unit = u"ぽむたろ snippet 0123456789 "_s; // 28 bytes in CP932
    QString text = u"%1 "_s.arg(variant, 6, 10, QChar(u'0'));
    const qsizetype unitBytes = 28;
    qsizetype size = text.size();
    while (size + unitBytes <= bytes) {
        text += unit;
        size += unitBytes;
    }
    text += QString(bytes - size, u'x');
    return text;
}

bool writePlain(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const ssize_t written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced && written == bytes.size();
}

// Replaces the file at `path` as a crash-safe save must at the least: the bytes go to a
// temporary file beside it, reach the disk, and the temporary file is renamed over it.
bool writeCrashSafe(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const ssize_t written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced && written == bytes.size() &&
           ::rename(temporary.constData(), target.constData()) == 0;
}

using SavedFiles = std::array<QByteArray, SlotStore::kSlotCount>;

// Reads what Save wrote to the six slot files into `saved`; false, and says so, when a
// file does not hold `bytes` bytes.
bool readSlotFiles(qsizetype bytes, SavedFiles& saved) {
    for (int i = 0; i < SlotStore::kSlotCount; ++i) {
        QFile file(SlotStore::SlotPath(i));
        if (!file.open(QIODevice::ReadOnly) || (saved[i] = file.readAll()).size() != bytes) {
            std::fprintf(stderr, "slot %d was not saved with %lld bytes\n", i + 1,
                         static_cast<long long>(bytes));
            return false;
        }
    }
    return true;
}

// Times one reference loop writing `saved` as the six files `<folder>/<name>N.dat`; a
// negative time when a write failed.
template <typename Write>
double timeLoop(const QString& folder, const QString& name, const SavedFiles& saved, Write write) {
    const auto start = Clock::now();
    for (int i = 0; i < SlotStore::kSlotCount; ++i) {
        if (!write(folder + u'/' + name + QString::number(i + 1) + u".dat"_s, saved[i])) {
            return -1;
        }
    }
    return millisecondsSince(start);
}

// Sets this process's home and XDG folders inside `folder`, before Qt reads them.
void useHome(const QByteArray& folder) {
    qputenv("HOME", folder);
    qputenv("XDG_CONFIG_HOME", folder + "/.config");
    qputenv("XDG_DATA_HOME", folder + "/.local/share");
    qputenv("XDG_RUNTIME_DIR", folder + "/runtime");
    QDir().mkpath(QString::fromLocal8Bit(folder + "/.local/share"));
    QDir().mkpath(QString::fromLocal8Bit(folder + "/runtime"));
    QFile::setPermissions(QString::fromLocal8Bit(folder + "/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pomutaro_bench_save FOLDER ROUNDS SIZE_KIB...\n");
        return 2;
    }
    Module1::KeepFreedMemoryForBigTexts(); // as the program does
    const QByteArray folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath().toLocal8Bit();
    useHome(folder + "/home");
    QApplication app(argc, argv);
    const QString plainFolder = QString::fromLocal8Bit(folder) + u"/plain"_s;
    const QString safeFolder = QString::fromLocal8Bit(folder) + u"/crash-safe"_s;
    QDir().mkpath(plainFolder);
    QDir().mkpath(safeFolder);

    Form1 window;
    window.Form_Load();
    auto* save = window.findChild<QAction*>(u"せーぶ"_s);
    if (save == nullptr) {
        std::fprintf(stderr, "the window has no せーぶ action\n");
        return 1;
    }
    // Slot boxes by name, their text set through the "text" property whatever their class.
    std::array<QWidget*, SlotStore::kSlotCount> slots{};
    for (int i = 0; i < SlotStore::kSlotCount; ++i) {
        slots[i] = window.findChild<QWidget*>(u"Text"_s + QString::number(i + 1));
        if (slots[i] == nullptr) {
            std::fprintf(stderr, "the window has no slot %d\n", i + 1);
            return 1;
        }
    }

    const int rounds = std::atoi(argv[2]);
    int variant = 0;
    for (int arg = 3; arg < argc; ++arg) {
        const qsizetype bytes = qsizetype{std::atoi(argv[arg])} * 1024;
        SavedFiles saved; // empty until the first Save of this size
        for (int round = 0; round < rounds; ++round) {
            for (auto* slot : slots) {
                slot->setProperty("text", slotText(bytes, ++variant));
            }
            // Save goes first in the size's first round: the references need its bytes.
            const int first = saved[0].isEmpty() ? 0 : round % 3;
            std::array<double, 3> ms{}; // Save, plain, crash-safe
            for (int turn = 0; turn < 3; ++turn) {
                const int writer = (first + turn) % 3;
                if (writer == 0) {
                    const auto saveStart = Clock::now();
                    save->trigger();
                    ms[0] = millisecondsSince(saveStart);
                    if (!readSlotFiles(bytes, saved)) {
                        return 1;
                    }
                } else {
                    ms[writer] = writer == 1
                                     ? timeLoop(plainFolder, u"plain"_s, saved, writePlain)
                                     : timeLoop(safeFolder, u"safe"_s, saved, writeCrashSafe);
                    if (ms[writer] < 0) {
                        std::fprintf(stderr, "a reference write failed\n");
                        return 1;
                    }
                }
            }

            // The everyday case: one slot edited, five written back as their files held.
            slots[0]->setProperty("text", slotText(bytes, ++variant));
            const auto oneStart = Clock::now();
            save->trigger();
            const double oneMs = millisecondsSince(oneStart);
            if (!readSlotFiles(bytes, saved)) {
                return 1;
            }
            std::printf("%d %.3f %.3f %.3f %.3f\n", std::atoi(argv[arg]), ms[0], ms[1], ms[2],
                        oneMs);
            std::fflush(stdout);
        }
    }
    return 0;
}
