#include "conflictdialog.h"

#include "existence.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using ConflictAnswer = SlotStore::SessionView::ConflictAnswer;

namespace {

// How much of each text the dialog shows: far more than fits, far less than would slow it.
constexpr qsizetype kShownCharacters = 4000;

QPlainTextEdit* TextBox(const QString& text, const QString& name, QWidget* parent) {
    auto* box = new QPlainTextEdit(TextStart(text, kShownCharacters), parent);
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAccessibleName(name);
    box->setMinimumSize(320, 80);
    return box;
}

} // namespace

QString TextStart(const QString& text, qsizetype shown) {
    if (text.size() <= shown)
        return text;
    // Never cut a surrogate pair in two.
    const qsizetype cut = text.at(shown - 1).isHighSurrogate() ? shown - 1 : shown;
    return text.first(cut) + u"…\n（ほかに %1 文字あります）"_s.arg(text.size() - cut);
}

ConflictAnswer AskAboutConflictCopy(QWidget* parent, int index, const QString& slotText,
                                    const QString& copyText, const QString& copyName) {
    QDialog dialog(parent);
    dialog.setWindowTitle(Module1::ApplicationName());
    auto* layout = new QGridLayout(&dialog);
    auto* question = new QLabel(
        SlotStore::SlotLabel(index) +
            u" には、ほかのコンピューターで保存されたもうひとつのテキストがあります ("_s +
            copyName + u")。スロットにはどちらをのこしますか？"_s,
        &dialog);
    question->setWordWrap(true);
    question->setTextFormat(Qt::PlainText);
    layout->addWidget(question, 0, 0, 1, 2);
    layout->addWidget(new QLabel(u"いまのテキスト"_s, &dialog), 1, 0);
    layout->addWidget(new QLabel(u"もうひとつのテキスト"_s, &dialog), 1, 1);
    layout->addWidget(TextBox(slotText, u"いまのテキスト"_s, &dialog), 2, 0);
    layout->addWidget(TextBox(copyText, u"もうひとつのテキスト"_s, &dialog), 2, 1);

    auto* buttons = new QDialogButtonBox(&dialog);
    ConflictAnswer answer = ConflictAnswer::Later;
    const auto addAnswer = [&](const QString& text, ConflictAnswer given) {
        QPushButton* button = buttons->addButton(text, QDialogButtonBox::ActionRole);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&answer, &dialog, given] {
            answer = given;
            dialog.accept();
        });
        return button;
    };
    addAnswer(u"いまのテキストをのこす(&K)"_s, ConflictAnswer::KeepSlotText);
    addAnswer(u"もうひとつのテキストにする(&T)"_s, ConflictAnswer::TakeCopyText);
    // The question opens by itself, perhaps while the user types in the window: a stray
    // Enter or Space must change nothing, so "later" is the default and holds the focus.
    QPushButton* later = addAnswer(u"あとできめる(&L)"_s, ConflictAnswer::Later);
    later->setDefault(true);
    later->setFocus();
    layout->addWidget(buttons, 3, 0, 1, 2);
    dialog.exec(); // Escape and the close box reject: the answer stays "later"
    return answer;
}
