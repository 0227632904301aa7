#include "drafts.h"
#include "existence.h"
#include "slotstore.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using Module1::ReadStatus;
using SlotStore::DecideSave;
using SlotStore::DiskChange;
using SlotStore::SaveAction;
using SlotStore::Saved;
using SlotStore::SaveResult;
using SlotStore::SlotFacts;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

const char* Name(SaveAction action) {
    switch (action) {
    case SaveAction::LeaveAlone:
        return "LeaveAlone";
    case SaveAction::WriteBack:
        return "WriteBack";
    case SaveAction::WriteText:
        return "WriteText";
    case SaveAction::AskWhichToKeep:
        return "AskWhichToKeep";
    }
    return "?";
}

TEST(SlotStoreNames, OneFileNamePerSlotInTheDataFolder) {
    EXPECT_EQ(SlotStore::kSlotCount, 6);
    const QStringList expected{u"data1.dat"_s, u"data2.dat"_s, u"data3.dat"_s,
                               u"data4.dat"_s, u"data5.dat"_s, u"data6.dat"_s};
    EXPECT_EQ(SlotStore::SlotFileNames(), expected);
    EXPECT_EQ(SlotStore::SlotPath(2), Module1::DataFolder() + u"/data3.dat"_s);
    EXPECT_EQ(SlotStore::SlotLabel(5), u"スロット6"_s);
}

// Every rule of Save in one table: what happens to one slot's file.
TEST(SlotStoreRules, SaveDecidesFromEditedFileStatusAndChangeOnDisk) {
    struct Case {
        bool edited;
        ReadStatus status;
        DiskChange change;
        bool outsideVersion;
        SaveAction expected;
    };
    constexpr auto Loaded = ReadStatus::Loaded;
    constexpr auto Missing = ReadStatus::Missing;
    constexpr auto Unreadable = ReadStatus::Unreadable;
    constexpr auto None = DiskChange::None;
    constexpr auto Changed = DiskChange::Changed;
    constexpr auto Gone = DiskChange::Disappeared;
    const Case cases[] = {
        // Unedited: the file's own bytes again; a missing file becomes an (empty) file;
        // what could not be read, or what another program wrote, stays as it is.
        {false, Loaded, None, false, SaveAction::WriteBack},
        {false, Missing, None, false, SaveAction::WriteText},
        {false, Unreadable, None, false, SaveAction::LeaveAlone},
        {false, Loaded, Changed, false, SaveAction::LeaveAlone},
        {false, Missing, Changed, false, SaveAction::LeaveAlone},
        {false, Loaded, Gone, false, SaveAction::LeaveAlone},
        {false, Loaded, None, true, SaveAction::LeaveAlone},
        {false, Missing, None, true, SaveAction::LeaveAlone}, // it disappeared: not recreated
        // Edited: the slot's text, unless another program changed the file meanwhile.
        {true, Loaded, None, false, SaveAction::WriteText},
        {true, Missing, None, false, SaveAction::WriteText},
        {true, Unreadable, None, false, SaveAction::WriteText},
        {true, Loaded, None, true, SaveAction::WriteText},
        {true, Loaded, Gone, false, SaveAction::WriteText},
        {true, Loaded, Changed, false, SaveAction::AskWhichToKeep},
        {true, Missing, Changed, false, SaveAction::AskWhichToKeep},
        {true, Unreadable, Changed, true, SaveAction::AskWhichToKeep},
    };
    // A draft's edit on an earlier version of the file asks as a change on disk does; a
    // file beyond what a read takes is never written over.
    EXPECT_EQ(DecideSave({true, Loaded, None, false, true}), SaveAction::AskWhichToKeep);
    EXPECT_EQ(DecideSave({true, Unreadable, None, false, false, true}), SaveAction::LeaveAlone);
    EXPECT_EQ(DecideSave({true, Unreadable, Changed, false, false, true}), SaveAction::LeaveAlone);
    for (const Case& c : cases) {
        const SaveAction got =
            DecideSave(SlotFacts{c.edited, c.status, c.change, c.outsideVersion});
        EXPECT_EQ(got, c.expected)
            << "edited " << c.edited << ", status " << static_cast<int>(c.status) << ", change "
            << static_cast<int>(c.change) << ", outside " << c.outsideVersion << ": got "
            << Name(got);
    }
}

