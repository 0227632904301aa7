/*
 * Finds caret stops in a long text without laying out all of it. StepCursor cuts a stretch at
 * edges from EdgeSplittingNoPair, lets QTextLayout search its DisplayText form, and adds the
 * stretch's start to the result. This works because DisplayText swaps one code unit for one, so
 * positions stay aligned.
 */
#include "slotedittext.h"

#include <algorithm>

namespace SlotEditText {

int Length(const QString& text) {
    return static_cast<int>(text.size());
}

QString DisplayText(QStringView text) {
    QString shown = text.toString();
    for (QChar& c : shown) {
        // Tab (0x09) is kept, while a line feed (0x0A) becomes a space.
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != 0x09) || code == QChar::LineSeparator ||
            code == QChar::ParagraphSeparator || code == QChar::ObjectReplacementCharacter)
            c = QChar(0x20);
    }
    return shown;
}

namespace {

bool IsRegionalIndicatorAt(const QString& text, int position) {
    if (position + 1 >= Length(text) || !text.at(position).isHighSurrogate())
        return false;
    const char32_t code = QChar::surrogateToUcs4(text.at(position), text.at(position + 1));
    return code >= 0x1F1E6 && code <= 0x1F1FF;
}

// How many regional indicators stand in a row right before `position`.
int RegionalIndicatorsBefore(const QString& text, int position) {
    int count = 0;
    // Each indicator is a surrogate pair, hence steps of two code units.
    while (position >= 2 && IsRegionalIndicatorAt(text, position - 2)) {
        ++count;
        position -= 2;
    }
    return count;
}

} // namespace

int EdgeSplittingNoPair(const QString& text, int position) {
    // Leaves a low surrogate first, so that the flag check sees a whole indicator: in a flag at 0
    // to 3, position 3 becomes 2, then 0.
    if (position > 0 && position < Length(text) && text.at(position).isLowSurrogate() &&
        text.at(position - 1).isHighSurrogate())
        --position;
    // Regional indicators pair into flags from the first of a run on: a stretch starting
    // after an odd number of them would pair them the other way.
    if (IsRegionalIndicatorAt(text, position) && RegionalIndicatorsBefore(text, position) % 2 == 1)
        position -= 2;
    return position;
}

int StepCursor(const QString& text, int position, bool forward, QTextLayout::CursorMode mode) {
    const int length = Length(text);
    // Ends at the latest when the stretch covers the whole text, as neither edge is then a cut.
    for (int reach = 64;; reach *= 4) {
        const int start = EdgeSplittingNoPair(text, std::max(0, position - reach));
        const int end = EdgeSplittingNoPair(text, std::min(length, position + reach));
        QTextLayout layout(DisplayText(QStringView(text).mid(start, end - start)));
        const int found = start + (forward ? layout.nextCursorPosition(position - start, mode)
                                           : layout.previousCursorPosition(position - start, mode));
        // A stop on a cut edge may exist only because the stretch ends there.
        const bool atCutEdge =
            forward ? (found >= end && end < length) : (found <= start && start > 0);
        if (!atCutEdge)
            return found;
    }
}

} // namespace SlotEditText
