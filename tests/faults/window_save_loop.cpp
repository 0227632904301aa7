// The window's own Save, again and again, for the kill test: the real Form1 on the
// offscreen platform, started once; each round forks a child that alternates the two
// sets of slot texts (set 1 first) and saves through Form1::SaveSlots until it is killed.
//
//     faults_window_save_loop        (the slot files are in the data folder)
//
// Prints "ready" once the window has loaded its slots. For each line "save STOP_AT" on
// its input it forks a saving child and prints the child's process id; the child
// prints "slot K" whenever slot K of a save is the next to be written (save_reports.h)
// and waits there to be killed at the report numbered STOP_AT (-1: never). Once the
// child has ended it prints "ended" with its wait status. A child whose save fails exits
// with 2. Ends at the end of its input.
#include "faults/keep_window_text.h"
#include "faults/save_reports.h"
#include "faults/slot_texts.h"
#include "form1.h"
#include "slotedit.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalBlocker>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void SetSlotTexts(Form1& window, int set) {
    const auto texts = faults::SlotTexts(set);
    for (int slot = 0; slot < faults::kSlotCount; ++slot)
        window.findChild<SlotEdit*>(QStringLiteral("Text%1").arg(slot + 1))->setText(texts[slot]);
}

[[noreturn]] void SaveUntilKilled(Form1& window, int stopAt) {
    faults::SaveReports reports(stopAt);
    // The window was loaded before the first save of any child: it finds each file that
    // an earlier child wrote changed on disk, and asks before writing over it.
    const faults::KeepWindowText keepOwnText;
    // The window shows each slot's outcome in its status field as soon as that slot is
    // written; emptied after each, the field tells this loop when the next slot begins.
    auto* status = window.findChild<QLineEdit*>(QStringLiteral("Textuso"));
    status->clear();
    int written = 0;
    QObject::connect(status, &QLineEdit::textChanged, [&](const QString& text) {
        if (text.isEmpty())
            return;
        {
            const QSignalBlocker quiet(status);
            status->clear();
        }
        if (++written < faults::kSlotCount)
            reports.NextSlot(written);
    });
    for (int set = 1;; set = 1 - set) {
        SetSlotTexts(window, set);
        written = 0;
        reports.NextSlot(0);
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
        if (line.rfind("save ", 0) != 0)
            continue;
        const int stopAt = faults::StopAtReport(line.c_str() + 5);
        // The child's first report must follow its process id on the shared output: it
        // starts once this process has printed the id.
        int go[2];
        if (::pipe(go) != 0)
            return 1;
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            // A saver left waiting by a test that ended early goes with this loop.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(go[1]);
            char started = 0;
            if (::read(go[0], &started, 1) != 1)
                ::_exit(3);
            ::close(go[0]);
            SaveUntilKilled(window, stopAt);
        }
        ::close(go[0]);
        std::printf("%d\n", static_cast<int>(child));
        std::fflush(stdout);
        const bool told = ::write(go[1], "s", 1) == 1;
        ::close(go[1]);
        if (!told)
            return 1;
        int status = 0;
        ::waitpid(child, &status, 0);
        std::printf("ended %d\n", status);
        std::fflush(stdout);
    }
    return 0;
}
