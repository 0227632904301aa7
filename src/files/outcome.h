#pragma once

#include <QString>
#include <utility>

namespace Module1 {

// The outcome of a step that may fail: success, or failure with a short text that says
// why (in Japanese, fit to show the user). The routines of Module1 keep their own results
// (a Boolean, a text); this is what they are built on.
struct [[nodiscard]] Outcome {
    bool ok = false;
    QString error; // empty on success

    static Outcome Success() { return {true, {}}; }
    static Outcome Failure(QString why) { return {false, std::move(why)}; }
    explicit operator bool() const { return ok; }
};

} // namespace Module1
