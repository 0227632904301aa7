// The slot session without a window: a stand-in view holds the six texts and gives the
// answers a user would, so that every path of Save, a close and a session's end is read
// off a table.
#include "drafts.h"
#include "existence.h"
#include "slotsession.h"
#include "slotstore/session_end_answer.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <array>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
    }
    void ShowSaveOutcome(bool written) override { outcomes.push_back(written); }
    Keep AskWhichToKeep(int index) override {
        asked << u"keep %1"_s.arg(index + 1);
        return Take(keepAnswers, Keep::Both);
    }
    CloseAnswer AskToSaveEdits() override {
        asked << u"close"_s;
        return Take(closeAnswers, CloseAnswer::Cancel);
    }
    void ShowNotice(const QString& text) override { notices << text; }

    std::array<QString, SlotStore::kSlotCount> texts;
    std::vector<bool> outcomes;
    std::deque<Keep> keepAnswers;
    std::deque<CloseAnswer> closeAnswers;
    QStringList asked;
    QStringList notices;

private:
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

} // namespace
