/*
 * Turns a form with one key field per slot and a paste-or-copy choice into calls on the desktop's
 * shortcut store, and shows the outcome in a read-only box. The constructor builds the controls
 * once; WantedKeys then reads them afresh whenever their contents are needed. With a store, the
 * two buttons register or remove keys and ShowResult describes what came of it. Without a store
 * the buttons stay disabled, and every change of a key or of the mode rewrites the manual steps in
 * the same box.
 */
#include "shortcutsdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace Qt::Literals::StringLiterals;

ShortcutsDialog::ShortcutsDialog(Shortcuts::Desktop desktop,
                                 std::unique_ptr<Shortcuts::ShortcutStore> store,
                                 const QString& program, QWidget* parent)
    : QDialog(parent), desktop_(desktop), store_(std::move(store)), program_(program) {
    setWindowTitle(u"しょーとかっと"_s);
    BuildControls();
    // Has to follow BuildControls, because ShowManualSteps reads keys_ and copy_ and writes to
    // report_, which are null until then.
    if (!store_)
        ShowManualSteps();
}

ShortcutsDialog::~ShortcutsDialog() = default;

void ShortcutsDialog::BuildControls() {
    auto* layout = new QGridLayout(this);
    const QString title = Shortcuts::DesktopTitle(desktop_);
    desktopLine_ = new QLabel(this);
    desktopLine_->setWordWrap(true);
    desktopLine_->setTextFormat(Qt::PlainText);
    desktopLine_->setText(
        store_
            ? u"デスクトップ: %1\nこのキーをデスクトップのショートカットに登録します。"_s.arg(title)
            : u"このデスクトップ%1のショートカット設定はわかりません。デスクトップの設定で、"
              u"次のキーとコマンドを登録してください。"_s.arg(
                  title.isEmpty() ? QString() : u" ("_s + title + u')'));
    layout->addWidget(desktopLine_, 0, 0, 1, 2);

    paste_ = new QRadioButton(u"はりつける (--paste)"_s, this);
    copy_ = new QRadioButton(u"コピーだけ (--copy)"_s, this);
    paste_->setObjectName(u"paste"_s);
    copy_->setObjectName(u"copy"_s);
    paste_->setChecked(true);
    auto* modes = new QButtonGroup(this);
    modes->addButton(paste_);
    modes->addButton(copy_);
    layout->addWidget(paste_, 1, 0);
    layout->addWidget(copy_, 1, 1);

    const auto chords = Shortcuts::DefaultChords();
    // Slots count from 1 while chords and keys_ count from 0. Grid row 0 holds the desktop line
    // and row 1 the mode buttons, so slot 1 goes to row 2 and the last slot to row kSlots + 1.
    for (int slot = 1; slot <= Shortcuts::kSlots; ++slot) {
        const QString name = u"スロット%1"_s.arg(slot);
        auto* edit = new QKeySequenceEdit(
            QKeySequence(Shortcuts::PortableText(chords[slot - 1]), QKeySequence::PortableText),
            this);
        edit->setObjectName(u"key%1"_s.arg(slot));
        edit->setAccessibleName(name + u"のキー"_s);
        layout->addWidget(new QLabel(name, this), slot + 1, 0);
        layout->addWidget(edit, slot + 1, 1);
        keys_[slot - 1] = edit;
        // The default key went in through the constructor, before this connection, so filling the
        // form does not call ShowManualSteps while report_ is still null.
        connect(edit, &QKeySequenceEdit::keySequenceChanged, this, [this] {
            if (!store_)
                ShowManualSteps();
        });
    }
    // Connected after paste_ was checked above, for the same reason: that first toggle must not
    // reach the report box before it exists.
    connect(modes, &QButtonGroup::buttonToggled, this, [this] {
        if (!store_)
            ShowManualSteps();
    });

    takeOver_ = new QCheckBox(u"ほかのコマンドが使っているキーも、こちらで使う"_s, this);
    layout->addWidget(takeOver_, Shortcuts::kSlots + 2, 0, 1, 2);

    report_ = new QPlainTextEdit(this);
    report_->setReadOnly(true);
    report_->setAccessibleName(u"けっか"_s);
    report_->setMinimumSize(460, 120);
    layout->addWidget(report_, Shortcuts::kSlots + 3, 0, 1, 2);

    auto* buttons = new QDialogButtonBox(this);
    register_ = buttons->addButton(u"登録する"_s, QDialogButtonBox::ActionRole);
    remove_ = buttons->addButton(u"外す"_s, QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(u"とじる"_s, QDialogButtonBox::RejectRole);
    register_->setEnabled(bool(store_));
    remove_->setEnabled(bool(store_));
    takeOver_->setEnabled(bool(store_));
    connect(register_, &QPushButton::clicked, this, &ShortcutsDialog::RegisterKeys);
    connect(remove_, &QPushButton::clicked, this, &ShortcutsDialog::RemoveKeys);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons, Shortcuts::kSlots + 4, 0, 1, 2);
}

