#include "slotstore.h"

#include "existence.h"

#include <QDir>
#include <QFile>
#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
    if (facts.tooBig)
        return SaveAction::LeaveAlone; // never replace what could not even be read
    if (facts.edited) {
        // A file changed by another program is never written over unseen; one that
        // disappeared comes back only because the user typed into its slot.
        return facts.change == DiskChange::Changed || facts.editOnOlderFile
                   ? SaveAction::AskWhichToKeep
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

bool SameText(const QString& a, const QString& b) {
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

DraftAction DecideDraft(const QString& text, const QString& savedText) {
    return SameText(text, savedText) ? DraftAction::Remove : DraftAction::Write;
}

QString SlotTextOf(const Module1::FileContent& content) {
    return content.status == ReadStatus::Loaded ? content.decoded.text : QString();
}

// Encodes slot texts one after another, in the order given, on a thread of its own.
class EncodingAhead {
public:
    struct Job {
        int index = 0;
        QString text;
        Module1::FileEncoding preferred = Module1::FileEncoding::Cp932;
    };

    explicit EncodingAhead(std::vector<Job> jobs) : jobs_(std::move(jobs)), results_(jobs_.size()) {
        try {
            worker_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
        } catch (const std::system_error&) {
            jobs_.clear(); // no thread: every text is encoded when it is written
        }
    }

    // The encoding of `text` for the slot, waiting while it is being made; nothing when
    // that slot's job had another text or encoding. Each encoding is taken once.
    std::optional<Module1::EncodedText> Take(int index, const QString& text,
                                             Module1::FileEncoding preferred) {
        for (size_t k = 0; k < jobs_.size(); ++k) {
            Job& job = jobs_[k];
            if (job.index != index)
                continue;
            if (job.preferred != preferred || !SameText(job.text, text))
                return std::nullopt;
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return done_ > k; });
            job.text.clear(); // the worker is past it: the slot's text is no longer held
            return std::exchange(results_[k], std::nullopt);
        }
        return std::nullopt;
    }

private:
    void Run(const std::stop_token& stop) {
        for (size_t k = 0; k < jobs_.size() && !stop.stop_requested(); ++k) {
            Module1::EncodedText encoded =
                Module1::EncodeFileText(jobs_[k].text, jobs_[k].preferred);
            const std::lock_guard lock(mutex_);
            results_[k] = std::move(encoded);
            done_ = k + 1;
            ready_.notify_all();
        }
    }

    std::vector<Job> jobs_; // the worker reads job k only until its result is in
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::optional<Module1::EncodedText>> results_;
    size_t done_ = 0;     // the jobs before this one have their results
    std::jthread worker_; // last, so that it stops and is joined before the rest goes
};

Store::Store() = default;
Store::~Store() = default;

namespace {

// A slot file from this size on is read on a thread of its own; a smaller one is read
// and decoded sooner than a thread starts.
constexpr qint64 kReadAsideFrom = qint64{256} * 1024;

// The size of the ordinary file that `path` leads to; 0 for anything else or nothing.
qint64 BytesStoredAt(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
               ? qint64{info.st_size}
               : 0;
}

} // namespace

void Store::Load() {
    Module1::RemoveStaleTemporaryFiles(Module1::DataFolder(), SlotFileNames());
    // Big slots are read and decoded side by side: a start with big slots waits for the
    // slowest file rather than for all six in a row. A small one is read in its turn, when
    // its result is asked for, as is a big one where no thread can be started: a thread
    // would cost more time, and memory for its stack and heap, than the read.
    std::array<std::future<Module1::FileContent>, kSlotCount> reads;
    for (int i = 0; i < kSlotCount; ++i) {
        const QString path = SlotPath(i);
        const auto policy = BytesStoredAt(path) >= kReadAsideFrom
                                ? std::launch::async | std::launch::deferred
                                : std::launch::deferred;
        reads[static_cast<size_t>(i)] =
            std::async(policy, [path] { return Module1::ReadFileContent(path); });
    }
    for (int i = 0; i < kSlotCount; ++i)
        Record(i, reads[static_cast<size_t>(i)].get(), false);
}

bool Store::IsEdited(int index, const QString& text) const {
    return !SameText(text, File(index).savedText);
}

DiskChange Store::ChangeOnDisk(int index) const {
    const SlotFile& known = File(index);
    const Module1::FileComparison now = Module1::CompareFileBytes(SlotPath(index), known.bytes);
    if (now.status == ReadStatus::Missing)
        return known.status == ReadStatus::Missing ? DiskChange::None : DiskChange::Disappeared;
    if (now.status != known.status)
        return DiskChange::Changed;
    // An unreadable file cannot be compared: it counts as unchanged until it can be read.
    return now.status == ReadStatus::Loaded && !now.same ? DiskChange::Changed : DiskChange::None;
}

std::optional<QString> Store::TakeOutsideChange(int index, const QString& text) {
    if (IsEdited(index, text))
        return std::nullopt; // Save asks before either is lost
    if (ChangeOnDisk(index) == DiskChange::None)
        return std::nullopt;
    return TakeFile(index);
}

SaveAction Store::PlanSave(int index, const QString& text) const {
    const SlotFile& known = File(index);
    return DecideSave({IsEdited(index, text), known.status, ChangeOnDisk(index),
                       known.outsideVersion, known.editOnOlderFile, known.tooBig});
}

bool Store::PrepareFolder() {
    return QDir().mkpath(Module1::DataFolder());
}

void Store::EncodeAhead(const std::array<QString, kSlotCount>& texts) {
    ahead_.reset();
    std::vector<EncodingAhead::Job> jobs;
    for (int i = 0; i < kSlotCount; ++i) {
        const QString& text = texts[static_cast<size_t>(i)];
        if (text.size() >= kEncodedAheadFrom && IsEdited(i, text))
            jobs.push_back({i, text, File(i).encoding});
    }
    if (!jobs.empty())
        ahead_ = std::make_unique<EncodingAhead>(std::move(jobs));
}

void Store::StopEncodingAhead() {
    ahead_.reset();
}

Module1::EncodedText Store::Encode(int index, const QString& text) {
    const Module1::FileEncoding preferred = File(index).encoding;
    if (ahead_)
        if (std::optional<Module1::EncodedText> encoded = ahead_->Take(index, text, preferred))
            return std::move(*encoded);
    return Module1::EncodeFileText(text, preferred);
}

SaveResult Store::Save(int index, SaveAction action, const QString& text) {
    const SlotFile& known = File(index);
    Module1::EncodedText encoded{known.bytes, known.encoding};
    if (action == SaveAction::WriteText)
        encoded = Encode(index, text);
    else if (action != SaveAction::WriteBack)
        return SaveResult::LeftAlone();
    Module1::Outcome written = Module1::WriteFileContent(SlotPath(index), encoded.bytes);
    if (!written)
        return SaveResult::Failed(std::move(written.error));
    files_[static_cast<size_t>(index)] =
        SlotFile{ReadStatus::Loaded, encoded.bytes, encoded.encoding, {}, text};
    return SaveResult::Written();
}

QString Store::TakeFile(int index) {
    Record(index, Module1::ReadFileContent(SlotPath(index)), true);
    return File(index).savedText;
}

void Store::Record(int index, const Module1::FileContent& content, bool outsideVersion) {
    SlotFile& file = files_[static_cast<size_t>(index)];
    file = SlotFile{content.status, content.bytes, content.decoded.encoding, content.error,
                    SlotTextOf(content)};
    file.outsideVersion = outsideVersion;
    file.tooBig = content.tooBig;
}

} // namespace SlotStore
