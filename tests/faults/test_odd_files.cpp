// The window under odd slot files and a full disk, driven in-process on the offscreen
// platform: the real Form1 and the real files, read back after each step. Nothing
// hangs, each slot shows what it should, an unedited slot's file is left exactly as it
// was, and a Save that cannot write tells the user and keeps texts and old files.
#include "existence.h"
#include "form1.h"
#include "slotedit.h"
#include "support/test_support.h"
#include "wholefile.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testing_support::ReadBytes;
using testing_support::SlotPath;
using testing_support::WriteBytes;
namespace fs = std::filesystem;

namespace {

fs::path FsPath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// What stands at a path, links not followed: enough to tell that Save left it alone.
struct Snapshot {
    fs::file_type type = fs::file_type::not_found;
    std::string linkTarget;
    QByteArray bytes;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const QString& path) {
    Snapshot snapshot;
    std::error_code error;
    snapshot.type = fs::symlink_status(FsPath(path), error).type();
    if (snapshot.type == fs::file_type::symlink)
        snapshot.linkTarget = fs::read_symlink(FsPath(path), error).string();
    if (snapshot.type == fs::file_type::regular)
        snapshot.bytes = ReadBytes(path);
    return snapshot;
}

SlotEdit* Box(const Form1& window, int slot) {
    return window.findChild<SlotEdit*>(u"Text"_s + QString::number(slot));
}

// The text of the newest message box of the window, or nothing.
QString NoticeText(const Form1& window) {
    const auto boxes = window.findChildren<QMessageBox*>();
    return boxes.isEmpty() ? QString() : boxes.last()->text();
}

void CloseNotices(Form1& window) {
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
        delete box;
}

class OddSlotFiles : public testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(FsPath(Module1::DataFolder()), ignored); // links are not followed
        ASSERT_TRUE(QDir().mkpath(Module1::DataFolder()));
        ASSERT_TRUE(scratch_.isValid());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(FsPath(Module1::DataFolder()), ignored);
        fs::remove_all(FsPath(SlotStore::DraftFolder()), ignored);
    }
    QString Scratch(const QString& name) const { return scratch_.filePath(name); }

    QTemporaryDir scratch_; // targets of links, outside the data folder
};

// "ぽむたろ" in CP932, repeated to 10 MiB.
QByteArray TenMebibytes() {
    const QByteArray piece("\x82\xDB\x82\xDE\x82\xBD\x82\xEB");
    QByteArray bytes;
    bytes.reserve(10 * 1024 * 1024);
    while (bytes.size() < 10 * 1024 * 1024)
        bytes += piece;
    return bytes;
}