TEST(SlotStoreRules, DraftIsKeptOnlyWhileTheTextDiffersFromTheSavedOne) {
    using SlotStore::DraftAction;
    struct Case {
        QString text, saved;
        DraftAction expected;
    };
    const Case cases[] = {
        {u"typed"_s, u""_s, DraftAction::Write},     {u""_s, u"cleared"_s, DraftAction::Write},
        {u"same"_s, u"same"_s, DraftAction::Remove}, {u""_s, u""_s, DraftAction::Remove},
        {u"a\r\n"_s, u"a\n"_s, DraftAction::Write},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SlotStore::DecideDraft(c.text, c.saved), c.expected) << c.text.toStdString();
}

// The store against real files: what stood there at load, what another program did
// before Save, whether the slot was edited; then what Save leaves on disk.
class SlotStoreFiles : public testing::Test {
protected:
    void SetUp() override { QDir(Module1::DataFolder()).removeRecursively(); }
    void TearDown() override { QDir(Module1::DataFolder()).removeRecursively(); }

    static void Put(int index, const QByteArray& bytes) {
        QDir().mkpath(Module1::DataFolder());
        WriteBytes(SlotStore::SlotPath(index), bytes);
    }
};

TEST_F(SlotStoreFiles, SaveLeavesOnDiskWhatTheRulesSay) {
    enum class Outside { Nothing, Replace, Remove };
    struct Case {
        const char* label;
        std::optional<QByteArray> atLoad; // nullopt: no file
        Outside outside;
        std::optional<QString> typed; // nullopt: not edited
        SaveAction expected;
        std::optional<QByteArray> onDisk; // nullopt: no file
    };
    const QByteArray cp932("\x82\xDB\x82\xDE"); // "ぽむ"
    const QByteArray utf8Bom("\xEF\xBB\xBF\xE3\x81\xBD");
    const Case cases[] = {
        {"unedited CP932 back byte for byte",
         cp932,
         Outside::Nothing,
         {},
         SaveAction::WriteBack,
         cp932},
        {"edited UTF-8 stays UTF-8", utf8Bom, Outside::Nothing, u"むむ"_s, SaveAction::WriteText,
         QByteArray("\xEF\xBB\xBF\xE3\x82\x80\xE3\x82\x80")},
        {"missing becomes empty",
         std::nullopt,
         Outside::Nothing,
         {},
         SaveAction::WriteText,
         QByteArray()},
        {"outside change kept", "old", Outside::Replace, {}, SaveAction::LeaveAlone, "outside"},
        {"outside removal kept", "old", Outside::Remove, {}, SaveAction::LeaveAlone, std::nullopt},
        {"edited after removal", "old", Outside::Remove, u"typed"_s, SaveAction::WriteText,
         "typed"},
        {"edited after change asks", "old", Outside::Replace, u"typed"_s,
         SaveAction::AskWhichToKeep, "outside"},
        {"outside file where none was",
         std::nullopt,
         Outside::Replace,
         {},
         SaveAction::LeaveAlone,
         "outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(Module1::DataFolder()).removeRecursively();
        if (c.atLoad)
            Put(0, *c.atLoad);
        SlotStore::Store store;
        store.Load();
        if (c.outside == Outside::Replace)
            Put(0, "outside");
        else if (c.outside == Outside::Remove)
            QFile::remove(SlotStore::SlotPath(0));
        const QString text = c.typed.value_or(store.File(0).savedText);

        const SaveAction action = store.PlanSave(0, text);
        EXPECT_EQ(action, c.expected) << Name(action);
        ASSERT_TRUE(SlotStore::Store::PrepareFolder());
        const SaveResult result = store.Save(0, action, text);
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        EXPECT_EQ(result.saved, action == SaveAction::WriteBack || action == SaveAction::WriteText
                                    ? Saved::Written
                                    : Saved::LeftAlone);
        EXPECT_EQ(QFileInfo::exists(SlotStore::SlotPath(0)), c.onDisk.has_value());
        if (c.onDisk) {
            EXPECT_EQ(ReadBytes(SlotStore::SlotPath(0)), *c.onDisk);
        }
    }
}

TEST_F(SlotStoreFiles, OwnSavesAreNotOutsideChangesAndUneditedSlotsTakeOutsideOnes) {
    Put(0, "first");
    SlotStore::Store store;
    store.Load();
    ASSERT_TRUE(SlotStore::Store::PrepareFolder());
    ASSERT_EQ(store.Save(0, SaveAction::WriteText, u"mine"_s).saved, Saved::Written);
    EXPECT_EQ(store.TakeOutsideChange(0, u"mine"_s), std::nullopt) << "its own save";
    EXPECT_EQ(store.PlanSave(0, u"mine"_s), SaveAction::WriteBack);

    Put(0, "MINE");
    EXPECT_EQ(store.PlanSave(0, u"mine"_s), SaveAction::LeaveAlone) << "same size, other bytes";
    Put(0, "theirs");
    EXPECT_EQ(store.TakeOutsideChange(0, u"edited"_s), std::nullopt)
        << "an edited slot is not replaced";
    EXPECT_EQ(store.PlanSave(0, u"edited"_s), SaveAction::AskWhichToKeep);
    EXPECT_EQ(store.TakeOutsideChange(0, u"mine"_s), u"theirs"_s);
    EXPECT_FALSE(store.IsEdited(0, u"theirs"_s));
    EXPECT_EQ(store.PlanSave(0, u"theirs"_s), SaveAction::LeaveAlone) << "left as they wrote it";
    EXPECT_EQ(store.PlanSave(0, u"typed"_s), SaveAction::WriteText);

    QFile::remove(SlotStore::SlotPath(0));
    EXPECT_EQ(store.TakeOutsideChange(0, u"theirs"_s), u""_s) << "gone: the slot empties";
    EXPECT_EQ(store.PlanSave(0, u""_s), SaveAction::LeaveAlone) << "and is not recreated";
}

// Big texts are encoded ahead of Save; a slot whose text changed since is saved as it is now.
TEST_F(SlotStoreFiles, SaveWritesTheTextItIsGivenWhateverWasEncodedAhead) {
    const QString big(SlotStore::kEncodedAheadFrom, u'x');
    const QByteArray bigBytes(big.size(), 'x');
    SlotStore::Store store;
    store.Load();
    ASSERT_TRUE(SlotStore::Store::PrepareFolder());
    store.EncodeAhead({big + u"ぽ"_s, {}, big + u"3"_s, {}, u"short"_s, {}});
    struct Case {
        int slot;
        QString text;
        QByteArray onDisk;
    };
    const Case cases[] = {
        {0, big + u"ぽ"_s, bigBytes + "\x82\xDB"},
        {2, u"typed since"_s, "typed since"},
        {1, big + u"not edited then"_s, bigBytes + "not edited then"},
        {4, u"short"_s, "short"},
        {0, big + u"ぽ"_s, bigBytes + "\x82\xDB"}, // taken once, then encoded again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.right(20).toStdString());
        ASSERT_EQ(store.Save(c.slot, SaveAction::WriteText, c.text).saved, Saved::Written);
        EXPECT_EQ(ReadBytes(SlotStore::SlotPath(c.slot)), c.onDisk);
    }
}

// Big slot files are read on threads of their own and small ones in turn: each slot gets
// its own file's text, whatever stands in the others' places, and nothing blocks.
TEST_F(SlotStoreFiles, LoadGivesEachSlotItsOwnFileWhicheverWayItIsRead) {
    const QByteArray big = QByteArray("\x82\xDB").repeated(200 * 1024) + "big"; // 400 KiB
    Put(0, big);
    Put(1, "small");
    // slot 3: no file
    ASSERT_TRUE(QDir().mkpath(SlotStore::SlotPath(3)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(SlotStore::SlotPath(4)).constData(), 0600), 0);
    Put(5, QByteArray("\x82\xDE").repeated(300 * 1024));
    SlotStore::Store store;
    store.Load();
    const struct {
        int slot;
        ReadStatus status;
        QString text;
    } cases[] = {
        {0, ReadStatus::Loaded, QString(u"ぽ"_s).repeated(200 * 1024) + u"big"_s},
        {1, ReadStatus::Loaded, u"small"_s},
        {2, ReadStatus::Missing, QString()},
        {3, ReadStatus::Unreadable, QString()},
        {4, ReadStatus::Unreadable, QString()},
        {5, ReadStatus::Loaded, QString(u"む"_s).repeated(300 * 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(store.File(c.slot).status, c.status);
        EXPECT_TRUE(store.File(c.slot).savedText == c.text);
    }
}

// A write that fails is told apart from a file left alone on purpose, with the reason,
// and the store goes on knowing the file as it was.
TEST_F(SlotStoreFiles, AFailedWriteSaysWhyAndChangesNothingTheStoreKnows) {
    ASSERT_TRUE(QDir().mkpath(SlotStore::SlotPath(0))); // a folder in the file's place
    SlotStore::Store store;
    store.Load();
    ASSERT_TRUE(SlotStore::Store::PrepareFolder());
    const SaveResult result = store.Save(0, SaveAction::WriteText, u"typed"_s);
    EXPECT_EQ(result.saved, Saved::Failed);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(store.File(0).status, ReadStatus::Unreadable);
    EXPECT_TRUE(store.IsEdited(0, u"typed"_s)) << "still unsaved";
    EXPECT_TRUE(QFileInfo(SlotStore::SlotPath(0)).isDir());
}

TEST_F(SlotStoreFiles, AFolderThatCannotBeMadeIsReported) {
    QDir().mkpath(QFileInfo(Module1::DataFolder()).path());
    WriteBytes(Module1::DataFolder(), "a file where the folder belongs");
    EXPECT_FALSE(SlotStore::Store::PrepareFolder());
    QFile::remove(Module1::DataFolder());
}

mode_t Mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SlotDrafts, FolderFollowsXdgStateHome) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    struct Case {
        QByteArray value;
        QString folder;
    };
    const Case cases[] = {
        {"/somewhere/state", u"/somewhere/state/ぽむたろ"_s},
        {"", QDir::homePath() + u"/.local/state/ぽむたろ"_s},
        {"relative/state", QDir::homePath() + u"/.local/state/ぽむたろ"_s},
    };
    for (const Case& c : cases) {
        qputenv("XDG_STATE_HOME", c.value);
        EXPECT_EQ(SlotStore::DraftFolder(), c.folder) << c.value.toStdString();
    }
    qputenv("XDG_STATE_HOME", saved);
    EXPECT_EQ(SlotStore::DraftPath(0), SlotStore::DraftFolder() + u"/draft1.txt"_s);
}

SlotStore::SlotFile SavedFile(const QString& text, const QByteArray& bytes = "bytes") {
    SlotStore::SlotFile file;
    file.status = ReadStatus::Loaded;
    file.bytes = bytes;
    file.savedText = text;
    return file;
}

// What the next run finds in a draft file, read as another process would.
std::optional<SlotStore::Draft> DraftOnDisk(int index) {
    QFile file(SlotStore::DraftPath(index));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return SlotStore::ParseDraft(file.readAll());
}

TEST(SlotDrafts, KeptPrivatelyExactlyAndRemovedAtTheSavedText) {
    QDir(SlotStore::DraftFolder()).removeRecursively();
    const QString texts[] = {u"ぽむたろ①㈱"_s, u"line 1\r\nline 2\r"_s, u"😀"_s, u""_s,
                             u"#pomutaro-draft base=x\nlooks like a header"_s};
    const SlotStore::SlotFile saved = SavedFile(u"saved"_s);
    {
        SlotStore::Drafts drafts;
        ASSERT_TRUE(drafts.Held());
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            ASSERT_TRUE(drafts.Keep(1, text, saved));
            EXPECT_EQ(Mode(SlotStore::DraftFolder()), 0700u);
            EXPECT_EQ(Mode(SlotStore::DraftPath(1)), 0600u);
            const std::optional<SlotStore::Draft> draft = DraftOnDisk(1);
            ASSERT_TRUE(draft);
            EXPECT_EQ(draft->text, text);
            EXPECT_EQ(draft->base, SlotStore::Fingerprint(saved));
        }
        EXPECT_EQ(QDir(SlotStore::DraftFolder()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{u"draft2.txt"_s, u"drafts.lock"_s}))
            << "no temporary file is left behind";
        ASSERT_TRUE(drafts.Keep(1, u"saved"_s, saved));
        EXPECT_FALSE(QFileInfo::exists(SlotStore::DraftPath(1)));

        // A folder made by someone else with wider rights becomes private at the next draft.
        ASSERT_TRUE(QFile::setPermissions(SlotStore::DraftFolder(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther));
        ASSERT_TRUE(drafts.Keep(0, u"typed"_s, SavedFile({})));
        EXPECT_EQ(Mode(SlotStore::DraftFolder()), 0700u);
    }
    SlotStore::Drafts nextRun;
    const std::optional<SlotStore::Draft> draft = nextRun.Read(0);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->text, u"typed"_s);
    nextRun.Remove(0);
    EXPECT_FALSE(QFileInfo::exists(SlotStore::DraftPath(0)));
}

