#pragma once

#include "slotcount.h"
#include "wholefile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <utility>

// The six slot files and what Save does with each, apart from any window.
//
// The store remembers what each slot's file held when it was last loaded or saved. Its
// decisions are plain functions of a slot's state, so that every rule can be read in one
// place and tested with a table. The slot session (slotsession.h) drives the store: it
// plans each slot's Save, asks its view when the user must choose, and carries the plan
// out here; the window only shows what the session tells it.
namespace SlotStore {

inline constexpr int kSlotCount = Module1::kSlotFileCount;
inline constexpr qsizetype kEncodedAheadFrom = 64 * 1024; // characters; see Store::EncodeAhead

// "data1.dat" ... "data6.dat" for the slots 0 ... 5.
[[nodiscard]] QString SlotFileName(int index);
[[nodiscard]] QStringList SlotFileNames();
// The slot's file in the data folder.
[[nodiscard]] QString SlotPath(int index);
// "スロット1" ... "スロット6", as the user is told about a slot.
[[nodiscard]] QString SlotLabel(int index);

// How the file on disk stands against what the store last loaded or saved there.
enum class DiskChange {
    None,        // as loaded or saved
    Changed,     // another program wrote something else there
    Disappeared, // it was there and is gone
};

// What Save does with one slot's file.
enum class SaveAction {
    LeaveAlone,     // write nothing: the file keeps what it holds
    WriteBack,      // write the file's own bytes again, unchanged
    WriteText,      // write the slot's text, in the file's own encoding
    AskWhichToKeep, // both the slot and the file changed: the user chooses
};

// What Save did with one slot's file.
enum class Saved {
    Written,   // the file holds the slot's text (or its own bytes again)
    LeftAlone, // nothing was written, on purpose: the file keeps what it holds
    Failed,    // the write failed; the file keeps what it held
};

struct [[nodiscard]] SaveResult {
    Saved saved = Saved::LeftAlone;
    QString error; // why the write failed; empty unless Failed

    static SaveResult Written() { return {Saved::Written, {}}; }
    static SaveResult LeftAlone() { return {Saved::LeftAlone, {}}; }
    static SaveResult Failed(QString why) { return {Saved::Failed, std::move(why)}; }
};

struct SlotFacts {
    bool edited = false;                                       // the slot differs from its file
    Module1::ReadStatus status = Module1::ReadStatus::Missing; // as last loaded or saved
    DiskChange change = DiskChange::None;
    bool outsideVersion = false;  // the slot shows what another program wrote there
    bool editOnOlderFile = false; // the edit started from an earlier version of the file
    bool tooBig = false;          // the file is beyond what a read takes: never written over
};

// The rule of Save for one slot.
[[nodiscard]] SaveAction DecideSave(const SlotFacts& facts);

// Whether two slot texts are equal. A text and a copy of it share their characters, and
// are then known equal without reading them through: a big slot is compared with its
// saved text several times on every Save.
[[nodiscard]] bool SameText(const QString& a, const QString& b);

// What a slot's draft file becomes: removed when the text is the saved one again.
enum class DraftAction { Remove, Write };
[[nodiscard]] DraftAction DecideDraft(const QString& text, const QString& savedText);

// What a slot's file held when it was last loaded or saved.
struct SlotFile {
    Module1::ReadStatus status = Module1::ReadStatus::Missing;
    QByteArray bytes;
    Module1::FileEncoding encoding = Module1::FileEncoding::Cp932;
    QString error;
    QString savedText; // the slot's text at that moment
    bool outsideVersion = false;
    // A draft brought back an edit made on an earlier version of this file: Save asks
    // before writing over the file, as for any change another program made.
    bool editOnOlderFile = false;
    bool tooBig = false; // beyond what a read takes: Save never writes over it
};

// The text a slot shows for what a read found: nothing unless the file was read.
[[nodiscard]] QString SlotTextOf(const Module1::FileContent& content);

class EncodingAhead;

class Store {
public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Clears the leftovers of killed saves and reads the six files. A save killed part
    // way may leave its temporary files beside the slot files; they are never slots.
    void Load();

    const SlotFile& File(int index) const { return files_[static_cast<size_t>(index)]; }
    [[nodiscard]] bool IsEdited(int index, const QString& text) const;

    // How the slot's file on disk stands against what the store knows.
    [[nodiscard]] DiskChange ChangeOnDisk(int index) const;

    // Reads the slot's file again. When it changed on disk and the slot is not edited,
    // the store takes the new content and returns the text the slot now shows.
    std::optional<QString> TakeOutsideChange(int index, const QString& text);

    // What Save does with the slot whose text is `text`, from a fresh look at its file.
    [[nodiscard]] SaveAction PlanSave(int index, const QString& text) const;

    // Makes the data folder when it is not there (another program may have removed it);
    // false when it cannot be made. The leftovers of killed saves are cleared by Load.
    [[nodiscard]] static bool PrepareFolder();
    // Starts encoding the texts of the slots that differ from their files, in slot order
    // on a thread of its own, so that Save writes one slot while the next is encoded.
    // Only texts of kEncodedAheadFrom characters or more: a shorter one is encoded
    // faster than a thread starts. Save takes such an encoding only when it was made from
    // the very text it writes.
    void EncodeAhead(const std::array<QString, kSlotCount>& texts);
    // Lets go of what was encoded ahead and not taken, and of the texts it was made from.
    void StopEncodingAhead();
    // Carries out `action` for the slot: Written, LeftAlone for LeaveAlone and
    // AskWhichToKeep (nothing is written), or Failed with the reason.
    SaveResult Save(int index, SaveAction action, const QString& text);
    // Takes the file's content as it is now on disk; returns the text the slot shows.
    QString TakeFile(int index);
    // The slot's edit was made on an earlier version of its file (a draft from before
    // another program changed it).
    void MarkEditOnOlderFile(int index) {
        files_[static_cast<size_t>(index)].editOnOlderFile = true;
    }

private:
    void Record(int index, const Module1::FileContent& content, bool outsideVersion);
    Module1::EncodedText Encode(int index, const QString& text);

    std::array<SlotFile, kSlotCount> files_;
    std::unique_ptr<EncodingAhead> ahead_;
};

} // namespace SlotStore
