/*
 * Turns key names, command lines and lists of a desktop's shortcuts into plain values, with no
 * settings read or written here. Text in either spelling is parsed into a Chord, which is printed
 * again in Qt's, GNOME's or Xfce's form. CommandFor and OurSlot are two ends of one format: the
 * command the first builds is what the second recognises later, so a change to one needs the other
 * changed too. PlanRegistration and PlanRemoval compare Bindings read beforehand with what is
 * wanted and return steps for a store to carry out.
 */
#include "shortcutplan.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace Shortcuts {
namespace {

// Keys whose names differ between Qt's portable text and X's key names.
constexpr std::array<std::pair<const char*, const char*>, 10> kKeyNames = {{
    {"PgUp", "Page_Up"},
    {"PgDown", "Page_Down"},
    {"Ins", "Insert"},
    {"Del", "Delete"},
    {"Esc", "Escape"},
    {"Space", "space"},
    {"Backspace", "BackSpace"},
    {"Return", "Return"},
    {"Enter", "KP_Enter"},
    {"Print", "Print"},
}};

// Single characters are lowered, so "A" and "a" make the same chord; table names match in any
// case, as "pgup" gives "Page_Up". A name outside the table, such as "F5", passes through
// unchanged.
QString XKeyName(const QString& qtName) {
    if (qtName.size() == 1)
        return qtName.toLower();
    for (const auto& [qt, x] : kKeyNames)
        if (qtName.compare(QLatin1String(qt), Qt::CaseInsensitive) == 0)
            return QLatin1String(x);
    return qtName;
}

// The way back matches case exactly, because the X name is the stored form: "space" gives "Space",
// while an unlisted name is returned as it stands.
QString QtKeyName(const QString& xName) {
    if (xName.size() == 1)
        return xName.toUpper();
    for (const auto& [qt, x] : kKeyNames)
        if (xName == QLatin1String(x))
            return QLatin1String(qt);
    return xName;
}

// Sets the modifier named `name` (any of the spellings GTK, Qt and X use); false when it
// names none.
bool SetModifier(Chord& chord, const QString& name) {
    // The chord is changed only when a spelling matches, and several spellings share one flag:
    // "Meta", "Super" and "Mod4" all set `super`, so they compare equal afterwards.
    const QString lower = name.toLower();
    if (lower == "control"_L1 || lower == "ctrl"_L1 || lower == "ctl"_L1 || lower == "primary"_L1)
        chord.ctrl = true;
    else if (lower == "alt"_L1 || lower == "mod1"_L1)
        chord.alt = true;
    else if (lower == "shift"_L1)
        chord.shift = true;
    else if (lower == "super"_L1 || lower == "meta"_L1 || lower == "mod4"_L1)
        chord.super = true;
    else
        return false;
    return true;
}

// The chord's modifiers, each spelt as given, in the order Ctrl, Alt, Shift, Super.
struct ModifierNames {
    QLatin1StringView ctrl, alt, shift, super;
};

QString Modifiers(const Chord& chord, const ModifierNames& names) {
    QString text;
    if (chord.ctrl)
        text += names.ctrl;
    if (chord.alt)
        text += names.alt;
    if (chord.shift)
        text += names.shift;
    if (chord.super)
        text += names.super;
    return text;
}

QString Accelerator(const Chord& chord, QLatin1StringView control) {
    // A chord without a key gives empty text even when modifiers are set, so a bare "<Alt>" is
    // never written.
    if (chord.IsEmpty())
        return {};
    return Modifiers(chord, {control, "<Alt>"_L1, "<Shift>"_L1, "<Super>"_L1}) + chord.key;
}

// The words of a command line, split as a shell splits them (quotes and backslashes);
// empty when a quote is left open.
QStringList Words(const QString& command) {
    QStringList words;
    QString word;
    // Kept apart from `word` because a quoted empty string is still a word: '' sets this flag
    // while `word` stays empty.
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        // Inside quotes spaces are ordinary text. A backslash takes the next character literally
        // within double quotes but stands for itself within single quotes, so "a\"b" gives a"b.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (quote == u'"' && c == u'\\' && i + 1 < command.size())
                word += command[++i];
            else
                word += c;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            inWord = true;
        } else if (c == u'\\' && i + 1 < command.size()) {
            // The escaped character joins the word even if it is a space or a quote. A backslash
            // at the very end has nothing to escape and is kept as text by the last branch.
            word += command[++i];
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words.append(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull())
        return {};
    // The last word has no space after it to close it, so it is added here.
    if (inWord)
        words.append(word);
    return words;
}

} // namespace

