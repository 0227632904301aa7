#include "slotedittext.h"

#include <algorithm>

namespace SlotEditText {

int Length(const QString& text) {
    return static_cast<int>(text.size());
}

QString DisplayText(QStringView text) {
    QString shown = text.toString();
    for (QChar& c : shown) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != 0x09) || code == QChar::LineSeparator ||
            code == QChar::ParagraphSeparator || code == QChar::ObjectReplacementCharacter)
            c = QChar(0x20);
    }
    return shown;
}

int OffPair(const QString& text, int position) {
    if (position > 0 && position < Length(text) && text.at(position).isLowSurrogate() &&
        text.at(position - 1).isHighSurrogate())
        return position - 1;
    return position;
}

int StepCursor(const QString& text, int position, bool forward, QTextLayout::CursorMode mode) {
    const int length = Length(text);
    for (int reach = 64;; reach *= 4) {
        const int start = OffPair(text, std::max(0, position - reach));
        const int end = OffPair(text, std::min(length, position + reach));
        QTextLayout layout(DisplayText(QStringView(text).mid(start, end - start)));
        const int found = start + (forward ? layout.nextCursorPosition(position - start, mode)
                                           : layout.previousCursorPosition(position - start, mode));
        const bool atCutEdge =
            forward ? (found >= end && end < length) : (found <= start && start > 0);
        if (!atCutEdge)
            return found;
    }
}

} // namespace SlotEditText
