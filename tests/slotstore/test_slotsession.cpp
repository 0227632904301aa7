// The slot session without a window: a stand-in view holds the six texts and gives the
// answers a user would, so that every path of Save, a close and a session's end is read
// off a table.
#include "conflictcopies.h"
#include "drafts.h"
#include "existence.h"
#include "slotsession.h"
#include "slotstore/session_end_answer.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <array>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;
using SlotStore::SessionView;
using SlotStore::SlotSession;
using testing_support::ReadBytes;
using testing_support::SlotPath;
using testing_support::WriteBytes;

namespace {

// Six texts, the status field, and answers given in turn; a question beyond them is
// answered with キャンセル. Records what was asked and told.
class StandInView : public SessionView {
public:
    QString SlotText(int index) const override { return texts[static_cast<size_t>(index)]; }
    void ShowSlotText(int index, const QString& text) override {
        texts[static_cast<size_t>(index)] = text;
        shown << u"%1:%2"_s.arg(index + 1).arg(text);
    }
    void ShowSaveOutcome(bool written) override { outcomes.push_back(written); }
    Keep AskWhichToKeep(int index) override {
        asked << u"keep %1"_s.arg(index + 1);
        const Open open(*this);
        return Take(keepAnswers, Keep::Both);
    }
    CloseAnswer AskToSaveEdits() override {
        asked << u"close"_s;
        return Take(closeAnswers, CloseAnswer::Cancel);
    }
    void ShowNotice(const QString& text) override { notices << text; }
    ConflictAnswer AskAboutConflictCopy(int index, const QString& slotText, const QString& copyText,
                                        const QString& copyName) override {
        asked << u"conflict %1 %2: %3 | %4"_s.arg(index + 1).arg(copyName, slotText, copyText);
        const Open open(*this);
        return Take(conflictAnswers, ConflictAnswer::Later);
    }

    std::array<QString, SlotStore::kSlotCount> texts;
    QStringList shown; // every text shown, as "slot:text"
    std::vector<bool> outcomes;
    std::deque<Keep> keepAnswers;
    std::deque<CloseAnswer> closeAnswers;
    std::deque<ConflictAnswer> conflictAnswers;
    QStringList asked;
    QStringList notices;
    // Runs while the next question is open, as the user's time before answering it.
    std::function<void()> whileAsking;
    bool askedWithinAQuestion = false; // a question came while another was open

private:
    // A question open: the user's time runs, and a question asked now is asked within it.
    class Open {
    public:
        explicit Open(StandInView& view) : view_(view), wasOpen_(std::exchange(view.open_, true)) {
            view_.askedWithinAQuestion |= wasOpen_;
            if (auto meanwhile = std::exchange(view_.whileAsking, nullptr))
                meanwhile();
        }
        ~Open() { view_.open_ = wasOpen_; }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;

    private:
        StandInView& view_;
        bool wasOpen_;
    };
    bool open_ = false;

