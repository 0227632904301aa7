#pragma once

#include "slotstore.h"

#include <QString>
#include <array>
#include <optional>

// Unsaved slot texts kept on disk between Saves, so that a logout, a signal or a crash
// loses at most the last moments of typing. One draft per slot, in UTF-8, private to the
// user (folder 0700, files 0600), each replaced whole and atomically. Drafts never
// replace a slot file by themselves: only Save writes those.
namespace SlotStore {

// $XDG_STATE_HOME/ぽむたろ (by default ~/.local/state/ぽむたろ).
QString DraftFolder();
// "draft1.txt" ... "draft6.txt" in the draft folder, for the slots 0 ... 5.
QString DraftPath(int index);

class Drafts {
public:
    // The slot's draft as the last run left it; nullopt when there is none.
    std::optional<QString> Read(int index);
    // Brings the slot's draft up to `text`: written while it differs from `savedText`,
    // removed once it is the saved text again. Writes only what changed since the last
    // call. False when a draft could not be written.
    bool Keep(int index, const QString& text, const QString& savedText);
    // Removes the slot's draft.
    void Remove(int index);

private:
    bool Write(int index, const QString& text);

    // What each draft file holds as far as this run knows; nullopt: no draft.
    std::array<std::optional<QString>, kSlotCount> onDisk_;
};

} // namespace SlotStore
