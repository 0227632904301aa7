#pragma once

#include "slotsession.h"

namespace testing_support {

// A session manager's side of a save request: allows the user to be asked or not, and
// notes whether the window asked it to stop the session's end.
class SessionEndAnswer : public SlotStore::SessionEnd {
public:
    explicit SessionEndAnswer(bool allows) : allows_(allows) {}
    bool AllowsInteraction() override { return allows_; }
    void Cancel() override { cancelled = true; }
    bool cancelled = false;

private:
    bool allows_;
};

} // namespace testing_support