    template <typename T> static T Take(std::deque<T>& answers, T otherwise) {
        if (answers.empty())
            return otherwise;
        const T answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class SlotSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(Module1::DataFolder()).removeRecursively();
        QDir(SlotStore::DraftFolder()).removeRecursively();
        QDir(qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash"_s).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Module1::DataFolder()));
        WriteBytes(SlotPath(1), "one");
    }
    static bool HasDraft(int slot) { return QFileInfo::exists(SlotStore::DraftPath(slot - 1)); }
};

using Keep = SessionView::Keep;
using CloseAnswer = SessionView::CloseAnswer;

// Slot 1 edited in the window while another program rewrote its file: each answer.
TEST_F(SlotSessionTest, SaveAsksWhichToKeepWhenBothChanged) {
    struct Case {
        Keep answer;
        QByteArray file;   // slot 1's file afterwards
        QString text;      // slot 1's text afterwards
        bool saved;        // what Save returns
        bool slot1Written; // the status field's first outcome
    };
    const Case cases[] = {
        {Keep::WindowText, "mine", u"mine"_s, true, true},
        {Keep::FileText, "theirs", u"theirs"_s, true, false},
        {Keep::Both, "theirs", u"mine"_s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        SetUp();
        StandInView view;
        SlotSession session(view);
        EXPECT_EQ(session.Start(), QString());
        view.texts[0] = u"mine"_s;
        session.TextEdited();
        WriteBytes(SlotPath(1), "theirs");
        view.keepAnswers = {c.answer};
        EXPECT_EQ(session.Save(), c.saved);
        EXPECT_EQ(view.asked, QStringList{u"keep 1"_s});
        EXPECT_EQ(ReadBytes(SlotPath(1)), c.file);
        EXPECT_EQ(view.texts[0], c.text);
        ASSERT_EQ(view.outcomes.size(), 6u);
        EXPECT_EQ(view.outcomes[0], c.slot1Written);
        EXPECT_EQ(HasDraft(1), !c.saved) << "a draft keeps only what stays unsaved";
    }
}

// What closing does with unsaved edits, each answer; and with none.
TEST_F(SlotSessionTest, CloseAsksAboutUnsavedEdits) {
    struct Case {
        bool edited;
        std::deque<CloseAnswer> answers;
        bool closes;
        QByteArray file;
        bool draftLeft;
    };
    const Case cases[] = {
        {false, {}, true, "one", false},
        {true, {CloseAnswer::Save}, true, "typed", false},
        {true, {CloseAnswer::Discard}, true, "one", false},
        {true, {CloseAnswer::Cancel}, false, "one", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "edited " << c.edited << ", answers " << c.answers.size());
        SetUp();
        StandInView view;
        SlotSession session(view);
        ASSERT_EQ(session.Start(), QString());
        if (c.edited) {
            view.texts[0] = u"typed"_s;
            ASSERT_TRUE(session.KeepDrafts());
        }
        view.closeAnswers = c.answers;
        EXPECT_EQ(session.Close(), c.closes);
        EXPECT_EQ(view.asked.size(), c.edited ? 1 : 0);
        EXPECT_EQ(ReadBytes(SlotPath(1)), c.file);
        EXPECT_EQ(HasDraft(1), c.draftLeft);
    }
}

// The session manager's save request: the drafts are kept, the user is asked only when
// the manager allows it, キャンセル stops the logout, and the close that follows asks
// nothing more.
TEST_F(SlotSessionTest, SessionEndKeepsDraftsAndAsksWhenItMay) {
    struct Case {
        const char* label;
        bool edited;
        bool allows;
        std::deque<CloseAnswer> answers;
        bool cancelled;
        QByteArray file; // slot 1's file afterwards
        bool draftLeft;
        bool closesWithoutAsking;
    };
    const Case cases[] = {
        {"no edits", false, true, {}, false, "one", false, true},
        {"no interaction", true, false, {}, false, "one", true, true},
        {"discard", true, true, {CloseAnswer::Discard}, false, "one", false, true},
        {"save", true, true, {CloseAnswer::Save}, false, "typed", false, true},
        {"cancel", true, true, {CloseAnswer::Cancel}, true, "one", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        StandInView view;
        SlotSession session(view);
        ASSERT_EQ(session.Start(), QString());
        if (c.edited)
            view.texts[0] = u"typed"_s;
        view.closeAnswers = c.answers;
        testing_support::SessionEndAnswer end(c.allows);
        session.AnswerSessionEnd(end);
        session.SaveState();
        EXPECT_EQ(end.cancelled, c.cancelled);
        EXPECT_EQ(view.asked.size(), c.answers.size());
        EXPECT_EQ(ReadBytes(SlotPath(1)), c.file);
        EXPECT_EQ(HasDraft(1), c.draftLeft);
        const auto askedBefore = view.asked.size();
        if (c.closesWithoutAsking) {
            EXPECT_TRUE(session.Close());
            EXPECT_EQ(view.asked.size(), askedBefore);
            EXPECT_EQ(HasDraft(1), c.draftLeft) << "the close keeps what was answered";
        }
    }
}

// A draft from before another program rewrote the file comes back, is named at the
// start, and Save asks before writing over the newer file.
TEST_F(SlotSessionTest, ADraftOnAnOlderFileNeverOverwritesTheNewerOne) {
    {
        StandInView view;
        SlotSession session(view);
        ASSERT_EQ(session.Start(), QString());
        view.texts[0] = u"typed"_s;
        ASSERT_TRUE(session.KeepDrafts());
    } // as if killed: the draft stays
    WriteBytes(SlotPath(1), "newer");

    StandInView view;
    SlotSession session(view);
    const QString notice = session.Start();
    EXPECT_EQ(view.texts[0], u"typed"_s);
    EXPECT_TRUE(notice.contains(u"元に戻しました: スロット1"_s)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(u"ほかのプログラムによって変更されています"_s))
        << notice.toStdString();
    view.keepAnswers = {Keep::Both};
    EXPECT_FALSE(session.Save());
    EXPECT_EQ(view.asked, QStringList{u"keep 1"_s});
    EXPECT_EQ(ReadBytes(SlotPath(1)), "newer");

    // Asked again, the user keeps the window's text: only now is the newer file written over.
    view.keepAnswers = {Keep::WindowText};
    EXPECT_TRUE(session.Save());
    EXPECT_EQ(view.asked, (QStringList{u"keep 1"_s, u"keep 1"_s}));
    EXPECT_EQ(ReadBytes(SlotPath(1)), "typed");
}

// A draft that cannot be written is told once, and an end by signal says it failed.
TEST_F(SlotSessionTest, AFailedDraftIsToldOnce) {
    StandInView view;
    SlotSession session(view);
    ASSERT_EQ(session.Start(), QString());
    ASSERT_TRUE(QDir().mkpath(SlotStore::DraftPath(0))); // a folder where the draft goes
    view.texts[0] = u"typed"_s;
    EXPECT_FALSE(session.KeepDrafts());
    view.texts[0] = u"typed more"_s;
    EXPECT_FALSE(session.KeepDrafts());
    ASSERT_EQ(view.notices.size(), 1);
    EXPECT_TRUE(view.notices[0].contains(SlotStore::DraftFolder()));
    const Module1::Outcome ended = session.EndBySignal();
    EXPECT_FALSE(ended.ok);
    EXPECT_TRUE(ended.error.contains(u"スロット1"_s));
}

// A second session while the first lives keeps no drafts, says so at its start, and
// does not remove the first one's drafts when it closes.
TEST_F(SlotSessionTest, ASecondWindowLeavesTheFirstOnesDraftsAlone) {
    StandInView firstView;
    SlotSession first(firstView);
    ASSERT_EQ(first.Start(), QString());
    firstView.texts[0] = u"typed"_s;
    ASSERT_TRUE(first.KeepDrafts());

    StandInView secondView;
    SlotSession second(secondView);
    EXPECT_TRUE(second.Start().contains(u"下書きに残りません"_s));
    EXPECT_EQ(secondView.texts[0], u"one"_s);
    EXPECT_TRUE(second.Close());
    EXPECT_TRUE(HasDraft(1));
}

// A slot file replaced by rename while a process still holds the old one open: a later
// write in place into the new file is still seen.
TEST_F(SlotSessionTest, TheWatchFollowsAReplacedFile) {
    StandInView view;
    SlotSession session(view);
    ASSERT_EQ(session.Start(), QString());
    const int held = ::open(QFile::encodeName(SlotPath(1)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const QString replacement = Module1::DataFolder() + u"/replacement"_s;
    WriteBytes(replacement, "replaced");
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(),
                       QFile::encodeName(SlotPath(1)).constData()),
              0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.texts[0] == u"replaced"_s; }, 20000));
    {
        QFile inPlace(SlotPath(1));
        ASSERT_TRUE(inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate));
        inPlace.write("written in place");
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.texts[0] == u"written in place"_s; }, 20000));
    ::close(held);
}

