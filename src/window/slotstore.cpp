#include "window/slotstore.h"

#include "common/existence.h"

#include <QDir>
#include <array>
#include <future>

using namespace Qt::Literals::StringLiterals;
using Module1::ReadStatus;

namespace SlotStore {

QString SlotFileName(int index) {
    return u"data"_s + QString::number(index + 1) + u".dat"_s;
}

QStringList SlotFileNames() {
    QStringList names;
    for (int i = 0; i < kSlotCount; ++i)
        names << SlotFileName(i);
    return names;
}

QString SlotPath(int index) {
    return Module1::DataFolder() + u'/' + SlotFileName(index);
}

QString SlotLabel(int index) {
    return u"スロット"_s + QString::number(index + 1);
}

SaveAction DecideSave(const SlotFacts& facts) {
    if (facts.edited) {
        // A file changed by another program is never written over unseen; one that
        // disappeared comes back only because the user typed into its slot.
        return facts.change == DiskChange::Changed ? SaveAction::AskWhichToKeep
                                                   : SaveAction::WriteText;
    }
    if (facts.change != DiskChange::None || facts.outsideVersion)
        return SaveAction::LeaveAlone; // what another program wrote there stays
    switch (facts.status) {
    case ReadStatus::Loaded:
        return SaveAction::WriteBack; // byte for byte, whatever its encoding
    case ReadStatus::Missing:
        return SaveAction::WriteText; // the (empty) slot becomes a file
    case ReadStatus::Unreadable:
        break;
    }
    return SaveAction::LeaveAlone; // never replace what could not be read
}

DraftAction DecideDraft(const QString& text, const QString& savedText) {
    return text == savedText ? DraftAction::Remove : DraftAction::Write;
}

QString ShownText(const Module1::FileContent& content) {
    return content.status == ReadStatus::Loaded ? content.decoded.text : QString();
}

void Store::Load() {
    Module1::RemoveStaleTemporaryFiles(Module1::DataFolder(), SlotFileNames());
    // The slots are read and decoded side by side: a start with big slots waits for the
    // slowest file rather than for all six in a row. (Where no thread can be started, a
    // read runs when its result is asked for.)
    std::array<std::future<Module1::FileContent>, kSlotCount> reads;
    for (int i = 0; i < kSlotCount; ++i)
        reads[static_cast<size_t>(i)] = std::async(std::launch::async | std::launch::deferred,
                                                   Module1::ReadFileContent, SlotPath(i));
    for (int i = 0; i < kSlotCount; ++i)
        Record(i, reads[static_cast<size_t>(i)].get(), false);
}

bool Store::IsEdited(int index, const QString& text) const {
    return text != File(index).savedText;
}

DiskChange Store::ChangeOnDisk(int index, const Module1::FileContent& now) const {
    const SlotFile& known = File(index);
    if (now.status == ReadStatus::Missing)
        return known.status == ReadStatus::Missing ? DiskChange::None : DiskChange::Disappeared;
    if (now.status != known.status)
        return DiskChange::Changed;
    // An unreadable file cannot be compared: it counts as unchanged until it can be read.
    return now.status == ReadStatus::Loaded && now.bytes != known.bytes ? DiskChange::Changed
                                                                        : DiskChange::None;
}

std::optional<QString> Store::TakeOutsideChange(int index, const QString& text) {
    if (IsEdited(index, text))
        return std::nullopt; // Save asks before either is lost
    Module1::FileContent now = Module1::ReadFileBytes(SlotPath(index));
    if (ChangeOnDisk(index, now) == DiskChange::None)
        return std::nullopt;
    if (now.status == ReadStatus::Loaded)
        now.decoded = Module1::DecodeFileBytes(now.bytes);
    Record(index, now, true);
    return File(index).savedText;
}

SaveAction Store::PlanSave(int index, const QString& text) const {
    const SlotFile& known = File(index);
    const SlotFacts facts{IsEdited(index, text), known.status,
                          ChangeOnDisk(index, Module1::ReadFileBytes(SlotPath(index))),
                          known.outsideVersion};
    return DecideSave(facts);
}

bool Store::PrepareFolder() {
    const bool made = QDir().mkpath(Module1::DataFolder());
    Module1::RemoveStaleTemporaryFiles(Module1::DataFolder(), SlotFileNames());
    return made;
}

SlotOutcome Store::Save(int index, SaveAction action, const QString& text) {
    const SlotFile& known = File(index);
    Module1::EncodedText encoded{known.bytes, known.encoding};
    if (action == SaveAction::WriteText)
        encoded = Module1::EncodeFileText(text, known.encoding);
    else if (action != SaveAction::WriteBack)
        return {};
    const Module1::WriteOutcome outcome = Module1::WriteFileContent(SlotPath(index), encoded.bytes);
    if (!outcome.ok)
        return {false, outcome.error};
    files_[static_cast<size_t>(index)] =
        SlotFile{ReadStatus::Loaded, encoded.bytes, encoded.encoding, {}, text, false};
    return {true, {}};
}

QString Store::TakeFile(int index) {
    Record(index, Module1::ReadFileContent(SlotPath(index)), true);
    return File(index).savedText;
}

void Store::Record(int index, const Module1::FileContent& content, bool outsideVersion) {
    files_[static_cast<size_t>(index)] =
        SlotFile{content.status, content.bytes,      content.decoded.encoding,
                 content.error,  ShownText(content), outsideVersion};
}

} // namespace SlotStore
