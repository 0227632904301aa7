/*
 * Checks how a slot's text becomes its tray menu entry, once for a menu that Qt draws and once for
 * one exported to a panel. A table pairs each text with the label expected for either drawer, and
 * VisibleLabel then turns that label back into what the user reads, so the escaping is tested
 * along with its effect. Separate tests cover the slot number and a cut made by width instead of
 * by length.
 */
#include "support/test_support.h"
#include "trayicon.h"

#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using Tray::MenuDrawer;
using Tray::SlotEntryFor;
using Tray::VisibleLabel;

namespace {

// Wide enough for every short text: only the longest texts are cut.
constexpr int kWide = 100000;

struct LabelCase {
    const char* name;
    QString text;
    // The two labels differ only where the text has "&" or "_": Qt's menu needs each "&" of the
    // text doubled, while the panel label keeps "&" single and swaps "_" for the full-width "＿".
    QString qtLabel;    // for a QMenu that Qt draws (XEmbed icon)
    QString panelLabel; // for the dbusmenu that Qt 6.4 exports to a panel
    QString shown;      // what either shows, but a panel's "_" shows as "＿"
    // False only for the empty text; a slot holding just spaces can still be chosen.
    bool enabled;
};

QString Repeated(QStringView piece, qsizetype times) {
    return piece.toString().repeated(times);
}

std::vector<LabelCase> LabelCases() {
    // The head is 64 UTF-16 units: 64 units pass whole, and a 65th brings "…". With 63 letters and
    // an emoji, unit 64 is half of a surrogate pair, so the cut falls back to 63.
    const QString sixtyFour = Repeated(u"あ", 64);
    return {
        {"empty", u""_s, u"&1 (からっぽ)"_s, u"&1 (からっぽ)"_s, u"1 (からっぽ)"_s, false},
        {"short", u"abc"_s, u"&1 abc"_s, u"&1 abc"_s, u"1 abc"_s, true},
        {"ampersands", u"a & b && c&"_s, u"&1 a && b &&&& c&&"_s, u"&1 a & b && c&"_s,
         u"1 a & b && c&"_s, true},
        {"underscores", u"_a __b_"_s, u"&1 _a __b_"_s, u"&1 ＿a ＿＿b＿"_s, u"1 _a __b_"_s, true},
        {"spaces at both ends", u"  x  "_s, u"&1   x  "_s, u"&1   x  "_s, u"1   x  "_s, true},
        {"line break and tab inside", u"a\nb\tc\r\u2028d"_s, u"&1 a b c  d"_s, u"&1 a b c  d"_s,
         u"1 a b c  d"_s, true},
        {"Japanese", u"日本語「テキスト」"_s, u"&1 日本語「テキスト」"_s,
         u"&1 日本語「テキスト」"_s, u"1 日本語「テキスト」"_s, true},
        {"only spaces", u"   "_s, u"&1    "_s, u"&1    "_s, u"1    "_s, true},
        {"exactly the head", sixtyFour, u"&1 "_s + sixtyFour, u"&1 "_s + sixtyFour,
         u"1 "_s + sixtyFour, true},
        {"longer than the head", sixtyFour + u"x"_s, u"&1 "_s + sixtyFour + u"…"_s,
         u"&1 "_s + sixtyFour + u"…"_s, u"1 "_s + sixtyFour + u"…"_s, true},
        {"head ends inside a surrogate pair", Repeated(u"a", 63) + u"😀"_s,
         u"&1 "_s + Repeated(u"a", 63) + u"…"_s, u"&1 "_s + Repeated(u"a", 63) + u"…"_s,
         u"1 "_s + Repeated(u"a", 63) + u"…"_s, true},
    };
}

TEST(TrayLabel, EachSlotTextGivesItsEntryForBothDrawers) {
    const QFont font = QApplication::font();
    for (const LabelCase& row : LabelCases()) {
        SCOPED_TRACE(row.name);
        const Tray::SlotEntry forQt = SlotEntryFor(0, row.text, MenuDrawer::Qt, font, kWide);
        const Tray::SlotEntry forPanel = SlotEntryFor(0, row.text, MenuDrawer::Panel, font, kWide);
        EXPECT_EQ(forQt.label, row.qtLabel);
        EXPECT_EQ(forPanel.label, row.panelLabel);
        EXPECT_EQ(forQt.enabled, row.enabled);
        EXPECT_EQ(forPanel.enabled, row.enabled);
        // What a user sees: Qt's mnemonics in its QMenu; Qt's export, then dbusmenu's.
        EXPECT_EQ(VisibleLabel(forQt.label, MenuDrawer::Qt), row.shown);
        EXPECT_EQ(VisibleLabel(forPanel.label, MenuDrawer::Panel),
                  QString(row.shown).replace(u'_', u'＿'));
    }
}

TEST(TrayLabel, NumberFollowsTheSlot) {
    const QFont font = QApplication::font();
    // Slots count from 0 and labels from 1, so slot 5 reads "&6", the "&" marking the digit as the
    // mnemonic.
    EXPECT_EQ(SlotEntryFor(5, u"x", MenuDrawer::Qt, font, kWide).label, u"&6 x"_s);
    EXPECT_EQ(SlotEntryFor(3, u"", MenuDrawer::Panel, font, kWide).label, u"&4 (からっぽ)"_s);
}

// A 16 MiB slot gives a label of the same few dozen characters, cut to the width.
TEST(TrayLabel, HugeSlotIsCutToTheWidth) {
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(u'あ') * 10;
    // 8,388,608 characters of two bytes each.
    const QString huge(16 * 1024 * 1024 / 2, u'ぽ'); // 16 MiB as UTF-16
    for (const MenuDrawer drawer : {MenuDrawer::Qt, MenuDrawer::Panel}) {
        const Tray::SlotEntry entry = SlotEntryFor(2, huge, drawer, font, width);
        EXPECT_TRUE(entry.enabled);
        // Fatal on failure, because the width check below drops exactly the three characters "&3 "
        // and measures the rest, "…" included.
        ASSERT_TRUE(entry.label.startsWith(u"&3 ぽ"_s)) << entry.label.toStdString();
        EXPECT_TRUE(entry.label.endsWith(u"…"_s)) << entry.label.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(entry.label.mid(3)), width);
    }
}

} // namespace
