// Saves the six slot files again and again, alternating the two sets of texts (set 1
// first), until it is killed. It first removes what an earlier killed save left behind,
// as the program does at its start, then writes every slot through the program's
// whole-file routines. Prints "ready" once the cleanup is done, then "slot K" before
// each slot's write (save_reports.h), and waits there to be killed at the report
// numbered STOP_AT. Exits with 2 when a write fails.
//
//     faults_save_loop FOLDER [STOP_AT]
#include "faults/save_reports.h"
#include "faults/slot_texts.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <array>
#include <cstdio>

namespace {

using EncodedSet = std::array<QByteArray, faults::kSlotCount>;

EncodedSet Encode(int set) {
    const auto texts = faults::SlotTexts(set);
    EncodedSet bytes;
    for (int slot = 0; slot < faults::kSlotCount; ++slot)
        bytes[slot] = Module1::EncodeFileText(texts[slot], Module1::FileEncoding::Cp932).bytes;
    return bytes;
}

bool SaveAll(const QDir& folder, const EncodedSet& bytes, faults::SaveReports& reports) {
    for (int slot = 0; slot < faults::kSlotCount; ++slot) {
        reports.NextSlot(slot);
        if (!Module1::WriteFileContent(folder.filePath(faults::SlotFileName(slot)), bytes[slot]).ok)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: faults_save_loop FOLDER [STOP_AT]\n", stderr);
        return 64;
    }
    const QDir folder(QFile::decodeName(argv[1]));
    const std::array<EncodedSet, 2> sets{Encode(0), Encode(1)};
    Module1::RemoveStaleTemporaryFiles(folder.path(), faults::SlotFileNames());
    std::puts("ready");
    std::fflush(stdout);
    faults::SaveReports reports(faults::StopAtReport(argc == 3 ? argv[2] : nullptr));
    for (int set = 1;; set = 1 - set) {
        if (!SaveAll(folder, sets[set], reports))
            return 2;
    }
}
