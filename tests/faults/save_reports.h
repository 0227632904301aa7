#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// How a save loop tells the kill test where it is: the line "slot K" on its output when
// slot K of a save is the next to be written. At the report the test chose (counted from
// the loop's start) it stops there and waits to be killed, so that the kill falls exactly
// between two slots, or between two saves.
namespace faults {

// The report to stop at, from a command-line argument or a command; -1 (never) when the
// text is not a number.
inline int StopAtReport(const char* text) {
    char* end = nullptr;
    const long report = text ? std::strtol(text, &end, 10) : -1;
    return end && end != text && *end == '\0' && report >= 0 ? static_cast<int>(report) : -1;
}

class SaveReports {
public:
    explicit SaveReports(int stopAt) : stopAt_(stopAt) {}

    void NextSlot(int slot) {
        std::printf("slot %d\n", slot);
        std::fflush(stdout);
        if (reports_++ == stopAt_) {
            for (;;)
                ::pause();
        }
    }

private:
    int stopAt_;
    int reports_ = 0;
};

} // namespace faults
