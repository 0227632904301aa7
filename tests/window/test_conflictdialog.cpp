// The question about a conflict copy: each answer, both texts shown, keys typed as it
// opens changing nothing, and a 16 MiB text shown by its start only, so the dialog opens
// at once.
#include "conflictdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using ConflictAnswer = SlotStore::SessionView::ConflictAnswer;

namespace {

// What the open question showed, read before `act` answers it.
struct Seen {
    QString question;
    QStringList texts; // the two text boxes, in order
};

ConflictAnswer Ask(const QString& slotText, const QString& copyText,
                   const std::function<void(QDialog&)>& act, Seen& seen) {
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        look.stop();
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().contains(u"スロット"_s))
                seen.question = label->text();
        for (const QPlainTextEdit* box : dialog->findChildren<QPlainTextEdit*>())
            seen.texts << box->toPlainText();
        act(*dialog);
        if (dialog->isVisible()) { // what `act` did answered nothing: fail, not hang
            ADD_FAILURE() << "the question is still open";
            dialog->reject();
        }
    });
    look.start();
    return AskAboutConflictCopy(nullptr, 1, slotText, copyText,
                                u"data2.sync-conflict-20261217-101010-ABCDEF7.dat"_s);
}

// Clicks the button labelled `label`; with no such button the test fails, naming it
// (and Ask closes the question, so that the test goes on).
std::function<void(QDialog&)> Press(const QString& label) {
    return [label](QDialog& dialog) {
        for (QPushButton* each : dialog.findChildren<QPushButton*>())
            if (each->text() == label) {
                each->click();
                return;
            }
        ADD_FAILURE() << "no button labelled " << label.toStdString();
    };
}

// A key typed as the question opens: it goes where the keyboard focus is, as a user's
// key does.
std::function<void(QDialog&)> Type(Qt::Key key) {
    return [key](QDialog& dialog) {
        QWidget* focus = dialog.focusWidget();
        QTest::keyClick(focus ? focus : &dialog, key);
    };
}

// The window system's close request, as the close box sends it.
void PressCloseBox(QDialog& dialog) {
    QCloseEvent request;
    QCoreApplication::sendEvent(dialog.windowHandle(), &request);
}

TEST(ConflictDialog, EachAnswerAndBothTexts) {
    struct Case {
        const char* name;
        std::function<void(QDialog&)> act;
        ConflictAnswer answer;
    };
    const Case cases[] = {
        {"keep", Press(u"いまのテキストをのこす(&K)"_s), ConflictAnswer::KeepSlotText},
        {"take", Press(u"もうひとつのテキストにする(&T)"_s), ConflictAnswer::TakeCopyText},
        {"later", Press(u"あとできめる(&L)"_s), ConflictAnswer::Later},
        {"escape", Type(Qt::Key_Escape), ConflictAnswer::Later},
        {"enter", Type(Qt::Key_Return), ConflictAnswer::Later},
        {"enter on the keypad", Type(Qt::Key_Enter), ConflictAnswer::Later},
        {"space", Type(Qt::Key_Space), ConflictAnswer::Later},
        {"close box", PressCloseBox, ConflictAnswer::Later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        EXPECT_EQ(Ask(u"mine"_s, u"theirs"_s, c.act, seen), c.answer);
        EXPECT_TRUE(seen.question.startsWith(u"スロット2 "_s)) << seen.question.toStdString();
        EXPECT_TRUE(seen.question.contains(u"data2.sync-conflict-20261217-101010-ABCDEF7.dat"_s));
        EXPECT_EQ(seen.texts, (QStringList{u"mine"_s, u"theirs"_s}));
    }
}

TEST(ConflictDialog, ABigTextShowsItsStartOnly) {
    const QString big(16 * 1024 * 1024, u'あ');
    Seen seen;
    EXPECT_EQ(Ask(big, u"theirs"_s, Press(u"あとできめる(&L)"_s), seen), ConflictAnswer::Later);
    ASSERT_EQ(seen.texts.size(), 2);
    EXPECT_LT(seen.texts[0].size(), 5000);
    EXPECT_TRUE(big.startsWith(seen.texts[0].first(3000)));
    EXPECT_TRUE(seen.texts[0].contains(u"ほかに"_s)) << "the cut is said";
}

TEST(ConflictDialog, TextStartNeverCutsACharacterInTwo) {
    const QString pairs = QString(10, u'a') + u"😀😀"_s; // a pair at 10-11 and 12-13
    EXPECT_EQ(TextStart(pairs, 20), pairs);
    EXPECT_TRUE(TextStart(pairs, 11).startsWith(QString(10, u'a') + u"…"_s));
    EXPECT_TRUE(TextStart(pairs, 12).startsWith(QString(10, u'a') + u"😀…"_s));
}

} // namespace
