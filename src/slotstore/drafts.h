#pragma once

#include "outcome.h"
#include "posix.h"
#include "slotstore.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// Unsaved slot texts kept on disk between Saves, so that a logout, a signal or a crash
// loses at most the last moments of typing. One draft per slot, private to the user
// (folder 0700, files 0600), each replaced whole and atomically. Drafts never replace a
// slot file by themselves: only Save writes those.
//
// A draft file holds one header line, "#pomutaro-draft base=FINGERPRINT", then the text in
// UTF-8. The fingerprint names the slot file the edit started from, so that a file that
// another program changed since is never written over unasked. A draft without the header
// (written by an earlier version) is the text alone, based on no known file.
//
// One window at a time keeps drafts: it holds a lock on the draft folder for as long as
// it lives, and only it reads, writes or removes drafts. The lock dies with its process.
namespace SlotStore {

// $XDG_STATE_HOME/ぽむたろ (by default ~/.local/state/ぽむたろ).
[[nodiscard]] QString DraftFolder();
// "draft1.txt" ... "draft6.txt" in the draft folder, for the slots 0 ... 5.
[[nodiscard]] QString DraftPath(int index);

// What a slot file was when the store last loaded or saved it: its status, and for a
// loaded file its size and SHA-256.
[[nodiscard]] QByteArray Fingerprint(const SlotFile& file);

struct Draft {
    QString text;
    std::optional<QByteArray> base; // the fingerprint of the file it started from
};

// The bytes of a draft file for `text` based on `base`, and back; a file without the
// header is a text alone.
[[nodiscard]] QByteArray DraftBytes(const QString& text, const QByteArray& base);
[[nodiscard]] Draft ParseDraft(const QByteArray& bytes);

class Drafts {
public:
    // Takes the draft folder's lock when no other window holds it.
    Drafts();

    // True while this window keeps the drafts.
    [[nodiscard]] bool Held() const { return lock_.valid(); }

    // The slot's draft as the last run left it; nullopt when there is none, it is not an
    // ordinary file or it is beyond the size of any slot, or this window does not hold
    // the drafts.
    [[nodiscard]] std::optional<Draft> Read(int index);
    // Brings the slot's draft up to `text`: written while it differs from the file's
    // saved text, removed once it is the saved text again. Writes only what changed
    // since the last call. A failure says why.
    [[nodiscard]] Module1::Outcome Keep(int index, const QString& text, const SlotFile& file);
    // Removes the slot's draft, when this window holds the drafts.
    void Remove(int index);

private:
    Module1::Outcome Write(int index, const QString& text, const SlotFile& file);
    const QByteArray& BaseOf(int index, const SlotFile& file);

    Module1::UniqueFd lock_;
    // What each draft file holds as far as this run knows; nullopt: no draft.
    std::array<std::optional<QString>, kSlotCount> onDisk_;
    // Each slot file's fingerprint, with the bytes it was made from.
    struct Base {
        QByteArray bytes;
        Module1::ReadStatus status = Module1::ReadStatus::Missing;
        QByteArray fingerprint;
    };
    std::array<std::optional<Base>, kSlotCount> bases_;
};

} // namespace SlotStore