// A draft write killed midway leaves its temporary file beside the drafts: the next window
// that holds them clears it, and leaves every other name alone.
TEST(SlotDrafts, TheWindowThatHoldsThemClearsWhatKilledWritesLeft) {
    QDir(SlotStore::DraftFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(SlotStore::DraftFolder()));
    const struct {
        QString name;
        bool left; // a killed write's temporary file
    } cases[] = {
        {u"draft1.txt.AbC12z"_s, true},  {u"draft6.txt.zzzzzz"_s, true},
        {u"draft2.txt"_s, false},        {u"draft2.txt.abcdefg"_s, false},
        {u"draft7.txt.ABCDEF"_s, false}, {u"notes.txt.ABCDEF"_s, false},
    };
    for (const auto& c : cases) {
        QFile file(SlotStore::DraftFolder() + u'/' + c.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    {
        SlotStore::Drafts drafts;
        ASSERT_TRUE(drafts.Held());
        for (const auto& c : cases)
            EXPECT_EQ(QFileInfo::exists(SlotStore::DraftFolder() + u'/' + c.name), !c.left)
                << c.name.toStdString();
    }
}

// The fingerprint tells versions of a slot file apart, and a draft written by an earlier
// version (no header) is its text alone.
TEST(SlotDrafts, KnowTheFileTheyStartedFrom) {
    SlotStore::SlotFile missing;
    SlotStore::SlotFile unreadable;
    unreadable.status = ReadStatus::Unreadable;
    const QByteArray fingerprints[] = {
        SlotStore::Fingerprint(missing),
        SlotStore::Fingerprint(unreadable),
        SlotStore::Fingerprint(SavedFile(u"a"_s, "a")),
        SlotStore::Fingerprint(SavedFile(u"b"_s, "b")),
        SlotStore::Fingerprint(SavedFile({}, "")),
    };
    for (size_t i = 0; i < std::size(fingerprints); ++i)
        for (size_t k = i + 1; k < std::size(fingerprints); ++k)
            EXPECT_NE(fingerprints[i], fingerprints[k]) << i << " and " << k;
    EXPECT_EQ(SlotStore::Fingerprint(SavedFile(u"a"_s, "a")), fingerprints[2]);

    const SlotStore::Draft old = SlotStore::ParseDraft("typed before\nthe header");
    EXPECT_EQ(old.text, u"typed before\nthe header"_s);
    EXPECT_EQ(old.base, std::nullopt);
    const SlotStore::Draft draft =
        SlotStore::ParseDraft(SlotStore::DraftBytes(u"ぽ\n"_s, fingerprints[2]));
    EXPECT_EQ(draft.text, u"ぽ\n"_s);
    EXPECT_EQ(draft.base, fingerprints[2]);
}

// One window keeps the drafts: a second one can neither read, write nor remove them.
TEST(SlotDrafts, ASecondWindowCannotTakeThemAway) {
    QDir(SlotStore::DraftFolder()).removeRecursively();
    SlotStore::Drafts first;
    ASSERT_TRUE(first.Held());
    ASSERT_TRUE(first.Keep(2, u"mine"_s, SavedFile({})));
    {
        SlotStore::Drafts second;
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(second.Read(2), std::nullopt);
        const Module1::Outcome kept = second.Keep(2, u"theirs"_s, SavedFile({}));
        EXPECT_FALSE(kept.ok);
        EXPECT_FALSE(kept.error.isEmpty());
        second.Remove(2);
    }
    ASSERT_TRUE(DraftOnDisk(2));
    EXPECT_EQ(DraftOnDisk(2)->text, u"mine"_s);
}

// A draft that is no ordinary file, or far too big for any slot, is passed over at once:
// the start neither hangs on a FIFO nor runs out of memory on an endless device.
TEST(SlotDrafts, OddDraftFilesAreNotRead) {
    QDir(SlotStore::DraftFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(SlotStore::DraftFolder()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(SlotStore::DraftPath(0)).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, SlotStore::DraftPath(1)));
    ASSERT_TRUE(QDir().mkpath(SlotStore::DraftPath(2)));
    {
        QFile huge(SlotStore::DraftPath(3));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(qint64{4} << 30)); // sparse: costs no disk
    }
    SlotStore::Drafts drafts;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(drafts.Read(i), std::nullopt) << "draft " << i + 1;
    // Nothing it did not read is removed.
    drafts.Remove(0);
    EXPECT_TRUE(QFileInfo::exists(SlotStore::DraftPath(0)));
}

} // namespace
