// The clipboard keeper alone: `pomutaro --keep-clipboard` (and the compositor's mode)
// hands its process over to this program before it does anything else. It links Qt Core
// and the display servers' client libraries only, so the process that serves a copy for
// as long as it lasts carries no widget, GUI, font or desktop library in its memory.
#include "clipboardkeeper.h"

int main(int argc, char* argv[]) {
    if (const auto status = ClipboardKeeper::AnswerKeeperMode(argc, argv))
        return *status;
    return 2; // started with a command line of no keeper mode
}
