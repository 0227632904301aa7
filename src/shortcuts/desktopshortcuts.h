#pragma once

#include "shortcutplan.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The desktop's own shortcut settings, read and written through each desktop's own
// interface: GNOME's GSettings (the custom shortcuts of its media-keys plugin), Xfce's
// xfconf over D-Bus (the xfce4-keyboard-shortcuts channel) and KDE's kglobalaccel over
// D-Bus with a hidden desktop entry per command, as Plasma's own "Add Command" does.
// What to write is decided by shortcutplan.h; nothing of the user's is lost.
namespace Shortcuts {

enum class Desktop { Gnome, Xfce, Kde, Unknown };

// The desktop named by XDG_CURRENT_DESKTOP (a ":"-separated list, first match wins).
[[nodiscard]] Desktop DesktopFromName(const QString& currentDesktop);
// The desktop of this session, from the environment.
[[nodiscard]] Desktop CurrentDesktop();
// The desktop's name as the user knows it ("GNOME", "Xfce", "KDE Plasma"); for an
// unknown one, what the session calls itself, or the empty text.
[[nodiscard]] QString DesktopTitle(Desktop desktop);

// The shortcut settings of one desktop.
class ShortcutStore {
public:
    virtual ~ShortcutStore() = default;
    // The shortcuts the desktop holds now that matter for `wanted` (all of ours, and
    // whatever holds a wanted key); empty when the settings cannot be reached.
    [[nodiscard]] virtual std::optional<std::vector<Binding>>
    Read(const std::vector<Wanted>& wanted) = 0;
    // Carries out the plan: stale ours out first, then each key's step. False when a
    // write failed.
    [[nodiscard]] virtual bool Apply(const Plan& plan) = 0;
};

// What a store does at each step of a plan; each returns whether it was written.
struct PlanWriter {
    std::function<bool(const Binding& stale)> takeOutStale; // ours that no key keeps
    std::function<bool(const KeyStep& key)> freeKey;        // TakeOver: theirs lets go
    std::function<bool(const KeyStep& key)> writeOurs;      // Register and TakeOver
    std::function<bool(const KeyStep& key)> takeOutOurs;    // Remove
};

// Carries out `plan` through `writer`: the stale ones first, then each key's step; every
// step runs even after one failed. True when all were written.
[[nodiscard]] bool CarryOut(const Plan& plan, const PlanWriter& writer);

// The store of `desktop`, made by the stores' module (storemodule.h); none for an unknown
// desktop. Where the module cannot be loaded, a store that never reaches the settings,
// with the reason on standard error.
[[nodiscard]] std::unique_ptr<ShortcutStore> StoreFor(Desktop desktop);

// The command that a shortcut of this program runs: plain "pomutaro" when the program
// running is the installed one on PATH, else its absolute path.
[[nodiscard]] QString ThisProgram();

// The six wanted shortcuts for `chords` in `mode`, run by `program`.
[[nodiscard]] std::vector<Wanted> WantedShortcuts(const std::array<Chord, kSlots>& chords,
                                                  Mode mode, const QString& program);

// What registering or removing did.
struct Result {
    bool reached = false; // the desktop's settings could be read
    bool written = false; // and every write went through
    Plan plan;
};

[[nodiscard]] Result Register(ShortcutStore& store, const std::vector<Wanted>& wanted,
                              bool takeOver);
[[nodiscard]] Result Remove(ShortcutStore& store);

// How a line reads: in Japanese alone (the window), or in Japanese and English, as the
// program's command-line messages do.
enum class Wording { Japanese, Bilingual };

// One line for the key: "Ctrl+Alt+1: 登録しました: pomutaro --paste 1", or bilingual
// "Ctrl+Alt+1: 登録しました / registered: pomutaro --paste 1".
[[nodiscard]] QString DescribeStep(const KeyStep& key, Wording wording = Wording::Japanese);
// The lines to enter by hand, one per key: "Ctrl+Alt+1  pomutaro --paste 1".
[[nodiscard]] QString ManualSteps(const std::vector<Wanted>& wanted);

} // namespace Shortcuts
