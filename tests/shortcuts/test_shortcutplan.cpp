// The shortcut keys' spellings on each desktop, which commands are ours, and what
// registering and removing do with the shortcuts a desktop holds: the user's are never
// lost, registering twice leaves one set, removing takes out ours alone.
#include "desktopshortcuts.h"
#include "shortcutplan.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace Shortcuts;

namespace {

// The first two flags are Control and Alt, the other two the remaining modifiers, Shift and Super.
Chord CtrlAlt(const char* key) {
    return {true, true, false, false, QString::fromLatin1(key)};
}

// Each row goes from portable text to a chord, out to both desktops' spellings, and back. GNOME
// writes <Control> where Xfce writes <Primary>; both lower a letter, as in "A" to "a", and use
// names such as Page_Up for PgUp.
TEST(ShortcutKeys, SpellingsTable) {
    struct Case {
        QString portable;
        QString gnome;
        QString xfce;
    };
    const Case cases[] = {
        {u"Ctrl+Alt+1"_s, u"<Control><Alt>1"_s, u"<Primary><Alt>1"_s},
        {u"Ctrl+Shift+A"_s, u"<Control><Shift>a"_s, u"<Primary><Shift>a"_s},
        {u"Meta+F5"_s, u"<Super>F5"_s, u"<Super>F5"_s},
        {u"Ctrl+Alt+PgUp"_s, u"<Control><Alt>Page_Up"_s, u"<Primary><Alt>Page_Up"_s},
        {u"Alt+Space"_s, u"<Alt>space"_s, u"<Alt>space"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.portable.toStdString());
        const Chord chord = ChordFromPortableText(c.portable);
        EXPECT_EQ(GnomeAccelerator(chord), c.gnome);
        EXPECT_EQ(XfceAccelerator(chord), c.xfce);
        EXPECT_EQ(PortableText(chord), c.portable);
        // Reading back must undo the spelling changes: "<Control><Shift>a" has to equal the chord
        // made from "Ctrl+Shift+A", or a shortcut already held by the desktop would not be
        // recognised as the same key.
        EXPECT_EQ(ChordFromAccelerator(c.gnome), chord);
        EXPECT_EQ(ChordFromAccelerator(c.xfce), chord);
    }
}

// Modifier order, letter case and the aliases Ctrl, Primary and Mod1 make no difference to a
// chord, while one modifier more or another key does.
TEST(ShortcutKeys, SameKeyHowEverSpelledTable) {
    const QString sameAsCtrlAlt3[] = {u"<Control><Alt>3"_s, u"<Primary><Alt>3"_s,
                                      u"<Alt><Control>3"_s, u"<Ctrl><Mod1>3"_s,
                                      u"<control><alt>3"_s};
    for (const QString& accelerator : sameAsCtrlAlt3)
        EXPECT_EQ(ChordFromAccelerator(accelerator), CtrlAlt("3")) << accelerator.toStdString();
    const QString notIt[] = {u"<Control>3"_s,      u"<Control><Alt><Shift>3"_s, u"<Super><Alt>3"_s,
                             u"<Control><Alt>4"_s, u"<Bogus><Alt>3"_s,          u""_s};
    for (const QString& accelerator : notIt)
        EXPECT_NE(ChordFromAccelerator(accelerator), CtrlAlt("3")) << accelerator.toStdString();
    // A sequence of two strokes is not a single chord, so it gives an empty one, as empty text
    // does.
    EXPECT_TRUE(ChordFromPortableText(u"Ctrl+K, Ctrl+C"_s).IsEmpty());
    EXPECT_TRUE(ChordFromPortableText(u""_s).IsEmpty());
}

// OurSlot() gives the slot, 1 to 6, or 0 for a command that is not ours. The whole command must
// fit: a path, quotes and extra spaces are accepted, but "12" is not read as 1, a trailing word or
// an unclosed quote is refused, and "notpomutaro" does not pass by its ending. Being too generous
// here would put a user's shortcut among those we may remove.
TEST(ShortcutCommands, OursTable) {
    struct Case {
        QString command;
        int slot;
    };
    const Case cases[] = {
        {u"pomutaro --paste 1"_s, 1},
        {u"pomutaro --copy 6"_s, 6},
        {u"/home/u/build/pomutaro --paste 3"_s, 3},
        {u"'/home/u/my build/pomutaro' --copy 2"_s, 2},
        {u"\"/opt/x y/pomutaro\"  --paste  4"_s, 4},
        {u"pomutaro --paste 7"_s, 0},
        {u"pomutaro --paste 0"_s, 0},
        {u"pomutaro --paste 12"_s, 0},
        {u"pomutaro --help"_s, 0},
        {u"pomutaro --paste 1 extra"_s, 0},
        {u"notpomutaro --paste 1"_s, 0},
        {u"gnome-terminal"_s, 0},
        {u"'pomutaro --paste 1"_s, 0},
        {u""_s, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OurSlot(c.command), c.slot) << c.command.toStdString();
}

// The bare name is used when the running program is the one found on the path; otherwise the full
// path is written, so that the shortcut starts this same program and not another copy.
TEST(ShortcutCommands, ProgramAndQuotingTable) {
    struct Case {
        QString running;
        QString onPath;
        Mode mode;
        QString command;
    };
    // A path with a space goes in single quotes. A quote inside it closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s' for the shell.
    const Case cases[] = {
        {u"/usr/bin/pomutaro"_s, u"/usr/bin/pomutaro"_s, Mode::Paste, u"pomutaro --paste 2"_s},
        {u"/home/u/b/pomutaro"_s, u"/usr/bin/pomutaro"_s, Mode::Copy,
         u"/home/u/b/pomutaro --copy 2"_s},
        {u"/home/u/b/pomutaro"_s, u""_s, Mode::Paste, u"/home/u/b/pomutaro --paste 2"_s},
        {u"/home/u/my b/pomutaro"_s, u""_s, Mode::Paste, u"'/home/u/my b/pomutaro' --paste 2"_s},
        {u"/home/u/it's/pomutaro"_s, u""_s, Mode::Copy, u"'/home/u/it'\\''s/pomutaro' --copy 2"_s},
    };
    for (const Case& c : cases) {
        const QString command = CommandFor(c.mode, 2, CommandProgram(c.running, c.onPath));
        EXPECT_EQ(command, c.command);
        // Writing and recognising must agree, quoting included. A command that OurSlot() did not
        // know could not be found again for removal.
        EXPECT_EQ(OurSlot(command), 2) << "a command we write is one we know as ours";
    }
}

// Gives six wanted shortcuts, slots 1 to 6 on Ctrl+Alt+1 to Ctrl+Alt+6, all running the bare
// program name in the given mode.
std::vector<Wanted> Defaults(Mode mode) {
    const auto chords = DefaultChords();
    return WantedShortcuts(chords, mode, u"pomutaro"_s);
}

// The last field, 0, is what marks a binding as the user's.
Binding Theirs(const char* id, Chord chord, const char* command) {
    return {QString::fromLatin1(id), chord, QString::fromLatin1(command), 0};
}

// The command is built by CommandFor() from the same slot that goes in the last field, so the two
// cannot disagree.
Binding Ours(const char* id, Chord chord, Mode mode, int slot) {
    return {QString::fromLatin1(id), chord, CommandFor(mode, slot, u"pomutaro"_s), slot};
}

// Reduces a plan to its steps in slot order, so index 0 is slot 1 and a table row can list six of
// them.
std::vector<Step> Steps(const Plan& plan) {
    std::vector<Step> steps;
    for (const KeyStep& key : plan.keys)
        steps.push_back(key.step);
    return steps;
}

// The ids of the bindings that the plan takes out besides its steps, in the plan's order.
std::vector<QString> StaleIds(const Plan& plan) {
    std::vector<QString> ids;
    for (const Binding& binding : plan.stale)
        ids.push_back(binding.id);
    return ids;
}

// Short names let a row of the table be read as six columns, one for each of Ctrl+Alt+1 to
// Ctrl+Alt+6.
constexpr Step R = Step::Register;
constexpr Step A = Step::AlreadyOurs;
constexpr Step L = Step::LeftAlone;
constexpr Step T = Step::TakeOver;

// A key counts as AlreadyOurs when a binding there runs our command for the same slot and mode,
// even with a user's binding beside it. Our other bindings go to `stale` and their slots are
// registered afresh. A user's binding on a wanted key gives LeftAlone, or TakeOver when asked, and
// does not enter `stale`. AllOurs() is false in the row that leaves a key alone.
TEST(ShortcutPlan, RegistrationTable) {
    struct Case {
        const char* name;
        std::vector<Binding> existing;
        Mode mode;
        bool takeOver;
        std::vector<Step> steps;
        std::vector<QString> stale;
        bool allOurs;
    };
    // In the row where a key moves, o2 holds Ctrl+Alt+1 but runs slot 2. Key 1 is registered for
    // slot 1, key 2 for slot 2, and o2 is stale. In the row of paste after copy, o1 has the right
    // key and slot but the wrong mode, so it is replaced, while o2 fits and is kept.
    const Case cases[] = {
        {"nothing there", {}, Mode::Paste, false, {R, R, R, R, R, R}, {}, true},
        {"the user's own on other keys stay out of it",
         {Theirs("t", CtrlAlt("t"), "gnome-terminal"), Theirs("d", CtrlAlt("7"), "date")},
         Mode::Paste,
         false,
         {R, R, R, R, R, R},
         {},
         true},
        {"a key of the user's is left alone",
         {Theirs("t", CtrlAlt("3"), "gnome-terminal")},
         Mode::Paste,
         false,
         {R, R, L, R, R, R},
         {},
         false},
        {"taken over when asked",
         {Theirs("t", CtrlAlt("3"), "gnome-terminal")},
         Mode::Paste,
         true,
         {R, R, T, R, R, R},
         {},
         true},
        {"registering twice leaves one set",
         {Ours("o1", CtrlAlt("1"), Mode::Paste, 1), Ours("o2", CtrlAlt("2"), Mode::Paste, 2),
          Ours("o3", CtrlAlt("3"), Mode::Paste, 3), Ours("o4", CtrlAlt("4"), Mode::Paste, 4),
          Ours("o5", CtrlAlt("5"), Mode::Paste, 5), Ours("o6", CtrlAlt("6"), Mode::Paste, 6)},
         Mode::Paste,
         false,
         {A, A, A, A, A, A},
         {},
         true},
        {"paste after copy rewrites ours",
         {Ours("o1", CtrlAlt("1"), Mode::Copy, 1), Ours("o2", CtrlAlt("2"), Mode::Paste, 2)},
         Mode::Paste,
         false,
         {R, A, R, R, R, R},
         {u"o1"_s},
         true},
        {"ours on an old key goes",
         {Ours("o1", CtrlAlt("9"), Mode::Paste, 1)},
         Mode::Paste,
         false,
         {R, R, R, R, R, R},
         {u"o1"_s},
         true},
        {"a key run by ours for another slot moves",
         {Ours("o2", CtrlAlt("1"), Mode::Paste, 2)},
         Mode::Paste,
         false,
         {R, R, R, R, R, R},
         {u"o2"_s},
         true},
        {"ours beside theirs on one key counts as ours",
         {Theirs("t", CtrlAlt("1"), "xterm"), Ours("o1", CtrlAlt("1"), Mode::Paste, 1)},
         Mode::Paste,
         false,
         {A, R, R, R, R, R},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plan = PlanRegistration(c.existing, Defaults(c.mode), c.takeOver);
        EXPECT_EQ(Steps(plan), c.steps);
        EXPECT_EQ(StaleIds(plan), c.stale);
        EXPECT_EQ(AllOurs(plan), c.allOurs);
        // Checked for each row apart from the expected ids, so a new row that lists a user's
        // binding as stale fails too.
        for (const Binding& stale : plan.stale)
            EXPECT_NE(stale.ourSlot, 0) << "only ours is ever taken out";
    }
}

// Index 2 is slot 3, the key that the user's binding holds. `holder` is its command and `holderId`
// its id on the desktop; both are filled in whether the key is left alone or taken over, so the
// message can say whose shortcut is concerned.
TEST(ShortcutPlan, TheHolderIsNamed) {
    const std::vector<Binding> existing = {Theirs("custom0", CtrlAlt("3"), "gnome-terminal")};
    for (const bool takeOver : {false, true}) {
        const Plan plan = PlanRegistration(existing, Defaults(Mode::Copy), takeOver);
        EXPECT_EQ(plan.keys[2].holder, u"gnome-terminal"_s);
        EXPECT_EQ(plan.keys[2].holderId, u"custom0"_s);
        EXPECT_TRUE(DescribeStep(plan.keys[2]).contains(u"gnome-terminal"_s));
        EXPECT_TRUE(DescribeStep(plan.keys[2]).startsWith(u"Ctrl+Alt+3: "_s));
    }
}

// Removal goes by the slot a binding runs, not by its key or mode. Here o3 sits on Ctrl+Alt+9 and
// copies, yet the third step is Remove, while the user's shortcut on Ctrl+Alt+3 stays.
TEST(ShortcutPlan, RemovalTable) {
    struct Case {
        const char* name;
        std::vector<Binding> existing;
        std::vector<Step> steps;
        std::vector<QString> removed;
    };
    constexpr Step X = Step::Remove;
    constexpr Step N = Step::NotRegistered;
    const Case cases[] = {
        {"nothing of ours", {Theirs("t", CtrlAlt("3"), "gnome-terminal")}, {N, N, N, N, N, N}, {}},
        {"ours out, theirs stay",
         {Theirs("t", CtrlAlt("3"), "gnome-terminal"), Ours("o1", CtrlAlt("1"), Mode::Paste, 1),
          Ours("o3", CtrlAlt("9"), Mode::Copy, 3)},
         {X, N, X, N, N, N},
         {u"o1"_s, u"o3"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plan = PlanRemoval(c.existing);
        EXPECT_EQ(Steps(plan), c.steps);
        // Unlike registration, removal names what goes in the steps themselves, through
        // `holderId`, and leaves `stale` empty, so one binding is not listed for removal in two
        // places.
        std::vector<QString> removed;
        for (const KeyStep& key : plan.keys)
            if (key.step == Step::Remove)
                removed.push_back(key.holderId);
        EXPECT_EQ(removed, c.removed);
        EXPECT_TRUE(plan.stale.empty());
    }
}

// The current order is kept and new entries go at the end. An entry already there keeps its place,
// so adding /p1/ to /a/, /p1/, /b/ changes nothing and registering twice gives the same list.
// Duplicates shrink to one, and entries that are not being removed stay.
TEST(ShortcutPlan, MergedListTable) {
    struct Case {
        QStringList current, add, remove, merged;
    };
    const Case cases[] = {
        {{u"/a/"_s, u"/b/"_s}, {u"/p1/"_s}, {}, {u"/a/"_s, u"/b/"_s, u"/p1/"_s}},
        {{u"/a/"_s, u"/p1/"_s, u"/b/"_s}, {u"/p1/"_s}, {}, {u"/a/"_s, u"/p1/"_s, u"/b/"_s}},
        {{u"/a/"_s, u"/p1/"_s, u"/b/"_s}, {}, {u"/p1/"_s}, {u"/a/"_s, u"/b/"_s}},
        {{u"/a/"_s, u"/a/"_s}, {}, {}, {u"/a/"_s}},
        {{}, {u"/p1/"_s, u"/p2/"_s}, {}, {u"/p1/"_s, u"/p2/"_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MergedList(c.current, c.add, c.remove), c.merged);
}

// The name may be a list parted by colons, and one known part is enough: "ubuntu:GNOME" is Gnome.
// Unity counts as Gnome as well. Names without a match, the empty one included, give Unknown.
TEST(ShortcutDesktops, FromCurrentDesktopTable) {
    struct Case {
        QString name;
        Desktop desktop;
    };
    const Case cases[] = {
        {u"GNOME"_s, Desktop::Gnome},        {u"ubuntu:GNOME"_s, Desktop::Gnome},
        {u"Budgie:GNOME"_s, Desktop::Gnome}, {u"Unity"_s, Desktop::Gnome},
        {u"XFCE"_s, Desktop::Xfce},          {u"KDE"_s, Desktop::Kde},
        {u"X-Cinnamon"_s, Desktop::Unknown}, {u"sway"_s, Desktop::Unknown},
        {u""_s, Desktop::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopFromName(c.name), c.desktop) << c.name.toStdString();
}

TEST(ShortcutDesktops, ManualStepsNameEveryKeyAndCommand) {
    const QString steps = ManualSteps(Defaults(Mode::Paste));
    // arg() replaces both %1 markers with the one slot, so slot 3 looks for "Ctrl+Alt+3  pomutaro
    // --paste 3". The two spaces and the line end are part of the match, so nothing may follow the
    // command on its line.
    for (int slot = 1; slot <= kSlots; ++slot)
        EXPECT_TRUE(steps.contains(u"Ctrl+Alt+%1  pomutaro --paste %1\n"_s.arg(slot)))
            << steps.toStdString();
}

} // namespace