Chord ChordFromPortableText(const QString& text) {
    Chord chord;
    if (text.contains(u','))
        return {}; // a sequence of several keys
    QStringList parts = text.split(u'+');
    // "Ctrl++" names the plus key.
    if (parts.size() >= 2 && parts.last().isEmpty() && parts[parts.size() - 2].isEmpty()) {
        // "Ctrl++" splits into "Ctrl", "" and "". One empty part is dropped and the other becomes
        // "+", which leaves "Ctrl" and "+".
        parts.removeLast();
        parts.last() = u"+"_s;
    }
    // Splitting leaves at least one part even for empty text, so there is a last one to take. What
    // remains in `parts` must be modifiers, and one unknown name makes the whole chord empty.
    const QString key = parts.takeLast().trimmed();
    for (const QString& modifier : std::as_const(parts))
        if (!SetModifier(chord, modifier.trimmed()))
            return {};
    chord.key = XKeyName(key);
    return chord;
}

QString PortableText(const Chord& chord) {
    if (chord.IsEmpty())
        return {};
    return Modifiers(chord, {"Ctrl+"_L1, "Alt+"_L1, "Shift+"_L1, "Meta+"_L1}) +
           QtKeyName(chord.key);
}

Chord ChordFromAccelerator(const QString& accelerator) {
    Chord chord;
    qsizetype at = 0;
    while (at < accelerator.size() && accelerator[at] == u'<') {
        // For "<Control><Alt>1", `at` moves from 0 to 9 to 14, where the key starts. A missing ">"
        // or an unknown modifier gives an empty chord rather than a partly filled one.
        const qsizetype end = accelerator.indexOf(u'>', at);
        if (end < 0 || !SetModifier(chord, accelerator.mid(at + 1, end - at - 1)))
            return {};
        at = end + 1;
    }
    // A single letter is lowered to match what ChordFromPortableText stores, since chords are
    // compared exactly. Longer names keep their case.
    const QString key = accelerator.mid(at).trimmed();
    chord.key = key.size() == 1 ? key.toLower() : key;
    return chord;
}

QString GnomeAccelerator(const Chord& chord) {
    return Accelerator(chord, "<Control>"_L1);
}

QString XfceAccelerator(const Chord& chord) {
    return Accelerator(chord, "<Primary>"_L1);
}

std::array<Chord, kSlots> DefaultChords() {
    std::array<Chord, kSlots> chords;
    for (int slot = 1; slot <= kSlots; ++slot)
        chords[slot - 1] = {true, true, false, false, QString::number(slot)};
    return chords;
}

QString ShellQuoted(const QString& text) {
    // The "+" asks for at least one character, so empty text is quoted as '' and still counts as a
    // word.
    static const QRegularExpression plain(u"^[A-Za-z0-9_@%+=:,./-]+$"_s);
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // is put in and it is opened again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', "'\\''"_L1);
    return u'\'' + quoted + u'\'';
}

QString CommandProgram(const QString& runningPath, const QString& foundOnPath) {
    if (!foundOnPath.isEmpty() && foundOnPath == runningPath)
        return u"pomutaro"_s;
    return runningPath;
}

QString CommandFor(Mode mode, int slot, const QString& program) {
    return ShellQuoted(program) + (mode == Mode::Paste ? " --paste "_L1 : " --copy "_L1) +
           QString::number(slot);
}