// A slot file far beyond any text (a 3 GiB sparse file) is never read into memory nor
// written over: at the start, and when another program puts it in place of a slot file.
TEST_F(SlotSessionTest, ASlotFileBeyondTheCapIsShownEmptyAndNeverWrittenOver) {
    constexpr qint64 kHuge = qint64{3} << 30;
    const auto makeHuge = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(kHuge);
    };
    ASSERT_TRUE(makeHuge(SlotPath(2)));
    StandInView view;
    SlotSession session(view);
    const QString notice = session.Start();
    EXPECT_TRUE(notice.contains(u"スロット2 (data2.dat): ファイルが大きすぎます"_s))
        << notice.toStdString();
    EXPECT_EQ(view.texts[1], QString());

    view.texts[1] = u"typed over it"_s;
    view.texts[2] = u"another slot"_s;
    EXPECT_FALSE(session.Save());
    ASSERT_EQ(view.notices.size(), 1);
    EXPECT_TRUE(view.notices[0].contains(u"上書きしません"_s)) << view.notices[0].toStdString();
    EXPECT_EQ(QFileInfo(SlotPath(2)).size(), kHuge);
    EXPECT_EQ(ReadBytes(SlotPath(3)), "another slot") << "the other slots are saved";

    // Put in place of slot 1's file while the window runs.
    const QString huge = Module1::DataFolder() + u"/huge"_s;
    ASSERT_TRUE(makeHuge(huge));
    ASSERT_EQ(
        ::rename(QFile::encodeName(huge).constData(), QFile::encodeName(SlotPath(1)).constData()),
        0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.notices.size() == 2; }, 20000));
    EXPECT_EQ(view.texts[0], QString());
    view.texts[1] = QString(); // slot 2 as loaded again
    EXPECT_TRUE(session.Save());
    EXPECT_EQ(QFileInfo(SlotPath(1)).size(), kHuge);
    EXPECT_EQ(QFileInfo(SlotPath(2)).size(), kHuge);
}

// ---- Two computers sharing the data folder through a sync tool ----

using ConflictAnswer = SessionView::ConflictAnswer;
using namespace std::chrono_literals;

constexpr auto kNoEnd = 1h;        // a grace that never ends within a test
constexpr auto kShortGrace = 20ms; // a grace a test waits out
constexpr int kDeadlineMs = 20000;