// Gives one chord per field to WantedShortcuts along with the mode and program, then leaves out
// entries with an empty chord. The result can be shorter than kSlots or even empty, so an index
// into it is not a slot number.
std::vector<Shortcuts::Wanted> ShortcutsDialog::WantedKeys() const {
    std::array<Shortcuts::Chord, Shortcuts::kSlots> chords;
    for (int i = 0; i < Shortcuts::kSlots; ++i) {
        const QKeySequence sequence = keys_[i]->keySequence();
        // Only the first key of a sequence: desktops bind single keys.
        if (!sequence.isEmpty())
            chords[i] = Shortcuts::ChordFromPortableText(
                QKeySequence(sequence[0]).toString(QKeySequence::PortableText));
    }
    const auto mode = copy_->isChecked() ? Shortcuts::Mode::Copy : Shortcuts::Mode::Paste;
    std::vector<Shortcuts::Wanted> wanted;
    for (const Shortcuts::Wanted& want : Shortcuts::WantedShortcuts(chords, mode, program_))
        if (!want.chord.IsEmpty())
            wanted.push_back(want);
    return wanted;
}

void ShortcutsDialog::ShowManualSteps() {
    report_->setPlainText(Shortcuts::ManualSteps(WantedKeys()));
}

// Compares the wanted keys with each other before the store is touched: one duplicate stops the
// whole registration, including the slots that do not clash.
void ShortcutsDialog::RegisterKeys() {
    if (!store_)
        return;
    const auto wanted = WantedKeys();
    // If the entries are for slots 1, 3 and 4 and the last two share a chord, the loops stop at i
    // = 2 and j = 1 and the message names slots 3 and 4, taken from the entries rather than from
    // the indexes.
    for (size_t i = 0; i < wanted.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (wanted[i].chord == wanted[j].chord) {
                report_->setPlainText(u"スロット%1とスロット%2に同じキーがあります。"
                                      u"べつのキーにしてください。"_s.arg(wanted[j].slot)
                                          .arg(wanted[i].slot));
                return;
            }
    ShowResult(Shortcuts::Register(*store_, wanted, takeOver_->isChecked()));
}

void ShortcutsDialog::RemoveKeys() {
    if (store_)
        ShowResult(Shortcuts::Remove(*store_));
}

// A store that could not be reached gives one line and no list of keys. A failed write only adds a
// line after the list, so the state of each key stays readable.
void ShortcutsDialog::ShowResult(const Shortcuts::Result& result) {
    const QString title = Shortcuts::DesktopTitle(desktop_);
    if (!result.reached) {
        report_->setPlainText(u"%1 のショートカット設定に接続できませんでした。"_s.arg(title));
        return;
    }
    QStringList lines;
    for (const Shortcuts::KeyStep& key : result.plan.keys)
        lines.append(Shortcuts::DescribeStep(key));
    if (!result.written)
        lines.append(u"%1 のショートカット設定に書き込めないところがありました。"_s.arg(title));
    report_->setPlainText(lines.join(u'\n'));
}

QString ShortcutsDialog::Report() const {
    return report_->toPlainText();
}
