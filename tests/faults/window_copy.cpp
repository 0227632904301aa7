// One copy of the program for the two-copies test: the real window on the offscreen
// platform, started as the program starts it. It puts its own texts in the six slots,
// moves to its own place, prints "ready" and waits for a line on its input; then it
// saves (a few times over) and closes at once, as a user would with せーぶ and the close
// box. When a save finds a file the other copy has just written, the copy keeps its own
// text, as a user answering the window's question would.
//
//     faults_window_copy COPY ROUND
//
// Exit status: 0 when the save succeeded and the window closed, 1 when the save failed,
// 2 when the window stayed open, 64 on bad arguments.
#include "faults/copy_texts.h"
#include "faults/keep_window_text.h"
#include "form1.h"
#include "slotedit.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fputs("usage: faults_window_copy COPY ROUND\n", stderr);
        return 64;
    }
    const int copy = std::atoi(argv[1]);
    const int round = std::atoi(argv[2]);
    QApplication app(argc, argv);
    const faults::KeepWindowText keepOwnText;
    Form1 window;
    window.Form_Load();
    window.show();
    for (int slot = 0; slot < SlotStore::kSlotCount; ++slot)
        window.findChild<SlotEdit*>(QStringLiteral("Text%1").arg(slot + 1))
            ->setText(faults::CopyText(copy, round, slot));
    window.move(faults::CopyPosition(copy, round));
    QApplication::processEvents();

    std::puts("ready");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);

    // Several saves, so that the two copies' writes surely overlap, then the close.
    bool saved = true;
    for (int save = 0; save < 4; ++save)
        saved = window.SaveSlots() && saved;
    window.close();
    if (!saved)
        return 1;
    return window.isVisible() ? 2 : 0;
}