// Syncthing's pull of a changed file, in its steps: the new content goes to a temporary
// file, the slot file is removed, and the temporary file is renamed into its place.
class Pull {
public:
    Pull(int slot, const QByteArray& bytes)
        : temporary_(Module1::DataFolder() + u"/.syncthing.data%1.dat.tmp"_s.arg(slot)),
          slot_(slot) {
        WriteBytes(temporary_, bytes);
    }
    void Remove() const { EXPECT_TRUE(QFile::remove(SlotPath(slot_))); }
    void RenameIntoPlace() const {
        EXPECT_EQ(::rename(QFile::encodeName(temporary_).constData(),
                           QFile::encodeName(SlotPath(slot_)).constData()),
                  0);
    }

private:
    QString temporary_;
    int slot_;
};

// Pulls into an unedited slot, one after another: each is one change of text, with no
// empty moment and nothing told; the watch follows each new file.
TEST_F(SlotSessionTest, APullIsOneChange) {
    StandInView view;
    SlotSession session(view, nullptr, kNoEnd);
    (void)session.Start();
    view.shown.clear();
    QStringList expected;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QString text = u"pulled %1"_s.arg(round);
        const Pull pull(1, text.toUtf8());
        pull.Remove();
        // The session has seen the file gone: it waits for it, or (wrongly) shows the slot.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return session.AwaitsFile(0) || view.shown.size() > expected.size(); },
            kDeadlineMs));
        pull.RenameIntoPlace();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.texts[0] == text; }, kDeadlineMs));
        EXPECT_FALSE(session.AwaitsFile(0));
        expected << u"1:"_s + text;
    }
    EXPECT_EQ(view.shown, expected) << "the slot is never shown empty";
    EXPECT_EQ(view.notices, QStringList());
    EXPECT_FALSE(session.HasUnsavedEdits());
}

// A file that stays away beyond the grace is gone: its unedited slot shows nothing, and
// Save does not make the file again.
TEST_F(SlotSessionTest, AFileAwayBeyondTheGraceIsGone) {
    StandInView view;
    SlotSession session(view, nullptr, kShortGrace);
    (void)session.Start();
    ASSERT_TRUE(QFile::remove(SlotPath(1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.texts[0].isEmpty(); }, kDeadlineMs));
    EXPECT_FALSE(session.AwaitsFile(0));
    EXPECT_EQ(view.notices, QStringList());
    EXPECT_TRUE(session.Save());
    EXPECT_FALSE(QFileInfo::exists(SlotPath(1)));
}

// Save while a slot file is being replaced never writes over what arrives: an edited
// slot keeps its edit and the next Save asks; an unedited one takes what arrives.
TEST_F(SlotSessionTest, SaveDuringAPullLeavesTheArrivingFileAlone) {
    struct Case {
        const char* name;
        bool edited;
        QString textAfter; // slot 1 once the file is back
        bool noticed;      // Save during the pull says the slot was not saved
    };
    const Case cases[] = {
        {"edited", true, u"mine"_s, true},
        {"unedited", false, u"theirs"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        StandInView view;
        SlotSession session(view, nullptr, kNoEnd);
        (void)session.Start();
        if (c.edited)
            view.texts[0] = u"mine"_s;
        const Pull pull(1, "theirs");
        pull.Remove();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.AwaitsFile(0); }, kDeadlineMs));
        EXPECT_EQ(session.Save(), !c.edited) << "an edit stays unsaved";
        EXPECT_FALSE(QFileInfo::exists(SlotPath(1))) << "Save made the file again";
        ASSERT_EQ(view.notices.size(), c.noticed ? 1 : 0);
        if (c.noticed) {
            EXPECT_TRUE(view.notices[0].contains(u"置き換えている途中"_s))
                << view.notices[0].toStdString();
        }
        pull.RenameIntoPlace();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session.AwaitsFile(0); }, kDeadlineMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.texts[0] == c.textAfter; }, kDeadlineMs));
        EXPECT_EQ(ReadBytes(SlotPath(1)), "theirs");
        view.keepAnswers = {Keep::Both};
        (void)session.Save();
        EXPECT_EQ(view.asked, c.edited ? QStringList{u"keep 1"_s} : QStringList());
        EXPECT_EQ(ReadBytes(SlotPath(1)), "theirs");
    }
}

