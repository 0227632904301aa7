// The shortcut keys' dialog: on a desktop it does not know, the keys and commands to
// enter by hand, following the choices made; on a known one, a line per key after
// registering that names the command holding a key it left alone. The desktops' real
// settings are tried end to end (tests/e2e/test_shortcuts.py); here a stand-in store
// holds the user's shortcuts.
#include "shortcutsdialog.h"

#include <QCheckBox>
#include <QKeySequenceEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace Shortcuts;

namespace {

const QString kProgram = u"/home/u/build/pomutaro"_s;

// Holds the shortcuts as a desktop would; Apply writes into them.
class StandInStore final : public ShortcutStore {
public:
    explicit StandInStore(std::vector<Binding>* bindings) : bindings_(bindings) {}
    std::optional<std::vector<Binding>> Read(const std::vector<Wanted>&) override {
        return *bindings_;
    }
    bool Apply(const Plan& plan) override {
        ++*applied_;
        for (const KeyStep& key : plan.keys)
            if (key.step == Step::Register || key.step == Step::TakeOver)
                bindings_->push_back({key.command, key.chord, key.command, key.slot});
        return true;
    }
    int* applied_ = &appliedCount_;

private:
    std::vector<Binding>* bindings_;
    int appliedCount_ = 0;
};

TEST(ShortcutsDialog, UnknownDesktopShowsTheCommandsTable) {
    struct Case {
        bool copy;
        const char* key3; // slot 3's key, as typed into its box
        QString line3;
    };
    const Case cases[] = {
        {false, nullptr, u"Ctrl+Alt+3  /home/u/build/pomutaro --paste 3\n"_s},
        {true, nullptr, u"Ctrl+Alt+3  /home/u/build/pomutaro --copy 3\n"_s},
        {false, "Meta+F3", u"Meta+F3  /home/u/build/pomutaro --paste 3\n"_s},
    };
    for (const Case& c : cases) {
        ShortcutsDialog dialog(Desktop::Unknown, nullptr, kProgram);
        if (c.copy)
            dialog.findChild<QRadioButton*>(u"copy"_s)->setChecked(true);
        if (c.key3)
            dialog.findChild<QKeySequenceEdit*>(u"key3"_s)->setKeySequence(
                QKeySequence(QString::fromLatin1(c.key3), QKeySequence::PortableText));
        const QString report = dialog.Report();
        EXPECT_TRUE(report.contains(c.line3)) << report.toStdString();
        EXPECT_EQ(report.count(u'\n'), 6) << report.toStdString();
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() != u"とじる"_s) {
                EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
            }
        }
    }
}

TEST(ShortcutsDialog, RegisteringNamesWhatHoldsAKeyTable) {
    struct Case {
        bool takeOver;
        QString line3;
    };
    const Case cases[] = {
        {false,
         u"Ctrl+Alt+3: ほかのコマンドが使っているので、そのままにしました: gnome-terminal"_s},
        {true, u"Ctrl+Alt+3: ほかのコマンドから引き継ぎました: gnome-terminal"_s},
    };
    for (const Case& c : cases) {
        std::vector<Binding> bindings = {
            {u"custom0"_s, ChordFromAccelerator(u"<Control><Alt>3"_s), u"gnome-terminal"_s, 0}};
        ShortcutsDialog dialog(Desktop::Gnome, std::make_unique<StandInStore>(&bindings), kProgram);
        dialog.findChild<QCheckBox*>()->setChecked(c.takeOver);
        dialog.RegisterKeys();
        const QStringList lines = dialog.Report().split(u'\n');
        ASSERT_EQ(lines.size(), 6) << dialog.Report().toStdString();
        EXPECT_EQ(lines[0], u"Ctrl+Alt+1: 登録しました: /home/u/build/pomutaro --paste 1"_s);
        EXPECT_EQ(lines[2], c.line3);
        dialog.RegisterKeys();
        EXPECT_TRUE(dialog.Report().startsWith(
            u"Ctrl+Alt+1: 登録済みです: /home/u/build/pomutaro --paste 1\n"_s))
            << dialog.Report().toStdString();
    }
}

TEST(ShortcutsDialog, OneKeyForTwoSlotsIsRefusedBeforeAnythingIsWritten) {
    std::vector<Binding> bindings;
    auto store = std::make_unique<StandInStore>(&bindings);
    int applied = 0;
    store->applied_ = &applied;
    ShortcutsDialog dialog(Desktop::Xfce, std::move(store), kProgram);
    dialog.findChild<QKeySequenceEdit*>(u"key5"_s)->setKeySequence(
        QKeySequence(u"Ctrl+Alt+2"_s, QKeySequence::PortableText));
    dialog.RegisterKeys();
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(bindings.empty());
    EXPECT_TRUE(dialog.Report().contains(u"スロット2とスロット5"_s))
        << dialog.Report().toStdString();
}

} // namespace
