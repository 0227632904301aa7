#pragma once

class QWidget;

namespace WindowAccessibility {

// Shows screen readers only the children of `container` that the window shows: a child
// the code has hidden for good (the status field) is left out of the accessible tree,
// where it would read as an unnamed text field.
void LeaveHiddenChildrenOut(QWidget* container);

} // namespace WindowAccessibility