// Which names are conflict copies of which slot; look-alikes are none.
TEST(ConflictCopyNames, AreRecognisedExactly) {
    struct Case {
        const char* name;
        std::optional<int> slot; // 1 ... 6
    };
    const Case cases[] = {
        {"data2.sync-conflict-20261217-123456-ABCDEF7.dat", 2},
        {"data1.sync-conflict-20260101-000000-Z234567.dat", 1},
        {"data6.sync-conflict-20261231-235959-AAAAAAA.dat", 6},
        {"data2 (conflicted copy 2026-12-17 123456).dat", 2},
        // Nextcloud with the user's display name, as its client writes one into a name.
        {"data2 (conflicted copy alice 2026-12-17 123456).dat", 2},
        {"data5 (conflicted copy Alice Smith 2026-12-17 235959).dat", 5},
        {"data1 (conflicted copy alice.smith@example.org 2026-01-01 000000).dat", 1},
        {"data3 (conflicted copy 山田 太郎 2026-12-17 123456).dat", 3},
        {"data4 (conflicted copy Bob _home_ 2026-12-17 123456).dat", 4}, // "Bob (home)"
        {"data6 (conflicted copy  2026-12-17 123456).dat", 6},           // a name left empty
        {"data2.dat", std::nullopt},
        {"data7.sync-conflict-20261217-123456-ABCDEF7.dat", std::nullopt},
        {"data0.sync-conflict-20261217-123456-ABCDEF7.dat", std::nullopt},
        {"data22.sync-conflict-20261217-123456-ABCDEF7.dat", std::nullopt},
        {"data2.sync-conflict-20261217-123456-ABCDEF7.txt", std::nullopt},
        {"data2.sync-conflict-20261217-123456-ABCDEF7.dat.tmp", std::nullopt},
        {"data2.sync-conflict-bad.dat", std::nullopt},
        {"data2.sync-conflict-2026121-123456-ABCDEF7.dat", std::nullopt},
        {"data2.sync-conflict-20261217-123456-abcdef7.dat", std::nullopt},
        {"data2.sync-conflict-20261217-123456-ABCDEF8.dat", std::nullopt},
        {"data2.sync-conflict-20261217-123456-ABCDEF.dat", std::nullopt},
        {".syncthing.data2.sync-conflict-20261217-123456-ABCDEF7.dat.tmp", std::nullopt},
        {"xdata2.sync-conflict-20261217-123456-ABCDEF7.dat", std::nullopt},
        {"data2 (conflicted copy 2026-12-17 12345).dat", std::nullopt},
        {"data2 (conflicted copy 2026-12-17 123456).txt", std::nullopt},
        {"data2(conflicted copy 2026-12-17 123456).dat", std::nullopt},
        {"data2 (conflicted copy alice2026-12-17 123456).dat", std::nullopt},
        {"data2 (conflicted copy Bob (home) 2026-12-17 123456).dat", std::nullopt},
        {"data2 (conflicted copy a/b 2026-12-17 123456).dat", std::nullopt},
        {"data2 (conflicted copy a:b 2026-12-17 123456).dat", std::nullopt},
        {"data2 (conflicted copy a\nb 2026-12-17 123456).dat", std::nullopt},
        {"data2 (conflicted copy alice 2026-12-17 123456)x.dat", std::nullopt},
        {"data2 (conflicted copy alice 2026-12-17).dat", std::nullopt},
        {"data22 (conflicted copy alice 2026-12-17 123456).dat", std::nullopt},
        {"data2.sync-conflict-20261217-123456-ABCDEF7.dat\n", std::nullopt},
        {"data2.sync-conflict-２0261217-123456-ABCDEF7.dat", std::nullopt},
        {"data2 (conflicted copy 2026-12-17 １23456).dat", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<int> index = SlotStore::ConflictCopySlot(QString::fromUtf8(c.name));
        EXPECT_EQ(index ? std::optional<int>(*index + 1) : std::nullopt, c.slot);
    }
}

QString DataPath(const QString& name) {
    return Module1::DataFolder() + u'/' + name;
}

QString TrashedPath(const QString& name) {
    return qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash/files/"_s + name;
}

// Each answer about a conflict copy found at the start: what the slot shows, what Save
// writes, and where the copy is afterwards. The copy is read as a slot file is (CP932).
TEST_F(SlotSessionTest, EachAnswerAboutAConflictCopyDoesWhatItSays) {
    const QString copy = u"data2.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    struct Case {
        ConflictAnswer answer;
        QString textAfter;    // slot 2 after the answer
        QByteArray fileAfter; // data2.dat after Save
        bool copyStays;       // in the data folder; else in the trash
    };
    const Case cases[] = {
        {ConflictAnswer::KeepSlotText, u"mine"_s, "mine", false},
        {ConflictAnswer::TakeCopyText, u"あなた"_s, "\x82\xa0\x82\xc8\x82\xbd", false},
        {ConflictAnswer::Later, u"mine"_s, "mine", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        SetUp();
        WriteBytes(SlotPath(2), "mine");
        WriteBytes(DataPath(copy), "\x82\xa0\x82\xc8\x82\xbd"); // あなた in CP932
        StandInView view;
        SlotSession session(view);
        EXPECT_EQ(session.Start(), QString());
        view.conflictAnswers = {c.answer};
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.asked.isEmpty(); }, kDeadlineMs));
        EXPECT_EQ(view.asked, QStringList{u"conflict 2 "_s + copy + u": mine | あなた"_s});
        EXPECT_EQ(view.texts[1], c.textAfter);
        EXPECT_EQ(session.HasUnsavedEdits(), c.answer == ConflictAnswer::TakeCopyText);
        EXPECT_EQ(QFileInfo::exists(DataPath(copy)), c.copyStays);
        EXPECT_EQ(QFileInfo::exists(TrashedPath(copy)), !c.copyStays);
        EXPECT_TRUE(session.Save());
        EXPECT_EQ(ReadBytes(SlotPath(2)), c.fileAfter);
        EXPECT_EQ(view.notices, QStringList());
        EXPECT_TRUE(session.Close());

        // At the next start, a copy left for later is asked about again and an answered
        // one is not. A copy of slot 3 that arrived meanwhile is asked about after any of
        // slot 2's: once it is asked, slot 2's copy has had its turn.
        const QString marker = u"data3.sync-conflict-20261218-101010-ABCDEF7.dat"_s;
        WriteBytes(DataPath(marker), "later still");
        StandInView next;
        SlotSession again(next);
        (void)again.Start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !next.asked.isEmpty() && next.asked.last().contains(marker); },
            kDeadlineMs))
            << next.asked.join(u'\n').toStdString();
        QStringList expected{u"conflict 3 "_s + marker + u":  | later still"_s};
        if (c.copyStays)
            expected.prepend(u"conflict 2 "_s + copy + u": mine | あなた"_s);
        EXPECT_EQ(next.asked, expected);
    }
}

