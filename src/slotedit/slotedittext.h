#pragma once

#include <QString>
#include <QStringView>
#include <QTextLayout>

// Text helpers of the slot editor, each working on a small stretch of a text of any size.
namespace SlotEditText {

int Length(const QString& text);
// The text as a line edit shows it: control characters, line and paragraph separators
// and object replacement characters as spaces.
QString DisplayText(QStringView text);
// `position`, or just before it where it would split a surrogate pair or a flag (a pair
// of regional indicators): where a stretch of the text may start or end and still break
// into the same characters as the whole text.
int EdgeSplittingNoPair(const QString& text, int position);
// The next or previous caret stop from `position` (by grapheme cluster or by word), found
// on a stretch around it that grows until the answer lies inside.
int StepCursor(const QString& text, int position, bool forward, QTextLayout::CursorMode mode);

} // namespace SlotEditText
