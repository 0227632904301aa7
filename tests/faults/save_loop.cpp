// Saves the six slot files again and again, alternating the two sets of texts, until it
// is killed. Each save first removes what an earlier killed save left behind, as the
// program does, then writes every slot through the program's whole-file routines.
// Prints "ready" once the cleanup is done; exits with 2 when a write fails.
//
//     faults_save_loop FOLDER
#include "common/wholefile.h"
#include "faults/slot_texts.h"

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

bool SaveAll(const QDir& folder, const EncodedSet& bytes) {
    for (int slot = 0; slot < faults::kSlotCount; ++slot) {
        if (!Module1::WriteFileContent(folder.filePath(faults::SlotFileName(slot)), bytes[slot]).ok)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: faults_save_loop FOLDER\n", stderr);
        return 64;
    }
    const QDir folder(QFile::decodeName(argv[1]));
    const std::array<EncodedSet, 2> sets{Encode(0), Encode(1)};
    Module1::RemoveStaleTemporaryFiles(folder.path(), faults::SlotFileNames());
    std::puts("ready");
    std::fflush(stdout);
    for (int set = 1;; set = 1 - set) {
        if (!SaveAll(folder, sets[set]))
            return 2;
    }
}