// Several copies are offered one after another, slot by slot and in name order (the
// stamp's); look-alikes and what is no ordinary file are never touched, and a copy that
// cannot be read is told of, not hidden.
TEST_F(SlotSessionTest, SeveralCopiesAreOfferedInTurnAndLookAlikesLeftAlone) {
    WriteBytes(SlotPath(2), "two");
    const QStringList lookAlikes = {
        u"data22.sync-conflict-20261217-101010-ABCDEF7.dat"_s,
        u"data2.sync-conflict-20261217-101010-ABCDEF7.txt"_s,
        u"data2.sync-conflict-bad.dat"_s,
        u"data7 (conflicted copy 2026-12-17 101010).dat"_s,
    };
    for (const QString& name : lookAlikes)
        WriteBytes(DataPath(name), "look-alike");
    const QString fifo = u"data4.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    ASSERT_EQ(::mkfifo(QFile::encodeName(DataPath(fifo)).constData(), 0600), 0);
    const QString folder = u"data5.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    ASSERT_TRUE(QDir().mkpath(DataPath(folder)));
    const QString link = u"data6.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    WriteBytes(DataPath(u"elsewhere"_s), "not a copy");
    ASSERT_TRUE(QFile::link(u"elsewhere"_s, DataPath(link)));
    const QStringList copies = {
        u"data2.sync-conflict-20261217-090000-ABCDEF7.dat"_s,
        u"data2.sync-conflict-20261217-100000-ABCDEF7.dat"_s,
        u"data3 (conflicted copy 2026-12-17 101010).dat"_s,
    };
    WriteBytes(DataPath(copies[1]), "second");
    WriteBytes(DataPath(copies[2]), "third");
    WriteBytes(DataPath(copies[0]), "first");
    StandInView view;
    SlotSession session(view);
    (void)session.Start();
    view.conflictAnswers = {ConflictAnswer::KeepSlotText, ConflictAnswer::KeepSlotText,
                            ConflictAnswer::KeepSlotText};
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.asked.size() == 3 && view.notices.size() == 3; },
                                kDeadlineMs))
        << view.asked.join(u'\n').toStdString();
    EXPECT_EQ(view.asked, (QStringList{
                              u"conflict 2 "_s + copies[0] + u": two | first"_s,
                              u"conflict 2 "_s + copies[1] + u": two | second"_s,
                              u"conflict 3 "_s + copies[2] + u":  | third"_s,
                          }));
    for (const QString& name : copies)
        EXPECT_TRUE(QFileInfo::exists(TrashedPath(name))) << name.toStdString();
    for (const QString& name : lookAlikes)
        EXPECT_EQ(ReadBytes(DataPath(name)), "look-alike") << name.toStdString();
    EXPECT_TRUE(view.notices.join(u'\n').contains(fifo));
    EXPECT_TRUE(view.notices.join(u'\n').contains(folder));
    EXPECT_TRUE(QFileInfo(DataPath(fifo)).exists());
    EXPECT_TRUE(QFileInfo(DataPath(folder)).isDir());
    EXPECT_TRUE(view.notices.join(u'\n').contains(link));
    EXPECT_TRUE(QFileInfo(DataPath(link)).isSymLink());
}

