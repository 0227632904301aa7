#pragma once

#include "outcome.h"
#include "wholefile.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

// Conflict copies of the slot files: when two computers share the data folder through a
// sync tool and both changed one slot while apart, the tool keeps one text as the slot
// file and the other beside it under a name of its own. Those copies are shown to the
// user, who chooses which text the slot keeps; a copy goes only to the desktop's trash.
namespace SlotStore {

// The slot (0 ... 5) whose conflict copy `fileName` is, or nothing. Recognised:
// Syncthing's "data2.sync-conflict-20261217-123456-ABCDEF7.dat" and Nextcloud's
// "data2 (conflicted copy 2026-12-17 123456).dat", also with the user's name before the
// date: "data2 (conflicted copy Alice 2026-12-17 123456).dat". Any other name, however
// alike (another stem, another extension, a malformed stamp), is no conflict copy.
[[nodiscard]] std::optional<int> ConflictCopySlot(QStringView fileName);

struct ConflictCopy {
    int index = 0; // the slot it belongs to
    QString name;  // its file name in the data folder
};

// The conflict copies in the data folder, slot by slot, each slot's in name order
// (Syncthing's and Nextcloud's stamps sort by time). Empty when there are none or the
// folder cannot be read.
[[nodiscard]] std::vector<ConflictCopy> FindConflictCopies();

// The conflict copy's content, read as a slot file is (same encodings, same cap; a
// folder, FIFO, link or device is Unreadable with the reason).
[[nodiscard]] Module1::FileContent ReadConflictCopy(const ConflictCopy& copy);

// Moves the conflict copy to the desktop's trash. A failure says why; the copy then
// stays where it is.
[[nodiscard]] Module1::Outcome TrashConflictCopy(const ConflictCopy& copy);

} // namespace SlotStore