int OurSlot(const QString& command) {
    const QStringList words = Words(command);
    // An open quote gives no words at all and fails the count too. The count must be checked
    // before the words are indexed. The folder is ignored, so a build folder's program is
    // recognised as well.
    if (words.size() != 3 || QFileInfo(words[0]).fileName() != "pomutaro"_L1)
        return 0;
    if (words[1] != "--paste"_L1 && words[1] != "--copy"_L1)
        return 0;
    // With kSlots at 6 the accepted range is "1" to "6"; "0", "7" and "10" give 0. One digit is
    // read, so kSlots has to stay below 10.
    if (words[2].size() != 1 || words[2][0] < u'1' || words[2][0] > QChar(u'0' + kSlots))
        return 0;
    return words[2][0].unicode() - u'0';
}

Plan PlanRegistration(const std::vector<Binding>& existing, const std::vector<Wanted>& wanted,
                      bool takeOver) {
    Plan plan;
    // Points into `existing` and compares by address, so two equal bindings remain distinct
    // entries.
    std::vector<const Binding*> kept;
    for (const Wanted& want : wanted) {
        KeyStep step;
        step.slot = want.slot;
        step.chord = want.chord;
        step.command = want.command;
        const Binding* theirs = nullptr;
        for (const Binding& binding : existing) {
            if (binding.chord != want.chord)
                continue;
            // Both slot and command must match. One of ours on this key with another command is
            // neither kept nor counted as a holder: the step stays Register and the old binding
            // goes to `stale`. Turning "--copy 1" into "--paste 1" works this way.
            if (binding.ourSlot == want.slot && binding.command == want.command) {
                step.step = Step::AlreadyOurs;
                kept.push_back(&binding);
            } else if (binding.ourSlot == 0 && theirs == nullptr) {
                // The first foreign binding on the key is remembered; a later one on the same key
                // does not show in the plan.
                theirs = &binding;
            }
        }
        // Ours on the key wins over a foreign binding that shares it, so such a key is reported as
        // AlreadyOurs and the other is not touched.
        if (step.step != Step::AlreadyOurs && theirs != nullptr) {
            step.step = takeOver ? Step::TakeOver : Step::LeftAlone;
            step.holder = theirs->command;
            step.holderId = theirs->id;
        }
        plan.keys.push_back(step);
    }
    for (const Binding& binding : existing)
        if (binding.ourSlot != 0 && std::find(kept.begin(), kept.end(), &binding) == kept.end())
            plan.stale.push_back(binding);
    return plan;
}

Plan PlanRemoval(const std::vector<Binding>& existing) {
    Plan plan;
    for (int slot = 1; slot <= kSlots; ++slot) {
        bool found = false;
        for (const Binding& binding : existing) {
            if (binding.ourSlot != slot)
                continue;
            found = true;
            // A slot bound twice gives two Remove steps, so `keys` can be longer than kSlots. The
            // id of our own binding travels in `holderId`.
            plan.keys.push_back(
                {slot, binding.chord, Step::Remove, binding.command, {}, binding.id});
        }
        if (!found)
            plan.keys.push_back({slot, {}, Step::NotRegistered, {}, {}, {}});
    }
    return plan;
}

// True for an empty plan. Remove and NotRegistered count as not ours, so the answer has meaning
// for a registration plan and not for a removal.
bool AllOurs(const Plan& plan) {
    return std::all_of(plan.keys.begin(), plan.keys.end(), [](const KeyStep& key) {
        return key.step == Step::Register || key.step == Step::AlreadyOurs ||
               key.step == Step::TakeOver;
    });
}

QStringList MergedList(const QStringList& current, const QStringList& add,
                       const QStringList& remove) {
    QStringList merged;
    for (const QString& entry : current)
        if (!remove.contains(entry) && !merged.contains(entry))
            merged.append(entry);
    // `add` is applied after `remove`, so an entry in both is kept but moves to the end: with
    // [ours, a] and `ours` in both lists, the result is [a, ours]. Duplicates in `current` shrink
    // to their first place.
    for (const QString& entry : add)
        if (!merged.contains(entry))
            merged.append(entry);
    return merged;
}

} // namespace Shortcuts