TEST_F(OddSlotFiles, EachStartShowsWhatItShouldAndSaveLeavesUneditedFilesAlone) {
    enum class Edited { Written, Refused };
    struct Case {
        const char* label;
        std::function<bool(const QString& path)> make; // false when it cannot be made here
        bool unreadable;
        QString shown;          // what the slot shows after the start
        Edited whenEdited;      // what Save does once the user typed into the slot
        bool keepsLink = false; // an edited write goes through the link to its target
        Module1::FileEncoding encoding = Module1::FileEncoding::Cp932; // kept by an edit
    };
    const QString zeroLinkTarget = u"/dev/zero"_s;
    const QByteArray big = TenMebibytes();
    const Case cases[] = {
        {"directory", [](const QString& p) { return QDir().mkdir(p); }, true, {}, Edited::Refused},
        {"fifo",
         [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         true,
         {},
         Edited::Refused},
        // Only loaded and saved unedited: an edited write must never reach /dev/zero.
        {"link to /dev/zero",
         [&](const QString& p) { return QFile::link(zeroLinkTarget, p); },
         true,
         {},
         Edited::Refused},
        {"link to a fifo",
         [&](const QString& p) {
             return ::mkfifo(QFile::encodeName(Scratch(u"fifo"_s)).constData(), 0600) == 0 &&
                    QFile::link(Scratch(u"fifo"_s), p);
         },
         true,
         {},
         Edited::Refused,
         true},
        {"link to a device of our own",
         [&](const QString& p) {
             return ::mknod(QFile::encodeName(Scratch(u"zero"_s)).constData(), S_IFCHR | 0600,
                            makedev(1, 5)) == 0 &&
                    QFile::link(Scratch(u"zero"_s), p);
         },
         true,
         {},
         Edited::Refused,
         true},
        {"dangling link",
         [&](const QString& p) { return QFile::link(Scratch(u"nowhere"_s), p); },
         true,
         {},
         Edited::Written,
         true},
        {"link loop",
         [](const QString& p) { return QFile::link(p, p); },
         true,
         {},
         Edited::Written},
        {"10 MiB file",
         [&](const QString& p) {
             WriteBytes(p, big);
             return true;
         },
         false, Module1::DecodeFileBytes(big).text, Edited::Written},
        {"invalid CP932",
         [](const QString& p) {
             WriteBytes(p, "a\x82\x20"
                           "b\xA0");
             return true;
         },
         false,
         Module1::DecodeFileBytes("a\x82\x20"
                                  "b\xA0")
             .text,
         Edited::Written},
        {"truncated final lead byte",
         [](const QString& p) {
             WriteBytes(p, "ab\x82");
             return true;
         },
         false, u"ab\uFFFD"_s, Edited::Written},
        {"NUL bytes",
         [](const QString& p) {
             WriteBytes(p, QByteArray("a\0b\0", 4));
             return true;
         },
         false, QStringView(u"a\0b\0", 4).toString(), Edited::Written},
        {"UTF-8 with BOM",
         [](const QString& p) {
             WriteBytes(p, "\xEF\xBB\xBF\xE3\x81\xBD\xF0\x9F\x98\x80");
             return true;
         },
         false, u"ぽ😀"_s, Edited::Written, false, Module1::FileEncoding::Utf8WithBom},
        {"temporary file of a killed save beside a missing slot file",
         [](const QString& p) {
             WriteBytes(p + u".AbCdEf"_s, "half of a save");
             return true;
         },
         false,
         {},
         Edited::Written},
    };
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        slot = slot % SlotStore::kSlotCount + 1;
        TearDown();
        SetUp();
        const QString path = SlotPath(slot);
        if (!c.make(path)) {
            std::printf("[ note ] %s: cannot be made here, left out\n", c.label);
            continue;
        }
        const int other = slot % SlotStore::kSlotCount + 1;
        WriteBytes(SlotPath(other), "\x82\xD9\x82\xA9"); // "ほか" in CP932
        const Snapshot before = Take(path);
        const Snapshot linkTargetBefore = Take(QFile::symLinkTarget(path));

        auto window = std::make_unique<Form1>();
        window->Form_Load();
        EXPECT_EQ(Box(*window, slot)->text(), c.shown);
        EXPECT_EQ(Box(*window, other)->text(), u"ほか"_s);
        EXPECT_EQ(window->StartNotice().contains(u"data"_s + QString::number(slot)), c.unreadable)
            << window->StartNotice().toStdString();
        EXPECT_FALSE(window->HasUnsavedEdits());

        // Save without edits: the odd file stays exactly as it was.
        EXPECT_TRUE(window->SaveSlots()) << NoticeText(*window).toStdString();
        if (before.type == fs::file_type::not_found) {
            EXPECT_EQ(Take(path).type, fs::file_type::regular); // Save creates missing files
            EXPECT_EQ(ReadBytes(path), QByteArray());
        } else {
            EXPECT_EQ(Take(path), before);
        }
        if (!before.linkTarget.empty()) {
            EXPECT_EQ(Take(QFile::symLinkTarget(path)), linkTargetBefore);
        }
        EXPECT_EQ(ReadBytes(SlotPath(other)), "\x82\xD9\x82\xA9");
        if (c.label == std::string("link to /dev/zero"))
            continue;

        // The user types into the slot and saves.
        Box(*window, slot)->setText(u"入力した"_s);
        const bool saved = window->SaveSlots();
        const QString written = c.keepsLink ? QFile::symLinkTarget(path) : path;
        if (c.whenEdited == Edited::Written) {
            EXPECT_TRUE(saved) << NoticeText(*window).toStdString();
            EXPECT_EQ(ReadBytes(written), Module1::EncodeFileText(u"入力した"_s, c.encoding).bytes);
            EXPECT_EQ(QFileInfo(path).isSymLink(), c.keepsLink);
            EXPECT_FALSE(window->HasUnsavedEdits());
        } else {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(NoticeText(*window).contains(u"data"_s + QString::number(slot)))
                << NoticeText(*window).toStdString();
            EXPECT_EQ(Take(path), before);
            if (c.keepsLink) {
                EXPECT_EQ(Take(written), linkTargetBefore);
            }
            EXPECT_EQ(Box(*window, slot)->text(), u"入力した"_s);
            EXPECT_TRUE(window->HasUnsavedEdits());
        }
        CloseNotices(*window);
        window.reset(); // ended without a close: the drafts stay for the next start
        // What the next start finds: the saved text, or the refused one back from its
        // draft as an unsaved edit.
        Form1 next;
        next.Form_Load();
        EXPECT_EQ(Box(next, slot)->text(), u"入力した"_s);
        EXPECT_EQ(next.HasUnsavedEdits(), c.whenEdited == Edited::Refused);
    }
    EXPECT_EQ(Take(u"/dev/zero"_s).type, fs::file_type::character);
}

