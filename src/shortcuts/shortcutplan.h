#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

// What to write into a desktop's shortcut settings, decided without touching them: the
// keys as each desktop spells them, the commands that are ours, and, from the shortcuts
// the desktop holds now, which of ours to add, keep, move or take out. The desktops' own
// settings are read and written elsewhere (desktopshortcuts.h); this part is pure.
namespace Shortcuts {

inline constexpr int kSlots = 6;

// What a shortcut's command does with its slot.
enum class Mode { Paste, Copy };

// One key with its modifiers, as a user presses it. `key` is the key's name as X and
// GTK name it ("1", "a", "F5", "Home"), letters in lower case; empty for no key.
struct Chord {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    QString key;

    bool operator==(const Chord&) const = default;
    [[nodiscard]] bool IsEmpty() const { return key.isEmpty(); }
};

// "Ctrl+Alt+1" (Qt's portable text of a key sequence, one key) to a chord; an empty
// chord when the text names no key or more than one.
[[nodiscard]] Chord ChordFromPortableText(const QString& text);
// The chord as Qt's portable text: "Ctrl+Alt+1".
[[nodiscard]] QString PortableText(const Chord& chord);
// "<Control><Alt>1", "<Primary><Alt>1", "<Ctrl><Mod1>F5" (a GTK accelerator, as GNOME
// and Xfce keep them) to a chord; an empty chord when it names no key.
[[nodiscard]] Chord ChordFromAccelerator(const QString& accelerator);
// GNOME's spelling: "<Control><Alt>1".
[[nodiscard]] QString GnomeAccelerator(const Chord& chord);
// Xfce's spelling, as its own settings write it: "<Primary><Alt>1".
[[nodiscard]] QString XfceAccelerator(const Chord& chord);

// Ctrl+Alt+1 ... Ctrl+Alt+6.
[[nodiscard]] std::array<Chord, kSlots> DefaultChords();

// `text` as one word of a command line (single quotes where it needs them).
[[nodiscard]] QString ShellQuoted(const QString& text);
// The program a shortcut starts: the plain name "pomutaro" when the program running is
// the one that name finds on PATH (`foundOnPath`, empty when none is), else the running
// program's absolute path, as from a build folder. Both paths already canonical.
[[nodiscard]] QString CommandProgram(const QString& runningPath, const QString& foundOnPath);
// "pomutaro --paste 1" for slot 1 in paste mode, with `program` quoted where needed.
[[nodiscard]] QString CommandFor(Mode mode, int slot, const QString& program);
// The slot (1..6) of a command of ours ("pomutaro --copy 3", "/path/to/pomutaro --paste
// 3", quoted or not); 0 for any other command.
[[nodiscard]] int OurSlot(const QString& command);

// A shortcut that the desktop holds now. `id` is the desktop's own name for it (a
// settings path, a property, a component).
struct Binding {
    QString id;
    Chord chord;
    QString command; // what it runs, or its name where the desktop keeps no command
    int ourSlot = 0; // 1..6 when it is one of ours
};

// A shortcut of ours to hold.
struct Wanted {
    int slot = 0;
    Chord chord;
    QString command;
};

enum class Step {
    Register,      // write ours on this key
    AlreadyOurs,   // ours is there already, as wanted
    LeftAlone,     // the key runs something else, which stays
    TakeOver,      // the key runs something else, which gives the key to ours
    Remove,        // take ours out
    NotRegistered, // there was nothing of ours to take out
};

// What happens to one key.
struct KeyStep {
    int slot = 0;
    Chord chord;
    Step step = Step::Register;
    QString command;  // ours (Register, AlreadyOurs, TakeOver, Remove)
    QString holder;   // the command that holds the key (LeftAlone, TakeOver)
    QString holderId; // its id (TakeOver) or ours (Remove)
};

struct Plan {
    std::vector<KeyStep> keys;  // one per wanted key, or per slot when removing
    std::vector<Binding> stale; // ours that no wanted key keeps: taken out first
};

// Registering `wanted`, given the desktop's shortcuts now: a key that runs ours as wanted
// stays; a key that runs something of the user's is left alone, or taken over when
// `takeOver`; ours on other keys or with another command are taken out. Registering
// twice leaves one set.
[[nodiscard]] Plan PlanRegistration(const std::vector<Binding>& existing,
                                    const std::vector<Wanted>& wanted, bool takeOver);
// Taking ours out, slot by slot; nothing of the user's is touched.
[[nodiscard]] Plan PlanRemoval(const std::vector<Binding>& existing);

// True when every key is ours once the plan is carried out.
[[nodiscard]] bool AllOurs(const Plan& plan);

// A custom shortcut list with `remove` taken out and `add` appended where missing, in the
// order it had: the user's entries keep their places.
[[nodiscard]] QStringList MergedList(const QStringList& current, const QStringList& add,
                                     const QStringList& remove);

} // namespace Shortcuts
