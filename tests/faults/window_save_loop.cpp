// The window's own Save, again and again, for the kill test: the real Form1 on the
// offscreen platform, started once; each round forks a child that alternates the two
// sets of slot texts and saves through Form1::SaveSlots until it is killed.
//
//     faults_window_save_loop        (the slot files are in the data folder)
//
// Prints "ready" once the window has loaded its slots. For each line on its input it
// forks a saving child, prints the child's process id, waits for it to end and prints
// "ended" with its wait status. A child whose save fails exits with 2. Ends at the end
// of its input.
#include "faults/slot_texts.h"
#include "window/form1.h"
#include "window/slotedit.h"

#include <QApplication>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void SaveUntilKilled(Form1& window) {
    for (int set = 1;; set = 1 - set) {
        const auto texts = faults::SlotTexts(set);
        for (int slot = 0; slot < faults::kSlotCount; ++slot)
            window.findChild<SlotEdit*>(QStringLiteral("Text%1").arg(slot + 1))
                ->setText(texts[slot]);
        if (!window.SaveSlots())
            ::_exit(2);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Form1 window;
    window.Form_Load();
    std::puts("ready");
    std::fflush(stdout);
    // The window's process has a single thread, so a forked child may go on using it.
    for (std::string line; std::getline(std::cin, line);) {
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0)
            SaveUntilKilled(window);
        std::printf("%d\n", static_cast<int>(child));
        std::fflush(stdout);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::printf("ended %d\n", status);
        std::fflush(stdout);
    }
    return 0;
}