// A sync tool makes a conflict copy by renaming the slot file aside and then putting the
// other text in its place: the question shows that text as the slot's, never the copy's
// text twice, and the slot never shows empty meanwhile.
TEST_F(SlotSessionTest, AConflictMadeWhileRunningAsksWithTheSlotsNewText) {
    WriteBytes(SlotPath(2), "mine");
    StandInView view;
    SlotSession session(view, nullptr, kNoEnd);
    (void)session.Start();
    view.shown.clear();
    const QString copy = u"data2.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    const Pull pull(2, "theirs");
    ASSERT_EQ(::rename(QFile::encodeName(SlotPath(2)).constData(),
                       QFile::encodeName(DataPath(copy)).constData()),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.AwaitsFile(1); }, kDeadlineMs));
    QCoreApplication::processEvents(); // a question now would come too early
    EXPECT_EQ(view.asked, QStringList());
    pull.RenameIntoPlace();
    view.conflictAnswers = {ConflictAnswer::KeepSlotText};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.asked.isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(view.asked, QStringList{u"conflict 2 "_s + copy + u": theirs | mine"_s});
    EXPECT_EQ(view.shown, QStringList{u"2:theirs"_s});
    EXPECT_TRUE(QFileInfo::exists(TrashedPath(copy)));
}

// Lets the event loop run, as an open question's does, until the session has seen every
// change made in the data folder so far and has had its turn to act on it. Unedited slot
// `marker`'s file is replaced after those changes: once the slot shows `text`, the watch
// has delivered them all (in order), and a timer of no delay started then fires only
// after those the session started on them.
void LetTheSessionSeeTheFolder(const StandInView& view, int marker, const QString& text) {
    const Pull pull(marker, text.toUtf8());
    pull.RenameIntoPlace();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.texts[static_cast<size_t>(marker - 1)] == text; },
                                kDeadlineMs))
        << "slot " << marker << " to show " << text.toStdString();
    QTimer after;
    after.setSingleShot(true);
    after.setInterval(0);
    bool turned = false;
    QObject::connect(&after, &QTimer::timeout, [&] { turned = true; });
    after.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, kDeadlineMs)) << "the event loop's turn";
}

// A conflict copy that arrives while a question is open (Save's, or one about another
// copy) is asked about once that question is answered, never within it.
TEST_F(SlotSessionTest, ACopyArrivingWhileAQuestionIsOpenIsAskedAfterIt) {
    const QString first = u"data2.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    const QString arriving = u"data4.sync-conflict-20261217-111111-ABCDEF7.dat"_s;
    const QString askedArriving = u"conflict 4 "_s + arriving + u":  | arrived"_s;
    struct Case {
        const char* name;
        bool bySave; // else the question about `first`, found at the start
        QStringList asked;
    };
    const Case cases[] = {
        {"Save's question", true, {u"keep 1"_s, askedArriving}},
        {"another conflict question",
         false,
         {u"conflict 2 "_s + first + u": two | first"_s, askedArriving}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteBytes(SlotPath(2), "two");
        if (!c.bySave)
            WriteBytes(DataPath(first), "first");
        StandInView view;
        SlotSession session(view);
        (void)session.Start();
        view.conflictAnswers = {ConflictAnswer::KeepSlotText, ConflictAnswer::KeepSlotText};
        view.whileAsking = [&] {
            WriteBytes(DataPath(arriving), "arrived");
            LetTheSessionSeeTheFolder(view, 6, u"seen"_s);
        };
        if (c.bySave) {
            view.texts[0] = u"mine"_s;
            WriteBytes(SlotPath(1), "theirs");
            view.keepAnswers = {Keep::WindowText};
            EXPECT_TRUE(session.Save());
            EXPECT_EQ(ReadBytes(SlotPath(1)), "mine");
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.asked.size() >= 2; }, kDeadlineMs))
            << view.asked.join(u'\n').toStdString();
        EXPECT_EQ(view.asked, c.asked);
        EXPECT_FALSE(view.askedWithinAQuestion);
        EXPECT_TRUE(QFileInfo::exists(TrashedPath(arriving)));
        EXPECT_EQ(view.notices, QStringList());
    }
}