// Whatever bytes a slot file holds, a Save without edits writes them back unchanged:
// the fuzzers' seed inputs and random bytes, six slots at a time.
TEST_F(OddSlotFiles, UneditedSlotsComeBackByteForByte) {
    QList<QByteArray> inputs;
    const QDir seeds(QStringLiteral(FAULTS_FILETEXT_SEEDS));
    for (const QString& name : seeds.entryList(QDir::Files))
        inputs.append(ReadBytes(seeds.filePath(name)));
    ASSERT_GE(inputs.size(), 10);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::uniform_int_distribution<int> size(0, 64);
    std::uniform_int_distribution<int> byte(0, 255);
    while (inputs.size() % SlotStore::kSlotCount != 0 || inputs.size() < 60) {
        QByteArray bytes(size(random), '\0');
        for (char& b : bytes)
            b = static_cast<char>(byte(random));
        inputs.append(bytes);
    }
    for (qsizetype first = 0; first < inputs.size(); first += SlotStore::kSlotCount) {
        for (int slot = 1; slot <= SlotStore::kSlotCount; ++slot)
            WriteBytes(SlotPath(slot), inputs[first + slot - 1]);
        Form1 window;
        window.Form_Load();
        ASSERT_TRUE(window.SaveSlots());
        for (int slot = 1; slot <= SlotStore::kSlotCount; ++slot)
            EXPECT_EQ(ReadBytes(SlotPath(slot)), inputs[first + slot - 1])
                << "input " << first + slot - 1;
    }
}

// ---- Full disk ----

// A small tmpfs mounted for the test where mounting is allowed (root with the right to
// mount); unmounted at the end.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const QString& mountPoint) : mountPoint_(QFile::encodeName(mountPoint)) {
        mounted_ = ::mount("tmpfs", mountPoint_.constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallTmpfs() {
        if (mounted_)
            ::umount2(mountPoint_.constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool Mounted() const { return mounted_; }
    bool Grow() {
        return ::mount("tmpfs", mountPoint_.constData(), "tmpfs", MS_REMOUNT, "size=16m") == 0;
    }

private:
    QByteArray mountPoint_;
    bool mounted_ = false;
};

// Otherwise a file size limit for this process, with SIGXFSZ ignored so that writes
// fail with EFBIG instead of ending the process; the old limit comes back at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    void Lift() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(FullDisk, SaveTellsTheUserKeepsOldFilesAndTextsAndSucceedsOnceThereIsRoom) {
    const QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldDataHome); });

    SmallTmpfs tmpfs(dataHome.path());
    std::optional<FileSizeLimit> limit;
    if (!tmpfs.Mounted())
        limit.emplace(16 * 1024); // no right to mount here
    std::printf("[ note ] full disk by %s\n", tmpfs.Mounted() ? "a 64 KiB tmpfs" : "RLIMIT_FSIZE");
    ASSERT_TRUE(QDir().mkpath(Module1::DataFolder()));
    for (int slot = 1; slot <= SlotStore::kSlotCount; ++slot)
        WriteBytes(SlotPath(slot), "old" + QByteArray::number(slot));

    Form1 window;
    window.Form_Load();
    // 6 x 40,000 bytes: more than the disk or the limit holds, and each slot alone
    // more than the limit.
    const QString big = QString(40000, u'x');
    for (int slot = 1; slot <= SlotStore::kSlotCount; ++slot)
        Box(window, slot)->setText(big + QString::number(slot));
    EXPECT_FALSE(window.SaveSlots());

    const QString notice = NoticeText(window);
    EXPECT_TRUE(notice.contains(u"保存できませんでした"_s)) << notice.toStdString();
    int failed = 0;
    for (int slot = 1; slot <= SlotStore::kSlotCount; ++slot) {
        SCOPED_TRACE(slot);
        const QByteArray bytes = ReadBytes(SlotPath(slot));
        const bool old = bytes == "old" + QByteArray::number(slot);
        // Each file is wholly old or wholly new; the old ones are the slots named.
        EXPECT_TRUE(old || bytes == (big + QString::number(slot)).toLatin1());
        EXPECT_EQ(notice.contains(u"data"_s + QString::number(slot) + u".dat"_s), old);
        failed += old ? 1 : 0;
        EXPECT_EQ(Box(window, slot)->text(), big + QString::number(slot));
    }
    EXPECT_GT(failed, 0);
    EXPECT_TRUE(window.HasUnsavedEdits());
    EXPECT_EQ(Module1::SearchDirectory(Module1::DataFolder() + u"/*"_s,
                                       Module1::EntryKinds::FilesAndFolders)
                  .size(),
              SlotStore::kSlotCount)
        << "a failed save left files behind";
    CloseNotices(window);

    // Room again: the next Save writes every slot.
    if (tmpfs.Mounted())
        ASSERT_TRUE(tmpfs.Grow());
    else
        limit->Lift();
    EXPECT_TRUE(window.SaveSlots()) << NoticeText(window).toStdString();
    for (int slot = 1; slot <= SlotStore::kSlotCount; ++slot)
        EXPECT_EQ(ReadBytes(SlotPath(slot)), (big + QString::number(slot)).toLatin1());
    EXPECT_FALSE(window.HasUnsavedEdits());
}

} // namespace