// A conflict made while a question is open, its changes not yet reported by the watch
// when the question is answered: the next question reads the slot's file first, so it
// waits while the file is away and then shows the slot's new text, never the copy's
// text twice.
TEST_F(SlotSessionTest, AConflictTheWatchHasNotReportedYetIsAskedWithTheNewText) {
    const QString first = u"data4.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    const QString copy = u"data2.sync-conflict-20261217-111111-ABCDEF7.dat"_s;
    struct Case {
        const char* name;
        bool inPlaceWhenAnswered; // else only renamed aside: the new file comes later
    };
    const Case cases[] = {{"replaced", true}, {"being replaced", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteBytes(SlotPath(2), "mine");
        WriteBytes(DataPath(first), "first");
        StandInView view;
        SlotSession session(view, nullptr, kNoEnd);
        (void)session.Start();
        view.conflictAnswers = {ConflictAnswer::Later, ConflictAnswer::KeepSlotText};
        const Pull pull(2, "theirs");
        view.whileAsking = [&] {
            // The session is told of a change in the folder, so it looks again once
            // this question is answered; then the conflict is made, unreported.
            LetTheSessionSeeTheFolder(view, 6, u"seen"_s);
            ASSERT_EQ(::rename(QFile::encodeName(SlotPath(2)).constData(),
                               QFile::encodeName(DataPath(copy)).constData()),
                      0);
            if (c.inPlaceWhenAnswered)
                pull.RenameIntoPlace();
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.asked.isEmpty(); }, kDeadlineMs));
        if (!c.inPlaceWhenAnswered) {
            QCoreApplication::processEvents(); // a question now would come too early
            EXPECT_EQ(view.asked.size(), 1) << view.asked.join(u'\n').toStdString();
            pull.RenameIntoPlace();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.asked.size() >= 2; }, kDeadlineMs));
        EXPECT_EQ(view.asked, (QStringList{u"conflict 4 "_s + first + u":  | first"_s,
                                           u"conflict 2 "_s + copy + u": theirs | mine"_s}));
        EXPECT_EQ(view.texts[1], u"theirs"_s);
        EXPECT_FALSE(view.shown.contains(u"2:"_s)) << "the slot is never shown empty";
    }
}

// A slot file that stays away beyond the grace while Save's question is open is gone
// when Save comes to its slot: an unedited slot shows nothing and its file is not made
// again; an edited one is saved, as any slot the user typed into.
TEST_F(SlotSessionTest, AGraceEndingWhileSavesQuestionIsOpenLeavesTheFileGone) {
    struct Case {
        const char* name;
        QString typed;                  // into slot 2 before Save; empty for none
        std::optional<QByteArray> file; // slot 2's file after Save
    };
    const Case cases[] = {
        {"unedited", {}, std::nullopt},
        {"edited", u"typed"_s, QByteArray("typed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteBytes(SlotPath(2), "two");
        StandInView view;
        SlotSession session(view, nullptr, kShortGrace);
        (void)session.Start();
        view.texts[0] = u"mine"_s;
        if (!c.typed.isEmpty())
            view.texts[1] = c.typed;
        WriteBytes(SlotPath(1), "theirs");
        view.keepAnswers = {Keep::WindowText};
        view.whileAsking = [&] {
            ASSERT_TRUE(QFile::remove(SlotPath(2)));
            LetTheSessionSeeTheFolder(view, 6, u"seen"_s); // its grace has begun
            ASSERT_TRUE(QTest::qWaitFor([&] { return !session.AwaitsFile(1); }, kDeadlineMs))
                << "the grace to end";
        };
        EXPECT_TRUE(session.Save());
        EXPECT_EQ(view.asked, QStringList{u"keep 1"_s});
        EXPECT_EQ(ReadBytes(SlotPath(1)), "mine");
        EXPECT_EQ(view.texts[1], c.typed);
        EXPECT_EQ(QFileInfo::exists(SlotPath(2)), c.file.has_value());
        if (c.file) {
            EXPECT_EQ(ReadBytes(SlotPath(2)), *c.file);
        }
        EXPECT_EQ(view.notices, QStringList());
        EXPECT_FALSE(session.HasUnsavedEdits());
    }
}

// When the trash cannot take a copy, the copy stays where it is and the user is told.
TEST_F(SlotSessionTest, ACopyTheTrashRefusesStaysAndIsTold) {
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash"_s;
    WriteBytes(trash, "a file where the trash folder goes");
    const QString copy = u"data1.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    WriteBytes(DataPath(copy), "theirs");
    StandInView view;
    SlotSession session(view);
    (void)session.Start();
    view.conflictAnswers = {ConflictAnswer::KeepSlotText};
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.notices.size() == 1; }, kDeadlineMs))
        << view.notices.join(u'\n').toStdString();
    EXPECT_TRUE(view.notices[0].contains(u"ごみ箱に移せませんでした"_s))
        << view.notices[0].toStdString();
    EXPECT_EQ(ReadBytes(DataPath(copy)), "theirs");
    EXPECT_FALSE(QFileInfo::exists(u"files/"_s + copy)) << "moved under the working folder";
    QFile::remove(trash);
}

} // namespace
